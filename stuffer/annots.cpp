/*
 * Creates annotation dictionaries registered with the output document and turns doubles into PDF
 * numbers, alone or as one-line arrays.
 */
#include "stuffer/annots.h"

#include <cmath>

#include "stuffer/pdffile.h"

namespace PDFStuffer {

CPDFAnnot::CPDFAnnot() {
    AddName("Type", "Annot");
}

CPDFAnnot* CreateAnnot(CPDFFile& output) {
    return output.Register(std::make_unique<CPDFAnnot>());
}

std::unique_ptr<CPDFNumber> AnnotNumber(double value) {
    // The bound keeps the cast within int32_t: 612.0 becomes the integer 612, while 0.5 and 3e9
    // stay real.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 2147483647.0)
        return CPDFNumber::Integer(static_cast<int32_t>(value));
    return CPDFNumber::Real(value);
}

std::unique_ptr<CPDFArray> AnnotNumberArray(const std::vector<double>& numbers) {
    auto array = std::make_unique<CPDFArray>(false);
    for (double value : numbers)
        array->AppendOwned(AnnotNumber(value));
    return array;
}

} // namespace PDFStuffer
