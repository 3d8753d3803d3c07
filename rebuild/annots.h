// Annotation rebuilding: the records of the annotation reader as annotation objects of the
// output document. CreatePageAnnots (rebuild/converters.h) does it for a page.
#pragma once

#include "annotations/annots.h"
#include "rebuild/documents.h"
#include "stuffer/annots.h"

namespace PDFParser {

// Adds the record's entries to the annotation, in the order they are written, and registers
// the streams and file reference it refers to. False when the annotation cannot be kept
// (a link whose target is gone, a stream that cannot be read); nothing is registered then.
bool FillAnnot(SourceDocument& source, OutputDocument& output, const CAnnotContent& record,
               PDFStuffer::CPDFAnnot& annot);

// With full fidelity, after the pages: the catalog's interactive form (/AcroForm) with its field
// tree, linked to the widget annotations that were kept; fields whose widgets are all gone keep
// their place in the tree. Nothing without full fidelity or without a form.
void StuffAcroForm(SourceDocument& source, OutputDocument& output);

} // namespace PDFParser
