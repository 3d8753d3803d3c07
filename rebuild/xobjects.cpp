// Image and form XObjects, on pages and inside forms.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "Common/logger/settings.h"
#include "rebuild/damaged.h"
#include "rebuild/fontrebuild.h"
#include "rebuild/resources.h"
#include "syntax/chars.h"
#include "syntax/contentclean.h"

namespace PDFParser {

namespace {

// Forms inside forms deeper than this are left out.
constexpr int kMaxFormDepth = 12;

// Marks an object as being converted for as long as the scope lasts (entered is false when it
// already was: a form that draws itself, an image that is its own mask).
struct CActiveImage {
    // Enter runs as the guard is built, so its answer must be tested before converting. A caller
    // that goes on with entered false would follow a reference loop without end.
    CActiveImage(CCopyCache& c, int n, int g)
        : cache(c), number(n), generation(g), entered(c.Enter(n, g)) {}
    ~CActiveImage() {
        // Only the guard that set the mark removes it. If a refused inner guard called Leave too,
        // the object would look free while the outer conversion still works on it, and a third use
        // would be let in.
        if (entered) cache.Leave(number, generation);
    }
    // A copied guard would call Leave a second time for one mark, so copying is ruled out.
    CActiveImage(const CActiveImage&) = delete;
    CActiveImage& operator=(const CActiveImage&) = delete;

    CCopyCache& cache;
    int number;
    int generation;
    bool entered;
};

// Compares without regard to case, so "image" and "IMAGE" both match "Image". The lengths are
// compared first, which keeps the loop inside both strings. The casts to unsigned char are needed
// because tolower is undefined for negative char values.
bool SameWord(const std::string& a, const char* b) {
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The stream object of the table that a reference names, or null.
const CPDFSyntax* StreamObject(CPDFDocument& source, int number, int generation) {
    const CPDFSyntax* object = source.Objects().Find(number, generation);
    if (!object || !IsStreamObject(*object)) return nullptr;
    return object;
}

// An image (the mask or soft mask of another) given by reference, converted like any image.
std::unique_ptr<PDFStuffer::CPDFObject> ImageReference(CResourceContext& context,
                                                       const CPDFSyntax& element, Pos position) {
    // The conversion needs an indirect object to refer to, so a value that is not a reference
    // gives null, and the image is then written without that mask.
    int number = 0;
    int generation = 0;
    if (!ReferenceNumbers(element, position, &number, &generation)) return nullptr;
    // A mask that several images share is converted once; later uses only get a new reference to
    // the registered object.
    const PDFStuffer::CPDFObject* image = context.cache.Find(number, generation);
    if (!image) {
        const CPDFSyntax* object = StreamObject(context.source, number, generation);
        if (!object) return nullptr;
        // The guard stays until the function returns, so it covers the masks of this mask too.
        // When image 7 names image 7 as its own SMask, ConvertXObject already holds the mark,
        // entered is false here, and image 7 is written without a soft mask.
        CActiveImage guard{context.cache, number, generation};
        if (!guard.entered) return nullptr;
        image = CreateImageXObject(context, object->Text(), object->Extent(), "XObject");
        if (!image) return nullptr;
        // Added only after success, so a mask that failed is tried again at its next reference.
        // The image counts of the report are not touched on this path; ConvertXObject keeps them.
        context.cache.Add(number, generation, image);
    }
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(image);
}

// The family name of the image's colour space (DeviceRGB, ICCBased, ...), empty when unknown.
std::string ColorSpaceFamily(const CDictionary& d, CPDFDocument& source) {
    // A name is its own family; for an array it is the first element, so [ /Indexed /DeviceRGB 255
    // ... ] gives Indexed. An empty result is not an error: the caller then goes by the number of
    // components alone.
    CValueAt value = KeyValue(d, "ColorSpace", source);
    if (value.type == kElementName) return ValueName(value);
    if (value.type != kElementArray) return std::string();
    std::unique_ptr<CArray> array = ValueArray(value);
    if (!array) return std::string();
    const std::vector<Pos> items = ArrayItems(*array);
    if (items.empty()) return std::string();
    CValueAt first = ResolveValue(*array, items[0], source);
    return first.type == kElementName ? ValueName(first) : std::string();
}

// An image whose Flate data does not decode to its end: the rows that decoded, padded to its
// height with white (no ink for CMYK, separations and DeviceN; index 0 for an indexed image),
// compressed again. False when nothing of it can be written (other filters, an unknown size
// of its rows): the image is left out.
bool RewriteDamagedImage(CResourceContext& context, const char* text, size_t extent,
                         const CDictionary& d, int components,
                         PDFStuffer::CPDFXObjectImage& image) {
    // Called only after the stored data failed its check. The image already has its size, mask
    // flag and bit depth here, and the row size is worked out from them, so those fields must be
    // set before the call.
    CPDFFile& source = context.source;
    const CFilterChain chain = ReadFilters(d, source);
    if (!OnlyFlate(chain)) {
        LogError("Image: its data does not decode, the image is left out");
        return false;
    }
    // The caller converts no colour space for an image mask and so passes 0 components; a mask has
    // one sample per pixel.
    if (image.imageMask) components = 1;
    const int bits = image.bitsPerComponent;
    if (components <= 0 || bits <= 0) {
        LogError("Image: its data does not decode and its rows cannot be sized, the image is "
                 "left out");
        return false;
    }
    // The caller's stream was opened with RawOnly, so a second one is opened here to get the
    // decoded bytes.
    CStream decoded(text, extent, &source);
    if (decoded.OverBudget()) return false;
    // The factors are widened before they are multiplied, since a width near the int limit would
    // overflow in 32 bits.
    const uint64_t rowBits = static_cast<uint64_t>(image.width) *
                             static_cast<uint64_t>(components) * static_cast<uint64_t>(bits);
    // Rows start on a byte boundary, so the bits are rounded up: 10 pixels of 3 components at 1
    // bit are 30 bits, which take 4 bytes.
    const uint64_t rowBytes = (rowBits + 7) / 8;
    const uint64_t height = static_cast<uint64_t>(image.height);
    const uint64_t limit = static_cast<uint64_t>(settings::DecodeBudget(source.Size()));
    // The order of these tests matters. A zero row size is refused before it is divided by, and
    // dividing the limit avoids a product that could overflow: with a limit of 1000 and rows of
    // 300 bytes, 3 rows pass and 4 do not. The budget is charged last, so an image refused for its
    // size takes nothing from it.
    if (rowBytes == 0 || rowBytes > limit || height > limit / rowBytes ||
        !source.Budget().Take(static_cast<size_t>(rowBytes * height), "a padded image")) {
        LogError("Image: its data does not decode and it is too large to pad, the image is left "
                 "out");
        return false;
    }
    const std::string family = ColorSpaceFamily(d, source);
    // In these colour spaces a zero byte means no ink or index 0, while in grey and RGB it would
    // be black. Four components are treated as CMYK whatever the family is called.
    const bool noInk = components == 4 || family == "Indexed" || family == "Separation" ||
                       family == "DeviceN" || family == "I";
    // The mask test comes first and overrides the family. With the usual Decode a mask sample of 1
    // leaves the page unpainted, so a mask is padded with ones.
    const unsigned char fill = image.imageMask || !noInk ? 0xff : 0x00;
    const std::string rows =
        PaddedRows(decoded.DecodedData(), decoded.DecodedLength(), static_cast<size_t>(rowBytes),
                   static_cast<size_t>(height), fill, static_cast<size_t>(limit));
    if (rows.empty()) return false;
    // Used for the log line only. The division drops a row that decoded in part: 1000 bytes in
    // rows of 300 count as 3 rows. The minimum keeps the count at the image height when more data
    // decoded than the image needs.
    const uint64_t kept = std::min<uint64_t>(decoded.DecodedLength() / rowBytes, height);
    LogErrorF("Image: its data does not decode in full; %llu of %llu rows kept, the rest padded",
              static_cast<unsigned long long>(kept), static_cast<unsigned long long>(height));
    // The rows are written decoded and compressed again, without the source's parameters.
    image.filter.reset();
    // Parameters such as a predictor describe the old data. Left in place, they would make a
    // reader undo a step that the decoded rows have already been through.
    image.decodeParms.reset();
    image.SetFlateCompression();
    image.AppendData(rows.data(), rows.size());
    return true;
}

// A form whose data does not decode to its end: what decoded, cleaned as page content is,
// compressed again; an empty form when nothing of it is readable.
void RewriteDamagedForm(CResourceContext& context, const CPDFSyntax& object, int number,
                        int generation, PDFStuffer::CPDFXObjectImage& form) {
    // Returns nothing because a damaged form is never refused here: the caller builds and
    // registers it in either case, with the resources, matrix and box it has already been given.
    CStream decoded(object.Text(), object.Extent(), &context.source);
    CCleanedContent cleaned;
    // Over budget, the cleaning is skipped and the result stays as constructed, with no text taken
    // from the stream.
    if (!decoded.OverBudget())
        cleaned = CleanContent(decoded.DecodedData(), decoded.DecodedLength());
    // Dropped before the outcome is known, so that an empty form does not go out declaring the
    // filters of data it no longer has.
    form.filter.reset();
    form.decodeParms.reset();
    if (cleaned.keptOperations == 0) {
        LogErrorF("Form %d %d: its data does not decode and nothing of it is readable; it is "
                  "written empty",
                  number, generation);
        return;
    }
    LogErrorF("Form %d %d: its data does not decode in full; %llu operations kept", number,
              generation, static_cast<unsigned long long>(cleaned.keptOperations));
    form.SetFlateCompression();
    form.AppendData(cleaned.text.data(), cleaned.text.size());
}

} // namespace

// Reads the dictionary, declares the filters, fills in the fields and then adds the data. It
// neither looks in the cache nor marks the image as active, so callers do both around it. An image
// that has to be left out gives null after a log line, but a missing size or colour space throws
// CFormatFault, which an enclosing handler must contain. The returned object belongs to the
// output.
PDFStuffer::CPDFXObjectImage* CreateImageXObject(CResourceContext& context, const char* text,
                                                 size_t extent, const char* typeName) {
    CPDFFile& source = context.source;
    CStream stream(text, extent, &source, CStream::RawOnly{});
    const CDictionary& d = *stream.Dictionary();
    const CFilterChain chain = ReadFilters(d, source);
    if (!chain.known) {
        LogErrorF("Image: filter %s is not known, the image is left out", chain.unknown.c_str());
        return nullptr;
    }
    auto image = std::make_unique<PDFStuffer::CPDFXObjectImage>();
    image->typeName = typeName ? typeName : "XObject";
    image->kind = PDFStuffer::CPDFXObjectImage::kImage;
    if (!context.copier.DeclareFilters(chain, &image->filter, &image->decodeParms)) {
        LogError("Image: its DecodeParms cannot be carried, the image is left out");
        return nullptr;
    }
    // JPEG 2000 data carries its own colour space and bit depth, so for this filter alone the two
    // entries may be missing below.
    const bool jpx =
        std::find(chain.names.begin(), chain.names.end(), "JPXDecode") != chain.names.end();

    long long width = 0;
    long long height = 0;
    // No default is possible for the size: a missing, zero, negative or too large value ends this
    // image. The upper bound keeps the values within 32 bits, which the row arithmetic for damaged
    // data relies on.
    if (!ValueInteger(KeyValue(d, "Width", source), &width) || width <= 0 || width > INT32_MAX)
        throw CFormatFault("Image without a usable Width");
    if (!ValueInteger(KeyValue(d, "Height", source), &height) || height <= 0 || height > INT32_MAX)
        throw CFormatFault("Image without a usable Height");
    image->width = width;
    image->height = height;

    bool mask = false;
    ValueBoolean(KeyValue(d, "ImageMask", source), &mask);
    image->imageMask = mask;
    int components = 0;
    if (!mask) {
        const Pos position = d.ValuePos("ColorSpace");
        if (position >= 0) {
            // The number of components comes out of the conversion and is needed only if the data
            // turns out to be damaged. Without a ColorSpace entry it stays 0, and such an image
            // cannot be padded.
            image->colorSpace = context.colorSpaces.Convert(d, position, &components);
        }
        // A colour space that is present but could not be converted counts as missing here.
        if (!image->colorSpace && !jpx)
            throw CFormatFault("Image with neither a colour space nor an image mask");
    }

    long long bits = 0;
    // Only the depths that PDF allows are taken. With 3, for example, the entry is ignored: a mask
    // gets 1, a JPEG 2000 image gets -1, and another image keeps the value it was constructed
    // with.
    if (ValueInteger(KeyValue(d, "BitsPerComponent", source), &bits) &&
        (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16)) {
        image->bitsPerComponent = static_cast<int>(bits);
    } else if (mask) {
        image->bitsPerComponent = 1;
    } else if (jpx) {
        image->bitsPerComponent = -1;
    }

    const Pos decode = d.ValuePos("Decode");
    if (decode >= 0) image->decode = context.copier.Copy(d, decode);

    if (settings::FullFidelity()) {
        image->intent = ValueName(KeyValue(d, "Intent", source));
        bool interpolate = false;
        if (ValueBoolean(KeyValue(d, "Interpolate", source), &interpolate))
            image->interpolate = interpolate;
        const Pos smask = d.ValuePos("SMask");
        // This leads back into CreateImageXObject for the soft mask; the mark on each image being
        // converted ends a chain that returns to its start.
        if (smask >= 0) image->smask = ImageReference(context, d, smask);
        const Pos maskAt = d.ValuePos("Mask");
        if (maskAt >= 0) {
            // Mask is either an array of colour ranges or a reference to a mask image. The value
            // is resolved first, so an array that is itself given by reference is recognised as
            // one.
            CValueAt value = ResolveValue(d, maskAt, source);
            if (value.type == kElementArray) {
                image->mask = context.copier.Copy(value);
            } else {
                // The unresolved position is passed on, because ImageReference needs the object
                // numbers of the reference and not what it leads to.
                image->mask = ImageReference(context, d, maskAt);
            }
        }
    }

    const char* data = nullptr;
    size_t length = 0;
    StreamRawData(stream, source, &data, &length);
    // Data that passes the check is copied as stored, still encoded, which is why the filters
    // declared above have to match it. Only data that fails is decoded and compressed anew.
    if (StoredDataDecodes(source, text, chain, data, length)) {
        image->AppendData(data, length);
    } else if (!RewriteDamagedImage(context, text, extent, d, components, *image)) {
        return nullptr;
    }
    // Build comes after the fields and the data are set, and Register then takes ownership, so
    // nothing here may use the unique pointer afterwards.
    image->Build();
    return context.output.Register(std::move(image));
}

// Converts the resource kinds one after the other, with handlers around the single kinds so that a
// fault in, say, the shadings costs the form that entry and not its patterns. The form's own
// content is not consulted, so entries it never uses are converted as well.
std::unique_ptr<PDFStuffer::CPDFDictionary> ConvertFormResources(CResourceContext& context,
                                                                 const CResourceDictionary& form) {
    CPDFFile& source = context.source;
    auto out = std::make_unique<PDFStuffer::CPDFDictionary>();

    // Fonts: every font of the form, through the font table that the pages share.
    if (const CDictionary* fonts = form.FontDictionary()) {
        auto dictionary = std::make_unique<PDFStuffer::CPDFDictionary>();
        unsigned index = 0;
        for (const CDictEntry& entry : DictionaryEntries(*fonts)) {
            ContainFault("T: exception while converting a form font", [&] {
                LogDebug("Getting parsed font for Form");
                LogDebugF("FontName '%s'", entry.name.c_str());
                const PDFStuffer::CPDFObject* font =
                    CreateFont(source, &form, entry.name.c_str(), index, context.output);
                if (font) dictionary->AddReference(entry.name.c_str(), font);
            });
            // Counted outside the handler, so a font that faults still uses up its index: if the
            // second of three fails, the third is still converted with index 2.
            ++index;
        }
        // A Font entry is left out when no font could be converted, unlike XObject below, which is
        // added even when empty.
        if (dictionary->ItemCount() > 0) out->AddItem("Font", std::move(dictionary));
    }

    const Pos shadings = form.ValuePos("Shading");
    if (shadings >= 0) {
        ContainFault("T: exception while converting form shadings", [&] {
            std::unique_ptr<CDictionary> entries =
                ValueDictionary(ResolveValue(form, shadings, source));
            if (!entries) return;
            auto dictionary = std::make_unique<PDFStuffer::CPDFDictionary>();
            ConvertShadings(context, *entries, *dictionary);
            out->AddItem("Shading", std::move(dictionary));
        });
    }

    const Pos procSet = form.ValuePos("ProcSet");
    if (procSet >= 0) {
        // An entry that cannot be copied is replaced by a minimal procedure set instead of being
        // dropped.
        std::unique_ptr<PDFStuffer::CPDFObject> value = context.copier.Copy(form, procSet);
        out->AddItem("ProcSet", value ? std::move(value)
                                      : std::make_unique<PDFStuffer::CPDFDestValue>("[ /PDF ]"));
    }

    if (form.ValuePos("ExtGState") >= 0) {
        ContainFault("T: exception while converting form graphic states", [&] {
            out->AddItem("ExtGState",
                         ReferenceDictionary(ConvertGraphicStates(context, form, nullptr)));
        });
    }

    const Pos xobjects = form.ValuePos("XObject");
    if (xobjects >= 0) {
        // Made outside the handler, so that the XObjects already added survive a fault in the loop
        // and still reach the form.
        auto dictionary = std::make_unique<PDFStuffer::CPDFDictionary>();
        ContainFault("T: exception while converting form XObjects", [&] {
            std::unique_ptr<CDictionary> entries =
                ValueDictionary(ResolveValue(form, xobjects, source));
            if (!entries) return;
            for (const CDictEntry& entry : DictionaryEntries(*entries)) {
                ContainFault("Unresolved exception while creating XObject", [&] {
                    int number = 0;
                    int generation = 0;
                    if (!ReferenceNumbers(*entries, entry.value, &number, &generation)) return;
                    // Forms nest through this call: ConvertXObject leads to CreateFormXObject and
                    // back here. The cache ends it for finished objects, the active mark for
                    // loops, and kMaxFormDepth for long chains.
                    const PDFStuffer::CPDFObject* xobject =
                        ConvertXObject(context, number, generation);
                    if (xobject) dictionary->AddReference(entry.name.c_str(), xobject);
                });
            }
        });
        out->AddItem("XObject", std::move(dictionary));
    }

    const Pos colorSpaces = form.ValuePos("ColorSpace");
    if (colorSpaces >= 0) {
        ContainFault("T: exception while converting form colour spaces", [&] {
            std::unique_ptr<PDFStuffer::CPDFObject> value =
                ConvertColorSpaceResource(context, form, colorSpaces);
            if (value) out->AddItem("ColorSpace", std::move(value));
        });
    }

    // Patterns and property lists: every entry, since the form's content is not read.
    if (form.ValuePos("Pattern") >= 0) {
        ContainFault("T: exception while converting form patterns", [&] {
            out->AddItem("Pattern",
                         ReferenceDictionary(ConvertPatternResources(context, form, nullptr)));
        });
    }
    ContainFault("T: exception while converting form properties", [&] {
        std::unique_ptr<PDFStuffer::CPDFDictionary> properties = ConvertProperties(context, form);
        if (properties) out->AddItem("Properties", std::move(properties));
    });
    return out;
}

// Converts the resources before the data, while the form is marked active and counted in the
// depth, since nested forms are reached through its resources. The form is marked here and not in
// ConvertXObject; a mark set in both places would make this one fail for each form.
PDFStuffer::CPDFXObjectImage* CreateFormXObject(CResourceContext& context, int number,
                                                int generation) {
    CPDFFile& source = context.source;
    const CPDFSyntax* object = StreamObject(source, number, generation);
    if (!object) return nullptr;
    // The outermost form sees depth 0 and the twelfth sees 11, so twelve levels are converted and
    // a thirteenth is left out.
    if (context.formDepth >= kMaxFormDepth) {
        LogErrorF("Form %d %d: forms nested too deep, left out", number, generation);
        return nullptr;
    }
    CActiveImage guard{context.cache, number, generation};
    if (!guard.entered) {
        LogErrorF("Form %d %d draws itself, the inner use is left out", number, generation);
        return nullptr;
    }
    // The counter lives in the context, which outlasts this call. The destructor lowers it on
    // early returns and on exceptions too; otherwise a failed form would shorten the nesting
    // allowed to later ones.
    struct CDepth {
        int& depth;
        explicit CDepth(int& d) : depth(d) { ++depth; }
        ~CDepth() { --depth; }
    } depth(context.formDepth);

    CStream stream(object->Text(), object->Extent(), &source, CStream::RawOnly{});
    const CDictionary& d = *stream.Dictionary();
    const CFilterChain chain = ReadFilters(d, source);
    if (!chain.known) {
        LogErrorF("Form %d %d: filter %s is not known, the form is left out", number, generation,
                  chain.unknown.c_str());
        return nullptr;
    }
    auto form = std::make_unique<PDFStuffer::CPDFXObjectImage>();
    form->kind = PDFStuffer::CPDFXObjectImage::kForm;
    if (!context.copier.DeclareFilters(chain, &form->filter, &form->decodeParms)) return nullptr;

    const Pos resources = d.ValuePos("Resources");
    if (resources >= 0) {
        LogInfo("Parse Resource Dictionary");
        std::unique_ptr<CResourceDictionary> parsed =
            CResourceDictionary::Read(d, resources, &source);
        // An empty resource dictionary is passed over, and the form is then written without
        // converted resources.
        if (parsed && parsed->GetLength() > 0) {
            parsed->Parse();
            LogInfo("End of Parse Resource Dictionary");
            LogInfo("Create Parsed Resource Dictionary");
            form->resources = ConvertFormResources(context, *parsed);
            LogInfo("Created Resource Dictionary");
        }
    }
    const Pos opi = d.ValuePos("OPI");
    if (opi >= 0) {
        LogInfo("Create Parsed OPI Dictionary");
        // Contained on its own, so that a faulty OPI dictionary costs only that entry and not the
        // whole form.
        ContainFault("T: exception while converting an OPI dictionary",
                     [&] { form->opi = CreateFormOPI(context, d, opi); });
        LogInfo("Created OPI Dictionary");
    }
    long long formType = 0;
    if (ValueInteger(KeyValue(d, "FormType", source), &formType))
        form->formType = PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(formType));
    const Pos matrix = d.ValuePos("Matrix");
    if (matrix >= 0) form->matrix = context.copier.Copy(d, matrix);
    const Pos bbox = d.ValuePos("BBox");
    if (bbox >= 0) form->bbox = context.copier.Copy(d, bbox);
    form->name = ValueName(KeyValue(d, "Name", source));
    if (settings::FullFidelity()) {
        const Pos group = d.ValuePos("Group");
        if (group >= 0) form->group = context.copier.Copy(d, group);
    }

    const char* data = nullptr;
    size_t length = 0;
    StreamRawData(stream, source, &data, &length);
    if (StoredDataDecodes(source, object->Text(), chain, data, length)) {
        form->AppendData(data, length);
    } else {
        // Unlike an image, a damaged form is still written, if need be without content, so the
        // name that refers to it keeps its object.
        RewriteDamagedForm(context, *object, number, generation, *form);
    }
    form->Build();
    return context.output.Register(std::move(form));
}

// The common entry for pages and forms: a finished object comes from the cache, others are
// converted by subtype and added to it. Null means the caller leaves the name out; faults pass
// through to the caller's handler.
const PDFStuffer::CPDFObject* ConvertXObject(CResourceContext& context, int number,
                                             int generation) {
    if (const PDFStuffer::CPDFObject* done = context.cache.Find(number, generation)) return done;
    const CPDFSyntax* object = StreamObject(context.source, number, generation);
    if (!object) {
        LogErrorF("XObject %d %d is not a stream object", number, generation);
        return nullptr;
    }
    const std::string subtype = ValueName(KeyValue(*object, "Subtype", context.source));
    const PDFStuffer::CPDFObject* converted = nullptr;
    PDFStuffer::CRecoveryReport& report = context.output.Report();
    if (SameWord(subtype, "Image")) {
        // Marks the image so that a mask referring back to it is refused in ImageReference.
        CActiveImage guard{context.cache, number, generation};
        if (!guard.entered) return nullptr;
        // A fault in the image is contained by the page's handler; it is counted as dropped.
        ++report.imagesDropped;
        converted = CreateImageXObject(context, object->Text(), object->Extent(), "XObject");
        if (converted) {
            --report.imagesDropped;
            ++report.imagesWritten;
        }
    } else if (SameWord(subtype, "Form")) {
        LogInfo("it is XObject:Form");
        // Counted as dropped in advance, as for images, so a throw needs no clean-up. Nested forms
        // balance out: an outer form raises the count to 1 and its inner form to 2; when both
        // succeed it is back at 0 with 2 written.
        ++report.formsDropped;
        converted = CreateFormXObject(context, number, generation);
        if (converted) {
            --report.formsDropped;
            ++report.formsWritten;
        }
    } else {
        LogDebugF("XObject %d %d of subtype %s is left out", number, generation, subtype.c_str());
        return nullptr;
    }
    // Failures are not remembered, so a further reference to the same object tries again, and the
    // report counts that attempt as well.
    if (converted) context.cache.Add(number, generation, converted);
    return converted;
}

// One empty form serves all lost XObjects of a context. It is remembered by object number, with 0
// for not made yet, and looked up in the output at each later use. It has no content and so paints
// nothing.
const PDFStuffer::CPDFObject* StandInForm(CResourceContext& context) {
    if (context.standInForm != 0) return context.output.Registered(context.standInForm);
    auto form = std::make_unique<PDFStuffer::CPDFXObjectImage>();
    form->kind = PDFStuffer::CPDFXObjectImage::kForm;
    form->bbox = std::make_unique<PDFStuffer::CPDFDestValue>("[ 0 0 1 1 ]");
    form->Build();
    const PDFStuffer::CPDFObject* registered = context.output.Register(std::move(form));
    if (registered) context.standInForm = registered->GetObjNum();
    return registered;
}

namespace {

// The reference "number generation R" that starts at p in [p, end), and the place after it.
bool ReferenceIn(const CPDFSyntax& element, Pos p, Pos end, int* number, int* generation,
                 Pos* after) {
    // Reads digits and white space twice, then expects an R. For "12 0 R" the values become 12 and
    // 0, and after points just past the R. The outputs are written only on success, so a caller
    // may go on from its own p when this fails.
    long long values[2] = {0, 0};
    for (long long& value : values) {
        const Pos first = p;
        while (p < end && std::isdigit(element.At(p))) {
            // Once the value has nine digits, further digits are passed over without being added.
            // The largest result is 999999999, which fits an int.
            if (value < 100000000) value = value * 10 + (element.At(p) - '0');
            ++p;
        }
        // No digit means no number. This also rejects "120 R": the first pass takes all of 120,
        // and the second finds the R where a generation should be.
        if (p == first) return false;
        while (p < end && CPDFSyntax::IsWhite(element.At(p)))
            ++p;
    }
    if (p >= end || element.At(p) != 'R') return false;
    *number = static_cast<int>(values[0]);
    *generation = static_cast<int>(values[1]);
    *after = p + 1;
    return true;
}

} // namespace

// A light scan that reads no values: it collects the references at the top level of the dictionary
// at from, up to most of them. For "<< /Im1 12 0 R /Im2 13 0 R >>" it returns 12 0 and 13 0. The
// list may be incomplete, which is enough for hints but not for a conversion.
std::vector<std::pair<int, int>> DictionaryReferences(const CPDFSyntax& element, Pos from,
                                                      size_t most) {
    std::vector<std::pair<int, int>> found;
    const Pos end = static_cast<Pos>(element.GetLength());
    if (from < 0 || from + 1 >= end || element.At(from) != '<' || element.At(from + 1) != '<')
        return found;
    int depth = 0;
    for (Pos p = from; p < end && found.size() < most;) {
        const unsigned char c = element.At(p);
        if (c == '<' && element.At(p + 1) == '<') {
            ++depth;
            p += 2;
        } else if (c == '>' && element.At(p + 1) == '>') {
            if (--depth == 0) break;
            p += 2;
        } else if (c == '(' || c == '[' || c == '%') {
            // Brackets inside strings and comments would upset the depth count, so the scan stops
            // here and returns what it has.
            return found; // values of other kinds: the conversion reads them
        } else if (depth == 1 && std::isdigit(c) && !IsRegular(element.At(p - 1))) {
            // A digit counts only where a token starts, so the 1 in /Im1 is skipped as part of the
            // name, and references inside nested dictionaries are ignored because their depth is
            // 2.
            int number = 0;
            int generation = 0;
            Pos after = 0;
            if (ReferenceIn(element, p, end, &number, &generation, &after)) {
                found.emplace_back(number, generation);
                p = after;
            } else {
                // Only this one number is stepped over, so a reference that starts at the next
                // number is still found, and the loop is sure to advance.
                while (p < end && std::isdigit(element.At(p)))
                    ++p;
            }
        } else {
            ++p;
        }
    }
    return found;
}

// Prepares the checks that StoredDataDecodes needs when the page is converted later. It writes
// nothing to the output, and without workers decoding ahead there is nothing to prepare.
void HintPageXObjects(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFFile& output) {
    if (!source.DecodedStreams().Ahead() || !record.resources) return;
    // Most pages name few XObjects, but a page of image tiles names hundreds, each checked when
    // converted: those are hinted too. One that names very many has the rest checked then.
    constexpr size_t kMostHinted = 1024;
    // A fault here costs only the hint; the conversion reads the same entries again and reports
    // what is wrong.
    ContainFaultQuietly([&] {
        const CPDFSyntax* holder = record.resources.get();
        Pos at = holder->ValuePos("XObject");
        if (at < 0) return;
        int number = 0;
        int generation = 0;
        Pos after = 0;
        // The XObject entry may be a dictionary in place or a reference to one. For a reference,
        // the holder is exchanged for the object it names, and the scan starts at that object's
        // first character that is not white space.
        if (ReferenceIn(*holder, at, static_cast<Pos>(holder->GetLength()), &number, &generation,
                        &after)) {
            holder = source.Objects().Find(number, generation);
            if (!holder) return;
            at = holder->SkipWhite(0, static_cast<Pos>(holder->GetLength()), +1);
        }
        const CCopyCache& converted = ResourceContext(source, output).cache;
        for (const auto& reference : DictionaryReferences(*holder, at, kMostHinted)) {
            // Objects that earlier pages have converted come from the cache, so checking their
            // data again would be wasted work.
            if (converted.Find(reference.first, reference.second)) continue;
            const CPDFSyntax* object = source.Objects().Find(reference.first, reference.second);
            if (object) HintStoredData(source, object->Text());
        }
    });
}

// Works in two steps: the entries of the page's resources are converted and added under their
// names, then the names that the content uses but that were not added get the empty form.
void RebuildPageXObjects(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                         PDFStuffer::CPDFFile& output) {
    CResourceContext& context = ResourceContext(source, output);
    std::vector<std::string> added;
    const Pos position = record.resources ? record.resources->ValuePos("XObject") : -1;
    if (position >= 0) {
        ContainFault("CPDFFile::CreatePageXObjets: unresolved exception", [&] {
            std::unique_ptr<CDictionary> entries =
                ValueDictionary(ResolveValue(*record.resources, position, source));
            if (!entries) return;
            for (const CDictEntry& entry : DictionaryEntries(*entries)) {
                // Leaves only the handler, so the loop over the content names below still runs;
                // ConvertPage asks about cancellation again after its XObject step.
                if (control::CancelRequested()) return;
                ContainFault("CPDFFile::CreatePageXObjets: unresolved exception in XObjCycle", [&] {
                    int number = 0;
                    int generation = 0;
                    if (!ReferenceNumbers(*entries, entry.value, &number, &generation)) {
                        LogErrorF("XObject %s is not given by reference, left out",
                                  entry.name.c_str());
                        return;
                    }
                    const PDFStuffer::CPDFObject* xobject =
                        ConvertXObject(context, number, generation);
                    if (!xobject) return;
                    page.AddXObjectResource(entry.name.c_str(), xobject);
                    // Noted only after the resource was added. An entry that gave null or threw is
                    // missing from the list, which is how the second loop knows to replace it.
                    added.push_back(entry.name);
                });
            }
        });
    }
    // Goes by what the content paints: if it uses Im1 and Im2 and only Im1 was converted, Im2 gets
    // the empty form, so the operator that paints it still finds a resource. A lost entry that the
    // content does not name gets none.
    for (const std::string& name : record.contentNames.Names(CContentNames::kXObjects)) {
        if (std::find(added.begin(), added.end(), name) != added.end()) continue;
        ContainFault("T: exception while making a stand-in XObject", [&] {
            LogErrorF("XObject %s is lost; an empty form stands in for it", name.c_str());
            page.AddXObjectResource(name.c_str(), StandInForm(context));
            added.push_back(name);
        });
    }
}

} // namespace PDFParser
