// The two documents of the rebuild: the parsed damaged file that it reads (the source) and the
// new file that it fills (the output). On this side, parameters and locals are named `source`
// and `output` after them.
#pragma once

#include "reader/pdffile.h"
#include "stuffer/pdffile.h"

namespace PDFParser {

using SourceDocument = CPDFFile;
using OutputDocument = PDFStuffer::CPDFFile;

} // namespace PDFParser
