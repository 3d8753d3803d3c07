#include "resources/colorspace.h"

#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "resources/valueconv.h"
#include "stuffer/structure.h"
#include "syntax/stream.h"

namespace PDFColorSpace {

using PDFParser::CValueAt;
using PDFParser::KeyValue;
using PDFParser::ResolveValue;

namespace {

struct CFamily {
    const char* name;
    int type;
};
// Compared over the length of each name, in this order.
const CFamily kFamilies[] = {
    {"ICCBased", PDFStuffer::kCSICCBased}, {"Indexed", PDFStuffer::kCSIndexed},
    {"Pattern", PDFStuffer::kCSPattern},   {"Separation", PDFStuffer::kCSSeparation},
    {"DeviceN", PDFStuffer::kCSDeviceN},   {"CalGray", PDFStuffer::kCSCalGray},
    {"CalRGB", PDFStuffer::kCSCalRGB},     {"Lab", PDFStuffer::kCSLab},
};

std::vector<double> Numbers(const PDFParser::CPDFSyntax& dictionary, const char* key,
                            CPDFDocument& document) {
    std::unique_ptr<CArray> array = PDFParser::ValueArray(KeyValue(dictionary, key, document));
    if (!array) return {};
    return PDFParser::ReadNumberArray(*array);
}

std::unique_ptr<PDFStuffer::CPDFArray> NumberArray(const std::vector<double>& numbers) {
    auto out = std::make_unique<PDFStuffer::CPDFArray>();
    for (double n : numbers)
        out->AppendOwned(PDFStuffer::CPDFNumber::Real(n));
    return out;
}

// The element at item index i, or a format fault.
Pos Item(const Base& space, size_t i, const char* what) {
    if (i >= space.Items().size()) throw CFormatFault(what);
    return space.Items()[i];
}

} // namespace

int FamilyType(const std::string& name) {
    for (const CFamily& family : kFamilies)
        if (name.compare(0, std::strlen(family.name), family.name) == 0) return family.type;
    LogDebugF("WOW! unknown colorspace type %s", name.c_str());
    return PDFStuffer::kCSUnknown;
}

std::unique_ptr<Base> Base::CreateColorSpace(int type) {
    LogInfoF("S: PDFParser::ColorSpace::Base::CreateColorSpace(%u)", static_cast<unsigned>(type));
    std::unique_ptr<Base> space;
    switch (type) {
    case PDFStuffer::kCSCalGray:
    case PDFStuffer::kCSCalRGB:
    case PDFStuffer::kCSLab:
        space = std::make_unique<CalColorSpace>(type);
        break;
    case PDFStuffer::kCSICCBased:
        space = std::make_unique<ICCBased>(type);
        break;
    case PDFStuffer::kCSIndexed:
        space = std::make_unique<Indexed>(type);
        break;
    case PDFStuffer::kCSPattern:
        space = std::make_unique<Pattern>(type);
        break;
    case PDFStuffer::kCSSeparation:
        space = std::make_unique<Separation>(type);
        break;
    case PDFStuffer::kCSDeviceN:
        space = std::make_unique<DeviceN>(type);
        break;
    default:
        LogError("WOW! unknown colorspace type");
        return nullptr;
    }
    LogInfoF("F: PDFParser::ColorSpace::Base::CreateColorSpace(%u)", static_cast<unsigned>(type));
    return space;
}

void Base::ReadItems() {
    items_ = PDFParser::ArrayItems(*this);
}

// ---- CalGray, CalRGB, Lab ----

void CalColorSpace::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::CalColorSpace::Parse()");
    CValueAt value = ResolveValue(
        *this, Item(*this, 1, "No CalColorSpace colorspace descriptor dictonary"), document);
    std::unique_ptr<PDFParser::CDictionary> d = PDFParser::ValueDictionary(value);
    if (!d) throw CFormatFault("No CalColorSpace colorspace descriptor dictonary");
    whitePoint = Numbers(*d, "WhitePoint", document);
    if (whitePoint.size() != 3)
        throw CFormatFault(
            "CalColorSpace colorspace descriptor not contains requred WhitePoint attribut");
    blackPoint = Numbers(*d, "BlackPoint", document);
    if (Type() == PDFStuffer::kCSCalRGB) {
        gammaArray = Numbers(*d, "Gamma", document);
    } else {
        double g = 0;
        if (PDFParser::ValueNumber(KeyValue(*d, "Gamma", document), &g)) gamma = g;
    }
    matrix = Numbers(*d, "Matrix", document);
    if (Type() == PDFStuffer::kCSLab) range = Numbers(*d, "Range", document);
    LogInfo("F: PDFColorSpace::CalColorSpace::Parse()");
}

bool CalColorSpace::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                                PDFParser::CColorSpaceConverter&) {
    LogInfo("S: PDFColorSpace::CalColorSpace::SerializeTo");
    auto d = std::make_unique<PDFStuffer::CPDFDictionary>();
    d->AddItem("WhitePoint", NumberArray(whitePoint));
    if (!blackPoint.empty()) d->AddItem("BlackPoint", NumberArray(blackPoint));
    if (Type() == PDFStuffer::kCSCalRGB && !gammaArray.empty())
        d->AddItem("Gamma", NumberArray(gammaArray));
    if (Type() == PDFStuffer::kCSCalGray && gamma != -1.0)
        d->AddItem("Gamma", PDFStuffer::CPDFNumber::Real(gamma));
    if (Type() == PDFStuffer::kCSCalRGB && !matrix.empty())
        d->AddItem("Matrix", NumberArray(matrix));
    if (Type() == PDFStuffer::kCSLab && !range.empty()) d->AddItem("Range", NumberArray(range));
    target.BuildCalibrated(std::move(d));
    target.components = Components();
    LogInfo("F: PDFColorSpace::CalColorSpace::SerializeTo");
    return true;
}

// ---- ICCBased ----

void ICCBased::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::ICCBased::Parse()");
    const Pos at = Item(*this, 1, "No ICCBased colorspace descriptor dictonary");
    if (!PDFParser::ReferenceNumbers(*this, at, &profileNumber, &profileGeneration))
        throw CFormatFault("No ICCBased colorspace descriptor dictonary");
    const PDFParser::CPDFSyntax* profile =
        document.Objects().Find(profileNumber, profileGeneration);
    if (!profile || !PDFParser::IsStreamObject(*profile))
        throw CFormatFault("ICCBased: the profile is not a stream");
    long long components = 0;
    if (PDFParser::ValueInteger(KeyValue(*profile, "N", document), &components) &&
        (components == 1 || components == 3 || components == 4))
        n = static_cast<int>(components);
    if (n == 0) {
        // No usable /N: the profile cannot be written as it is, but the alternate tells how
        // many components the data has, for the device space that stands in for it.
        CValueAt alternate = KeyValue(*profile, "Alternate", document);
        const std::string name = PDFParser::ValueName(alternate);
        if (name == "DeviceGray") n = 1;
        if (name == "DeviceRGB") n = 3;
        if (name == "DeviceCMYK") n = 4;
        throw CFormatFault("ICCBased: the profile has no usable /N");
    }
    LogInfo("F: PDFColorSpace::ICCBased::Parse()");
}

bool ICCBased::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                           PDFParser::CColorSpaceConverter& converter) {
    LogInfo("S: PDFColorSpace::ICCBased::SerializeTo");
    // The profile is carried as stored, with N, Alternate and Range converted like any value.
    const PDFStuffer::CPDFObject* profile =
        converter.Copier().CopyStream(profileNumber, profileGeneration);
    if (!profile) return false;
    target.BuildICCBased(profile);
    target.components = n;
    LogInfo("F: PDFColorSpace::ICCBased::SerializeTo");
    return true;
}

// ---- Indexed ----

void Indexed::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::Indexed::Parse()");
    const Pos base = Item(*this, 1, "Indexed: no base");
    const Pos hival = Item(*this, 2, "Indexed: no hival");
    const Pos lookup = Item(*this, 3, "Indexed: no lookup");
    CValueAt baseValue = ResolveValue(*this, base, document);
    if (baseValue.type == PDFParser::kElementArray) {
        std::unique_ptr<CArray> array = PDFParser::ValueArray(baseValue);
        const std::vector<Pos> items = PDFParser::ArrayItems(*array);
        if (!items.empty())
            baseType = FamilyType(PDFParser::ValueName(ResolveValue(*array, items[0], document)));
    }
    long long high = 0;
    if (!PDFParser::ValueInteger(ResolveValue(*this, hival, document), &high) || high < 0 ||
        high > 255)
        throw CFormatFault("Indexed: hival out of range");
    highValue = static_cast<int>(high);
    CValueAt table = ResolveValue(*this, lookup, document);
    if (table.type == PDFParser::kElementString) {
        const Pos end = PDFParser::ElementEnd(*table.holder, table.position);
        std::string text(table.holder->Text() + table.position,
                         static_cast<size_t>(end - table.position));
        if (document.IsEncrypted()) {
            std::string decrypted;
            std::string referenceText;
            std::unique_ptr<PDFParser::CReference> reference;
            if (table.number >= 0) {
                referenceText =
                    std::to_string(table.number) + " " + std::to_string(table.generation) + " R";
                reference = std::make_unique<PDFParser::CReference>(referenceText.c_str(),
                                                                    referenceText.size());
            } else if (holderNumber >= 0) {
                referenceText =
                    std::to_string(holderNumber) + " " + std::to_string(holderGeneration) + " R";
                reference = std::make_unique<PDFParser::CReference>(referenceText.c_str(),
                                                                    referenceText.size());
            }
            const bool hex = text[0] == '<';
            if (document.CopyBracketed(*table.holder, table.position, hex ? '<' : '(',
                                       hex ? '>' : ')', decrypted, reference.get()))
                text = decrypted;
        }
        if (text[0] == '<') {
            lookupBytes =
                PDFParser::DecodeHexDigits(text.data() + 1, text.data() + text.size() - 1);
        } else {
            lookupBytes = PDFStuffer::DecodeStringText(text);
        }
    } else if (table.number >= 0 && table.position == 0 &&
               PDFParser::IsStreamObject(*table.holder)) {
        lookupNumber = table.number;
        lookupGeneration = table.generation;
    } else {
        throw CFormatFault("Indexed: the lookup is neither a string nor a stream");
    }
    LogInfo("F: PDFColorSpace::Indexed::Parse()");
}

bool Indexed::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                          PDFParser::CColorSpaceConverter& converter) {
    CPDFDocument& document = converter.Copier().Source();
    int components = 0;
    std::unique_ptr<PDFStuffer::CPDFObject> base =
        converter.Convert(*this, Items()[1], &components);
    if (!base || components < 1) return false;
    int high = highValue;
    std::unique_ptr<PDFStuffer::CPDFObject> lookup;
    size_t entries = 0;
    if (lookupNumber < 0) {
        entries = lookupBytes.size() / static_cast<size_t>(components);
        std::string hex = "<";
        static const char kDigits[] = "0123456789ABCDEF";
        for (unsigned char c : lookupBytes) {
            hex.push_back(kDigits[c >> 4]);
            hex.push_back(kDigits[c & 15]);
        }
        hex.push_back('>');
        lookup = std::make_unique<PDFStuffer::CPDFDestValue>(hex);
    } else {
        const PDFParser::CPDFSyntax* object =
            document.Objects().Find(lookupNumber, lookupGeneration);
        if (!object) return false;
        PDFParser::CStream stream(object->Text(), object->Extent(), &document);
        entries =
            stream.DecodedData() ? stream.DecodedLength() / static_cast<size_t>(components) : 256;
        const PDFStuffer::CPDFObject* copied =
            converter.Copier().CopyStream(lookupNumber, lookupGeneration);
        if (!copied) return false;
        lookup = std::make_unique<PDFStuffer::CPDFIndirectRef>(copied);
    }
    // A table shorter than hival says holds only the entries it has.
    if (entries == 0) return false;
    if (static_cast<size_t>(high) + 1 > entries) {
        LogErrorF("Indexed: hival %d but the lookup holds %u entries", high,
                  static_cast<unsigned>(entries));
        high = static_cast<int>(entries) - 1;
    }
    target.BuildIndexed(std::move(base), high, std::move(lookup));
    target.components = 1;
    return true;
}

// ---- Separation ----

void Separation::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::Separation::Parse()");
    CValueAt name = ResolveValue(*this, Item(*this, 1, "Separation: no colorant"), document);
    colorant = PDFParser::ValueName(name);
    if (colorant.empty()) throw CFormatFault("Separation: no colorant name");
    Item(*this, 2, "Separation: no alternate");
    Item(*this, 3, "Separation: no tint transform");
    LogInfo("F: PDFColorSpace::Separation::Parse()");
}

namespace {

// The alternate space and the tint transform of a Separation or DeviceN, converted together:
// the tint transform is kept only when the alternate was rebuilt.
void AlternateAndTint(const Base& space, PDFParser::CColorSpaceConverter& converter,
                      std::unique_ptr<PDFStuffer::CPDFObject>* alternate, int* components,
                      std::unique_ptr<PDFStuffer::CPDFObject>* tint) {
    *components = 0;
    *alternate = converter.Convert(space, space.Items()[2], components);
    const bool rebuilt = *alternate && *components > 0 &&
                         dynamic_cast<const PDFStuffer::CPDFName*>(alternate->get()) == nullptr;
    const PDFStuffer::CPDFName* name =
        *alternate ? dynamic_cast<const PDFStuffer::CPDFName*>(alternate->get()) : nullptr;
    const bool device = name && *components > 0;
    if (!rebuilt && !device) {
        // Not a colour space that could be rebuilt: the fallback pair.
        alternate->reset();
        *components = 3;
        return;
    }
    *tint = converter.Functions().ParseReference(space, space.Items()[3]);
}

} // namespace

bool Separation::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                             PDFParser::CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> alternate;
    std::unique_ptr<PDFStuffer::CPDFObject> tint;
    int components = 0;
    AlternateAndTint(*this, converter, &alternate, &components, &tint);
    target.BuildSeparation(colorant, std::move(alternate), components, std::move(tint));
    target.components = 1;
    return true;
}

// ---- DeviceN ----

void DeviceN::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::DeviceN::Parse()");
    CValueAt names = ResolveValue(*this, Item(*this, 1, "DeviceN: no names"), document);
    std::unique_ptr<CArray> array = PDFParser::ValueArray(names);
    if (!array) throw CFormatFault("DeviceN: the names are not an array");
    for (Pos item : PDFParser::ArrayItems(*array)) {
        std::string name = PDFParser::ValueName(ResolveValue(*array, item, document));
        if (name.empty()) throw CFormatFault("DeviceN: a colorant is not a name");
        colorants.push_back(std::move(name));
    }
    if (colorants.empty()) throw CFormatFault("DeviceN: no colorants");
    Item(*this, 2, "DeviceN: no alternate");
    Item(*this, 3, "DeviceN: no tint transform");
    LogInfo("F: PDFColorSpace::DeviceN::Parse()");
}

bool DeviceN::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                          PDFParser::CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> alternate;
    std::unique_ptr<PDFStuffer::CPDFObject> tint;
    int components = 0;
    AlternateAndTint(*this, converter, &alternate, &components, &tint);
    if (!tint)
        tint = PDFStuffer::FallbackTintTransform(converter.Copier().Output(), components,
                                                 static_cast<int>(colorants.size()));
    if (!tint) return false;
    std::unique_ptr<PDFStuffer::CPDFObject> attributes;
    if (Items().size() > 4) attributes = converter.Copier().Copy(*this, Items()[4]);
    target.BuildDeviceN(colorants, std::move(alternate), components, std::move(tint),
                        std::move(attributes));
    return true;
}

// ---- Pattern ----

bool Pattern::SerializeTo(PDFStuffer::CPDFColorSpace& target,
                          PDFParser::CColorSpaceConverter& converter) {
    std::unique_ptr<PDFStuffer::CPDFObject> base;
    if (Items().size() > 1) {
        int components = 0;
        base = converter.Convert(*this, Items()[1], &components);
        if (!base) return false;
    }
    target.BuildPattern(std::move(base));
    target.components = 0;
    return true;
}

} // namespace PDFColorSpace

namespace PDFParser {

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

std::unique_ptr<PDFColorSpace::Base> ParseColorSpaceProperties(const CArray& array,
                                                               CPDFDocument& document) {
    if (!array.Text() || array.GetLength() == 0) {
        LogError("ColorSpaceArray==NULL || ColorSpaceArray->GetData()==NULL in "
                 "PDFParser::ResourceDictionary::ParseColorSpaceProperties()");
        return nullptr;
    }
    const std::vector<Pos> items = ArrayItems(array);
    if (items.empty()) return nullptr;
    CValueAt first = ResolveValue(array, items[0], document);
    if (first.type != kElementName) {
        LogError("First element of colorspace array is not PDF_NAME");
        return nullptr;
    }
    const int type = PDFColorSpace::FamilyType(ValueName(first));
    std::unique_ptr<PDFColorSpace::Base> space = PDFColorSpace::Base::CreateColorSpace(type);
    if (!space) {
        LogErrorF("Failed to create colorspace type %u", static_cast<unsigned>(type));
        return nullptr;
    }
    space->SetDocument(&document);
    space->AppendItems(array);
    space->ReadItems();
    space->Parse(document);
    return space;
}

std::unique_ptr<PDFStuffer::CPDFObject>
CColorSpaceConverter::Convert(const CPDFSyntax& element, Pos position, int* components) {
    int ignored = 0;
    if (!components) components = &ignored;
    *components = 0;
    CValueAt value = ResolveValue(element, position, copier_.Source());
    if (!value) return nullptr;
    return ConvertValue(value, components);
}

std::unique_ptr<PDFStuffer::CPDFObject> CColorSpaceConverter::ConvertValue(const CValueAt& value,
                                                                           int* components) {
    CPDFDocument& document = copier_.Source();
    if (value.type == kElementName) {
        const std::string name = ValueName(value);
        const int device = DeviceComponents(name);
        *components = device;
        if (device > 0) return std::make_unique<PDFStuffer::CPDFName>(DeviceFullName(device));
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
    if (depth_ < kMaxNesting) {
        ++depth_;
        std::unique_ptr<PDFColorSpace::Base> space;
        ContainFault("T: Exception in PDFParser::CResourceDictionary::ParseColorSpaceProperties()",
                     [&] {
                         const int type = [&] {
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
        if (space) {
            known = space->Components();
            ContainFault("T: exception in PDFParser::CPDFFile::ConvertColorSpace()",
                         [&] { converted = ConvertColorSpace(*space); });
        }
        --depth_;
    }
    if (!converted) {
        *components = known > 0 ? known : 3;
        const char* fallback = DeviceFullName(*components);
        LogErrorF("Colorspace cannot be rebuilt, using %s", fallback);
        return std::make_unique<PDFStuffer::CPDFName>(fallback);
    }
    *components = converted->components;
    components_[converted] = converted->components;
    if (value.number >= 0) copier_.Cache().Add(value.number, value.generation, converted);
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(converted);
}

PDFStuffer::CPDFColorSpace* CColorSpaceConverter::ConvertColorSpace(PDFColorSpace::Base& space) {
    auto out = std::make_unique<PDFStuffer::CPDFColorSpace>(space.Type());
    if (!space.SerializeTo(*out, *this)) return nullptr;
    return PDFStuffer::AddColorSpace(copier_.Output(), std::move(out));
}

} // namespace PDFParser
