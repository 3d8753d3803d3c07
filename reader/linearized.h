// The linearization test of pass 2: it decides where the trailer is looked for.
#pragma once

#include "syntax/objects.h"

namespace PDFParser {

// Whether the file is linearized: its first object is a linearization dictionary
// (/Linearized 1) whose /L equals the image size; an incrementally updated linearized file is
// not. Logs its progress; a failure is trapped and reads as not linearized.
bool IsLinearized(CPDFDocument& document);

} // namespace PDFParser
