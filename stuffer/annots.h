// Annotation objects of the recovered file. A CPDFAnnot is an indirect annotation dictionary
// (Type / Annot first); its other entries are added, in the order they are to be written, by
// the code that fills it from the source annotation. The page lists it in its Annots.
#pragma once

#include <memory>
#include <vector>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

class CPDFFile;

class CPDFAnnot : public CPDFDictionary {
public:
    CPDFAnnot(); // Type / Annot
    // Its entries so far become text: a form widget takes its Parent and Kids at the end.
    bool FreezeBody(CPDFMemBlock& block) override { return FreezePairs(block); }
};

// A new annotation, registered with the output document; null when it cannot be (logged).
CPDFAnnot* CreateAnnot(CPDFFile& output);

// A number as written in an annotation: an integer when it is one (and fits), else a real.
std::unique_ptr<CPDFNumber> AnnotNumber(double value);
// The numbers as an array on one line: "[1 0 0 ]".
std::unique_ptr<CPDFArray> AnnotNumberArray(const std::vector<double>& numbers);

} // namespace PDFStuffer
