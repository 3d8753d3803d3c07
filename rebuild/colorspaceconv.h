// Colour spaces of the source rebuilt as output colour spaces.
//
// Every converted colour space keeps its number of components. What cannot be rebuilt becomes
// the device space with as many components (known from /N, the alternate or the base), or
// DeviceRGB when even that is unknown. Everything a colour space refers to (an ICC profile, a
// lookup stream, a tint transform, an alternate or base space) is carried into the output, so
// no number of the source is written; one colour space of the source becomes one output object.
#pragma once

#include <memory>
#include <unordered_map>

#include "rebuild/functions.h"
#include "rebuild/valuecopy.h"
#include "resources/colorspace.h"
#include "stuffer/colorspaces.h"

namespace PDFParser {

class CColorSpaceConverter {
public:
    explicit CColorSpaceConverter(CValueCopier& copier) : copier_(copier), functions_(copier) {}

    // The colour space at the position of the element (a name, an array, or a reference to
    // either) as an output value: a device or Pattern name, a reference to a registered output
    // colour space, or the device fallback. *components receives its number of components (0
    // when unknown). A name that is not a colour-space family (a resource name) is kept as it
    // is. Null only when there is no value at all.
    std::unique_ptr<PDFStuffer::CPDFObject> Convert(const CPDFSyntax& element, Pos position,
                                                    int* components = nullptr);

    // One parsed colour space as a registered output colour space; null when it cannot be
    // rebuilt.
    PDFStuffer::CPDFColorSpace* ConvertColorSpace(const PDFColorSpace::Base& space);

    CValueCopier& Copier() { return copier_; }
    CFunctionsParser& Functions() { return functions_; }

private:
    std::unique_ptr<PDFStuffer::CPDFObject> ConvertValue(const CValueAt& value, int* components);

    CValueCopier& copier_;
    CFunctionsParser functions_;
    // Components of the colour spaces converted (the output objects of source objects are in
    // the copier's cache).
    std::unordered_map<const PDFStuffer::CPDFObject*, int> components_;
    int depth_ = 0;
};

// Fills the output colour space (not yet registered) from the parsed one; false when it cannot
// be rebuilt.
bool SerializeTo(const PDFColorSpace::Base& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter);

} // namespace PDFParser
