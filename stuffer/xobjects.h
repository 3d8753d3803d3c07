// The output stream of an image XObject, a form XObject or a page thumbnail. The converters set
// its fields and call Build once, before it is registered; Build adds the entries in their
// fixed order:
//
//   image: Filter, Type, Subtype, DecodeParms, Width, Height, ImageMask or ColorSpace,
//          BitsPerComponent, Name, Decode, Intent, Interpolate, SMask, Mask
//   form:  Filter, Resources, OPI, FormType, Matrix, BBox, Name, Type, Subtype, DecodeParms, Group
//
// A thumbnail (type name "Thumb") has no Type and no Subtype. The data is held as stored in the
// source; it is never compressed again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

class CPDFXObject : public CPDFStream {
public:
    ~CPDFXObject() override = default;
};

class CPDFXObjectImage : public CPDFXObject {
public:
    enum Kind { kImage = 1, kForm = 2 };

    void Build();
    void ReleaseBody() override;
    bool GivesWayWhenWritten() const override { return true; }

    std::string typeName = "XObject";
    int kind = kImage;
    std::unique_ptr<CPDFObject> filter;      // a name or an array of names
    std::unique_ptr<CPDFObject> decodeParms; // a dictionary or an array

    // Images.
    int64_t width = 0;
    int64_t height = 0;
    bool imageMask = false;
    std::string colorSpaceName;             // a device or named colour space, without slash
    std::unique_ptr<CPDFObject> colorSpace; // before the name: an array or a reference
    int bitsPerComponent = 8;               // -1: not written (JPX images)
    std::string name;
    std::unique_ptr<CPDFObject> decode;
    std::string intent;
    std::optional<bool> interpolate;
    std::unique_ptr<CPDFObject> smask; // a reference to an image
    std::unique_ptr<CPDFObject> mask;  // a reference to an image, or a colour-key array

    // Forms.
    std::unique_ptr<CPDFObject> resources;
    std::unique_ptr<CPDFObject> opi;
    std::unique_ptr<CPDFObject> formType;
    std::unique_ptr<CPDFObject> matrix;
    std::unique_ptr<CPDFObject> bbox;
    std::unique_ptr<CPDFObject> group;
};

} // namespace PDFStuffer
