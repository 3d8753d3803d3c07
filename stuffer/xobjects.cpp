/*
 * Turns the fields a converter has set into the dictionary entries of an image, form or thumbnail
 * stream. Build hands the owned values over to the dictionary in a fixed order, so it is meant to
 * run once, after the fields are filled in; ReleaseBody drops whatever values the object still
 * holds.
 */
#include "stuffer/xobjects.h"

#include <utility>

namespace PDFStuffer {

namespace {

// A null value adds no entry, which is how optional entries stay out of the dictionary.
void Add(CPDFDictionary& dictionary, const char* key, std::unique_ptr<CPDFObject>& value) {
    if (value) dictionary.AddItem(key, std::move(value));
}

} // namespace

void CPDFXObjectImage::ReleaseBody() {
    CPDFXObject::ReleaseBody();
    // Build can leave values behind, such as a colorSpace passed over for an image mask, so they
    // are freed here.
    for (std::unique_ptr<CPDFObject>* value :
         {&filter, &decodeParms, &colorSpace, &decode, &smask, &mask, &resources, &opi, &formType,
          &matrix, &bbox, &group})
        value->reset();
}

void CPDFXObjectImage::Build() {
    CPDFDictionary& d = Dictionary();
    const bool thumb = typeName == "Thumb";
    // Room for the pairs below at once (the count only sizes the room).
    auto has = [](const std::unique_ptr<CPDFObject>& value) -> size_t { return value ? 1 : 0; };
    size_t pairs = has(filter) + has(decodeParms) + (thumb ? 0 : 2) + (name.empty() ? 0 : 1);
    if (kind == kForm)
        pairs += has(resources) + has(opi) + has(formType) + has(matrix) + has(bbox) + has(group);
    if (kind == kImage) {
        // The 4 covers Width, Height, ImageMask or ColorSpace, and BitsPerComponent: an XObject
        // image with just a filter and a colour space gets 1 + 2 + 4 = 7.
        pairs += 4 + has(decode) + has(smask) + has(mask) + (intent.empty() ? 0 : 1) +
                 (interpolate ? 1 : 0);
    }
    d.Reserve(pairs);
    Add(d, "Filter", filter);
    if (kind == kForm) {
        Add(d, "Resources", resources);
        Add(d, "OPI", opi);
        Add(d, "FormType", formType);
        Add(d, "Matrix", matrix);
        Add(d, "BBox", bbox);
        if (!name.empty()) d.AddName("Name", name.c_str());
    }
    if (!thumb) {
        d.AddName("Type", typeName.c_str());
        d.AddName("Subtype", kind == kImage ? "Image" : kind == kForm ? "Form" : "");
    }
    Add(d, "DecodeParms", decodeParms);
    if (kind == kForm) {
        Add(d, "Group", group);
        return;
    }
    if (kind != kImage) return;
    d.AddInteger("Width", static_cast<int32_t>(width));
    d.AddInteger("Height", static_cast<int32_t>(height));
    // At most one of the three is written: a mask wins over any colour space, and an object over a
    // name.
    if (imageMask) {
        d.AddBool("ImageMask", true);
    } else if (colorSpace) {
        d.AddItem("ColorSpace", std::move(colorSpace));
    } else if (!colorSpaceName.empty()) {
        d.AddName("ColorSpace", colorSpaceName.c_str());
    }
    if (bitsPerComponent >= 0) d.AddInteger("BitsPerComponent", bitsPerComponent);
    if (!name.empty()) d.AddName("Name", name.c_str());
    Add(d, "Decode", decode);
    if (!intent.empty()) d.AddName("Intent", intent.c_str());
    // Tests whether a value was set, so an explicit false is written too.
    if (interpolate) d.AddBool("Interpolate", *interpolate);
    Add(d, "SMask", smask);
    Add(d, "Mask", mask);
}

} // namespace PDFStuffer
