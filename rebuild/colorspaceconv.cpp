/*
 * Rebuilds source colour spaces as output objects. Convert resolves a value and passes it to
 * ConvertValue, which answers with a device name, a reference to a space already converted, or a
 * reference to a newly built one. New spaces are parsed into a typed record, and the SerializeTo
 * overload for its family fills the output object. Families that contain another space call
 * Convert again on the same converter, so the nesting depth, the object cache and the table of
 * component counts are shared by the whole recursion. The component count travels back with each
 * value, because the enclosing space needs it to measure its own data.
 */
#include "rebuild/colorspaceconv.h"

#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/stream.h"

namespace PDFParser {

using namespace PDFColorSpace;

namespace {

std::unique_ptr<PDFStuffer::CPDFArray> NumberArray(const std::vector<double>& numbers) {
    auto out = std::make_unique<PDFStuffer::CPDFArray>();
    for (double n : numbers)
        out->AppendOwned(PDFStuffer::CPDFNumber::Real(n));
    return out;
}

} // namespace

// Serves CalGray, CalRGB and Lab with one dictionary. WhitePoint is written in every case; the
// other entries go out only for the family they belong to and only when the source gave them, so
// an absent entry stays absent and its default applies.
bool SerializeTo(const CalColorSpace& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter&) {
    LogInfo("S: PDFColorSpace::CalColorSpace::SerializeTo");
    auto d = std::make_unique<PDFStuffer::CPDFDictionary>();
    d->AddItem("WhitePoint", NumberArray(space.whitePoint));
    if (!space.blackPoint.empty()) d->AddItem("BlackPoint", NumberArray(space.blackPoint));
    if (space.Type() == kColorSpaceCalRGB && !space.gammaArray.empty())
        d->AddItem("Gamma", NumberArray(space.gammaArray));
    // A gamma of -1.0 marks an entry that was not given; CalGray holds a single number here, where
    // CalRGB holds an array.
    if (space.Type() == kColorSpaceCalGray && space.gamma != -1.0)
        d->AddItem("Gamma", PDFStuffer::CPDFNumber::Real(space.gamma));
    if (space.Type() == kColorSpaceCalRGB && !space.matrix.empty())
        d->AddItem("Matrix", NumberArray(space.matrix));
    if (space.Type() == kColorSpaceLab && !space.range.empty())
        d->AddItem("Range", NumberArray(space.range));
    target.BuildCalibrated(std::move(d));
    target.components = space.Components();
    LogInfo("F: PDFColorSpace::CalColorSpace::SerializeTo");
    return true;
}

bool SerializeTo(const ICCBased& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    LogInfo("S: PDFColorSpace::ICCBased::SerializeTo");
    // The profile is carried as stored, with N, Alternate and Range converted like any value.
    const PDFStuffer::CPDFObject* profile =
        converter.Copier().CopyStream(space.profileNumber, space.profileGeneration);
    if (!profile) return false;
    target.BuildICCBased(profile);
    // The count comes from the parsed record, not from the copied stream, and an Indexed or
    // Separation space built on this one relies on it.
    target.components = space.n;
    LogInfo("F: PDFColorSpace::ICCBased::SerializeTo");
    return true;
}

// Item 0 is the family name and item 1 the base space. The base is converted first, since the size
// of a lookup entry is the component count of the base.
bool SerializeTo(const Indexed& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    CPDFDocument& document = converter.Copier().Source();
    int components = 0;
    std::unique_ptr<PDFStuffer::CPDFObject> base =
        converter.Convert(space, space.Items()[1], &components);
    // A base without a known count is refused, as nothing could be divided by it: a plain name
    // that is not a device space comes back with 0, and so does a Pattern space.
    if (!base || components < 1) return false;
    int high = space.highValue;
    std::unique_ptr<PDFStuffer::CPDFObject> lookup;
    size_t entries = 0;
    if (space.lookupNumber < 0) {
        // Whole entries only: 10 bytes over a 3-component base count as 3 entries, though all 10
        // bytes are still written to the string below.
        entries = space.lookupBytes.size() / static_cast<size_t>(components);
        std::string hex = "<";
        static const char kDigits[] = "0123456789ABCDEF";
        // The bytes are taken as unsigned so that both digit indexes stay within 0 to 15; byte
        // 0xA7 gives 10 and 7, written as A7.
        for (unsigned char c : space.lookupBytes) {
            hex.push_back(kDigits[c >> 4]);
            hex.push_back(kDigits[c & 15]);
        }
        hex.push_back('>');
        lookup = std::make_unique<PDFStuffer::CPDFDestValue>(hex);
    } else {
        const PDFParser::CPDFSyntax* object =
            document.Objects().Find(space.lookupNumber, space.lookupGeneration);
        if (!object) return false;
        PDFParser::CStream stream(object->Text(), object->Extent(), &document);
        // Entries are counted on decoded data, because the stored length may be that of compressed
        // bytes. When the data cannot be decoded, 256 is assumed, which leaves any hival up to 255
        // as it is.
        entries =
            stream.DecodedData() ? stream.DecodedLength() / static_cast<size_t>(components) : 256;
        const PDFStuffer::CPDFObject* copied =
            converter.Copier().CopyStream(space.lookupNumber, space.lookupGeneration);
        if (!copied) return false;
        lookup = std::make_unique<PDFStuffer::CPDFIndirectRef>(copied);
    }
    // A table shorter than hival says holds only the entries it has.
    if (entries == 0) return false;
    // For example, hival 255 with a 300-byte table over a 3-component base has 100 entries, so
    // hival becomes 99. The zero check above keeps this from producing -1.
    if (static_cast<size_t>(high) + 1 > entries) {
        LogErrorF("Indexed: hival %d but the lookup holds %u entries", high,
                  static_cast<unsigned>(entries));
        high = static_cast<int>(entries) - 1;
    }
    target.BuildIndexed(std::move(base), high, std::move(lookup));
    target.components = 1;
    return true;
}

namespace {

// The alternate space and the tint transform of a Separation or DeviceN, converted together:
// the tint transform is kept only when the alternate was rebuilt.
void AlternateAndTint(const Base& space, PDFParser::CColorSpaceConverter& converter,
                      std::unique_ptr<PDFStuffer::CPDFObject>* alternate, int* components,
                      std::unique_ptr<PDFStuffer::CPDFObject>* tint) {
    *components = 0;
    *alternate = converter.Convert(space, space.Items()[2], components);
    // Convert answers with a name both for device spaces and for names it does not know, so the
    // type alone cannot tell them apart. A reference or a device name has a positive count; an
    // unknown name has 0 and takes the fallback below.
    const bool rebuilt = *alternate && *components > 0 &&
                         dynamic_cast<const PDFStuffer::CPDFName*>(alternate->get()) == nullptr;
    const PDFStuffer::CPDFName* name =
        *alternate ? dynamic_cast<const PDFStuffer::CPDFName*>(alternate->get()) : nullptr;
    const bool device = name && *components > 0;
    if (!rebuilt && !device) {
        // Not a colour space that could be rebuilt: the fallback pair.
        alternate->reset();
        *components = 3;
        // The tint stays null here: the source function was made for an alternate that is no
        // longer used, and its outputs need not match the 3 components now reported.
        return;
    }
    *tint = converter.Functions().ParseReference(space, space.Items()[3]);
}

} // namespace

// A null alternate or tint is handed on to BuildSeparation together with the count, so this
// overload does not fail by itself. The space has one component, the tint of its single colorant.
bool SerializeTo(const Separation& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> alternate;
    std::unique_ptr<PDFStuffer::CPDFObject> tint;
    int components = 0;
    AlternateAndTint(space, converter, &alternate, &components, &tint);
    target.BuildSeparation(space.colorant, std::move(alternate), components, std::move(tint));
    target.components = 1;
    return true;
}

bool SerializeTo(const DeviceN& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> alternate;
    std::unique_ptr<PDFStuffer::CPDFObject> tint;
    int components = 0;
    AlternateAndTint(space, converter, &alternate, &components, &tint);
    // Unlike Separation, a missing tint transform is replaced here. This has to follow
    // AlternateAndTint, which settles the count the replacement is made for: with no usable
    // alternate and two colorants, it is asked for 3 components and 2 colorants.
    if (!tint)
        tint = PDFStuffer::FallbackTintTransform(converter.Copier().Output(), components,
                                                 static_cast<int>(space.colorants.size()));
    if (!tint) return false;
    std::unique_ptr<PDFStuffer::CPDFObject> attributes;
    // The attributes are the optional fifth item; a failed copy gives null and does not stop the
    // space from being written.
    if (space.Items().size() > 4) attributes = converter.Copier().Copy(space, space.Items()[4]);
    target.BuildDeviceN(space.colorants, std::move(alternate), components, std::move(tint),
                        std::move(attributes));
    return true;
}

// A second item is the underlying space for uncoloured patterns. If it is present but cannot be
// resolved, the whole space is refused. The count is 0, so a Pattern cannot serve as the base of
// an Indexed space or as an alternate.
bool SerializeTo(const Pattern& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> base;
    if (space.Items().size() > 1) {
        int components = 0;
        base = converter.Convert(space, space.Items()[1], &components);
        if (!base) return false;
    }
    target.BuildPattern(std::move(base));
    target.components = 0;
    return true;
}

// Overloads are chosen by static type, so the record's real class has to be found before the
// matching one can be called. A new family needs its own line here; without it the result is false
// and the caller falls back to a device name.
bool SerializeTo(const Base& space, PDFStuffer::CPDFColorSpace& target,
                 CColorSpaceConverter& converter) {
    if (auto* s = dynamic_cast<const CalColorSpace*>(&space))
        return SerializeTo(*s, target, converter);
    if (auto* s = dynamic_cast<const ICCBased*>(&space)) return SerializeTo(*s, target, converter);
    if (auto* s = dynamic_cast<const Indexed*>(&space)) return SerializeTo(*s, target, converter);
    if (auto* s = dynamic_cast<const Separation*>(&space))
        return SerializeTo(*s, target, converter);
    if (auto* s = dynamic_cast<const DeviceN*>(&space)) return SerializeTo(*s, target, converter);
    if (auto* s = dynamic_cast<const Pattern*>(&space)) return SerializeTo(*s, target, converter);
    return false;
}

namespace {

// Colour spaces inside colour spaces (bases, alternates) deeper than this are not rebuilt.
constexpr int kMaxNesting = 8;

// Device spaces and their abbreviations, by number of components.
int DeviceComponents(const std::string& name) {
    if (name == "DeviceGray" || name == "G") return 1;
    if (name == "DeviceRGB" || name == "RGB") return 3;
    if (name == "DeviceCMYK" || name == "CMYK") return 4;
    return 0;
}

const char* DeviceFullName(int components) {
    return PDFStuffer::DeviceSpaceFor(components);
}

} // namespace

// Null means that the value could not be resolved. The count is cleared before that, so a caller
// never reads a stale one.
std::unique_ptr<PDFStuffer::CPDFObject>
CColorSpaceConverter::Convert(const CPDFSyntax& element, Pos position, int* components) {
    int ignored = 0;
    if (!components) components = &ignored;
    *components = 0;
    CValueAt value = ResolveValue(element, position, copier_.Source());
    if (!value) return nullptr;
    return ConvertValue(value, components);
}

// Tries the cheap answers first: a name, an already converted object, a device name in an array.
// Only then is a space parsed and built. A space that cannot be rebuilt still yields a device
// name, so callers get a usable value instead of null.
std::unique_ptr<PDFStuffer::CPDFObject> CColorSpaceConverter::ConvertValue(const CValueAt& value,
                                                                           int* components) {
    CPDFDocument& document = copier_.Source();
    if (value.type == kElementName) {
        const std::string name = ValueName(value);
        const int device = DeviceComponents(name);
        *components = device;
        if (device > 0) return std::make_unique<PDFStuffer::CPDFName>(DeviceFullName(device));
        // An unknown name is kept as written, with the count left at 0 to tell callers that it is
        // no device space.
        return std::make_unique<PDFStuffer::CPDFName>(name);
    }
    if (value.type != kElementArray) {
        LogError("Colorspace is neither a name nor an array, using DeviceRGB");
        *components = 3;
        return std::make_unique<PDFStuffer::CPDFName>("DeviceRGB");
    }
    if (value.number >= 0) {
        if (const PDFStuffer::CPDFObject* done =
                copier_.Cache().Find(value.number, value.generation)) {
            // The cache belongs to the copier, so it may hold an object whose count was not
            // recorded here; that one is reported as 0.
            auto it = components_.find(done);
            *components = it == components_.end() ? 0 : it->second;
            return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
        }
    }
    std::unique_ptr<CArray> array = ValueArray(value);
    // A device space written as a one-element array.
    const std::vector<Pos> items = ArrayItems(*array);
    if (items.size() == 1) {
        CValueAt first = ResolveValue(*array, items[0], document);
        const int device = DeviceComponents(ValueName(first));
        if (device > 0) {
            *components = device;
            return std::make_unique<PDFStuffer::CPDFName>(DeviceFullName(device));
        }
    }

    PDFStuffer::CPDFColorSpace* converted = nullptr;
    int known = 0;
    // An object enters the cache only after it is converted, so a space that refers to itself is
    // not found there. This limit ends such a recursion: the ninth level is not parsed and becomes
    // a device name.
    if (depth_ < kMaxNesting) {
        ++depth_;
        std::unique_ptr<PDFColorSpace::Base> space;
        // A space whose parse failed is not converted: its items need not be there.
        const bool parsed = ContainFault(
            "T: Exception in PDFParser::CResourceDictionary::ParseColorSpaceProperties()", [&] {
                const int type = [&] {
                    // at() throws on an empty array, where plain indexing would read past its end;
                    // the surrounding ContainFault deals with it.
                    CValueAt first = ResolveValue(*array, items.at(0), document);
                    return PDFColorSpace::FamilyType(ValueName(first));
                }();
                space = PDFColorSpace::Base::CreateColorSpace(type);
                if (!space) return;
                space->SetDocument(&document);
                space->AppendItems(*array);
                space->ReadItems();
                if (value.number >= 0) {
                    space->holderNumber = value.number;
                    space->holderGeneration = value.generation;
                }
                space->Parse(document);
            });
        if (!parsed) space.reset();
        if (space) {
            // Read before conversion, so that the count survives if the conversion fails.
            known = space->Components();
            ContainFault("T: exception in PDFParser::CPDFFile::ConvertColorSpace()",
                         [&] { converted = ConvertColorSpace(*space); });
        }
        --depth_;
    }
    // The device space is picked by the parsed count where there is one, so that data with, say, 4
    // values per colour still fits; without a count it is 3. The fallback is not cached, so
    // another use of the same object tries again.
    if (!converted) {
        *components = known > 0 ? known : 3;
        const char* fallback = DeviceFullName(*components);
        LogErrorF("Colorspace cannot be rebuilt, using %s", fallback);
        return std::make_unique<PDFStuffer::CPDFName>(fallback);
    }
    *components = converted->components;
    components_[converted] = converted->components;
    // Only indirect objects have a number to be found by; a direct array is built anew at each
    // use.
    if (value.number >= 0) copier_.Cache().Add(value.number, value.generation, converted);
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(converted);
}

// The object is handed to the output only after SerializeTo succeeds, so a refused space is simply
// discarded with its pointer.
PDFStuffer::CPDFColorSpace*
CColorSpaceConverter::ConvertColorSpace(const PDFColorSpace::Base& space) {
    auto out = std::make_unique<PDFStuffer::CPDFColorSpace>(space.Type());
    if (!SerializeTo(space, *out, *this)) return nullptr;
    return PDFStuffer::AddColorSpace(copier_.Output(), std::move(out));
}

} // namespace PDFParser
