/*
 * Turns a PDF colour space array, such as [/Indexed base hival lookup], into an object of the
 * class for its family. ParseColorSpaceProperties reads the family name from the first element,
 * creates the object, fills it with the array's items and then lets its Parse pick the parameters
 * out by item index. The item positions must be read before Parse runs, because the Parse methods
 * reach their elements through them. Failure takes two forms: an unusable array or unknown family
 * is logged and gives null, while bad parameters inside a known family throw CFormatFault.
 */
#include "resources/colorspace.h"

#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/lexer.h"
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
    {"ICCBased", kColorSpaceICCBased}, {"Indexed", kColorSpaceIndexed},
    {"Pattern", kColorSpacePattern},   {"Separation", kColorSpaceSeparation},
    {"DeviceN", kColorSpaceDeviceN},   {"CalGray", kColorSpaceCalGray},
    {"CalRGB", kColorSpaceCalRGB},     {"Lab", kColorSpaceLab},
};

// A missing key or a value that is not an array gives an empty list. Elements that are not numbers
// are dropped, so the result can be shorter than the array: [0.9 /X 1.1] gives two numbers.
// Callers that need a fixed count must check the size.
std::vector<double> Numbers(const PDFParser::CPDFSyntax& dictionary, const char* key,
                            CPDFDocument& document) {
    std::unique_ptr<CArray> array = PDFParser::ValueArray(KeyValue(dictionary, key, document));
    std::vector<double> numbers;
    if (!array) return numbers;
    for (Pos item : PDFParser::ArrayItems(*array)) {
        double n = 0;
        // Item positions are offsets into the text of the array they came from, so they are
        // resolved against that array and not against the dictionary.
        if (PDFParser::ValueNumber(ResolveValue(*array, item, document), &n)) numbers.push_back(n);
    }
    return numbers;
}

// The element at item index i, or a format fault.
Pos Item(const Base& space, size_t i, const char* what) {
    // Index 0 is the family name, so parameters start at 1; an array of three elements fails here
    // for index 3.
    if (i >= space.Items().size()) throw CFormatFault(what);
    return space.Items()[i];
}

} // namespace

// A longer name that begins with a family name is accepted too: "LabX" gives Lab. A shorter one
// such as "Ind" is not, and neither are the device names, which end as kColorSpaceNone.
int FamilyType(const std::string& name) {
    for (const CFamily& family : kFamilies)
        if (name.compare(0, std::strlen(family.name), family.name) == 0) return family.type;
    LogDebugF("WOW! unknown colorspace type %s", name.c_str());
    return kColorSpaceNone;
}

std::unique_ptr<Base> Base::CreateColorSpace(int type) {
    LogInfoF("S: PDFParser::ColorSpace::Base::CreateColorSpace(%u)", static_cast<unsigned>(type));
    std::unique_ptr<Base> space;
    switch (type) {
    case kColorSpaceCalGray:
    case kColorSpaceCalRGB:
    case kColorSpaceLab:
        // The three calibrated families share one class; the type passed on here is what its Parse
        // later uses to tell them apart.
        space = std::make_unique<CalColorSpace>(type);
        break;
    case kColorSpaceICCBased:
        space = std::make_unique<ICCBased>(type);
        break;
    case kColorSpaceIndexed:
        space = std::make_unique<Indexed>(type);
        break;
    case kColorSpacePattern:
        space = std::make_unique<Pattern>(type);
        break;
    case kColorSpaceSeparation:
        space = std::make_unique<Separation>(type);
        break;
    case kColorSpaceDeviceN:
        space = std::make_unique<DeviceN>(type);
        break;
    default:
        LogError("WOW! unknown colorspace type");
        return nullptr;
    }
    LogInfoF("F: PDFParser::ColorSpace::Base::CreateColorSpace(%u)", static_cast<unsigned>(type));
    return space;
}

// The positions refer to this object's own text, so this has to run again if items are appended
// later.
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
    // WhitePoint is the one entry that is enforced. The other lists are stored as found, possibly
    // empty or of another length, so code that indexes them must check their size.
    if (whitePoint.size() != 3)
        throw CFormatFault(
            "CalColorSpace colorspace descriptor not contains requred WhitePoint attribut");
    blackPoint = Numbers(*d, "BlackPoint", document);
    // CalRGB has one gamma per component, hence an array; otherwise a single number is read, and
    // without one the member keeps its initial value.
    if (Type() == kColorSpaceCalRGB) {
        gammaArray = Numbers(*d, "Gamma", document);
    } else {
        double g = 0;
        if (PDFParser::ValueNumber(KeyValue(*d, "Gamma", document), &g)) gamma = g;
    }
    matrix = Numbers(*d, "Matrix", document);
    if (Type() == kColorSpaceLab) range = Numbers(*d, "Range", document);
    LogInfo("F: PDFColorSpace::CalColorSpace::Parse()");
}

// ---- ICCBased ----

void ICCBased::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::ICCBased::Parse()");
    const Pos at = Item(*this, 1, "No ICCBased colorspace descriptor dictonary");
    // The profile must be given as an indirect reference, because its object and generation
    // numbers are kept to name it later; a stream object must then exist under them.
    if (!PDFParser::ReferenceNumbers(*this, at, &profileNumber, &profileGeneration))
        throw CFormatFault("No ICCBased colorspace descriptor dictonary");
    const PDFParser::CPDFSyntax* profile =
        document.Objects().Find(profileNumber, profileGeneration);
    if (!profile || !PDFParser::IsStreamObject(*profile))
        throw CFormatFault("ICCBased: the profile is not a stream");
    long long components = 0;
    // ICC profiles in PDF have 1, 3 or 4 components; a value such as 2 is treated like a missing
    // one.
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

// ---- Indexed ----

void Indexed::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::Indexed::Parse()");
    const Pos base = Item(*this, 1, "Indexed: no base");
    const Pos hival = Item(*this, 2, "Indexed: no hival");
    const Pos lookup = Item(*this, 3, "Indexed: no lookup");
    CValueAt baseValue = ResolveValue(*this, base, document);
    // A base given as a plain name, such as /DeviceRGB, skips this block and leaves baseType
    // unchanged; only an array base has a family to look up.
    if (baseValue.type == PDFParser::kElementArray) {
        std::unique_ptr<CArray> array = PDFParser::ValueArray(baseValue);
        const std::vector<Pos> items = PDFParser::ArrayItems(*array);
        if (!items.empty())
            baseType = FamilyType(PDFParser::ValueName(ResolveValue(*array, items[0], document)));
    }
    long long high = 0;
    // The value is the highest index, not the count, so 255 stands for 256 entries. The range is
    // checked before the narrowing to int.
    if (!PDFParser::ValueInteger(ResolveValue(*this, hival, document), &high) || high < 0 ||
        high > 255)
        throw CFormatFault("Indexed: hival out of range");
    highValue = static_cast<int>(high);
    CValueAt table = ResolveValue(*this, lookup, document);
    if (table.type == PDFParser::kElementString) {
        const Pos end = PDFParser::ElementEnd(*table.holder, table.position);
        // The raw text is copied with its delimiters, since the first character decides below how
        // it is decoded.
        std::string text(table.holder->Text() + table.position,
                         static_cast<size_t>(end - table.position));
        if (document.IsEncrypted()) {
            std::string decrypted;
            std::string referenceText;
            std::unique_ptr<PDFParser::CReference> reference;
            // PDF string decryption can depend on the number of the indirect object that holds the
            // string. That is the table's own object if it has a number, else the object holding
            // this colour space; object 12 generation 0 becomes "12 0 R". With neither known, a
            // null reference is passed.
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
            // If this returns false, the text stays as it stands in the file and is decoded in
            // that form.
            if (document.CopyBracketed(*table.holder, table.position, hex ? '<' : '(',
                                       hex ? '>' : ')', decrypted, reference.get()))
                text = decrypted;
        }
        // Tested again because decryption may have replaced the text.
        if (text[0] == '<') {
            // The range leaves out both angle brackets: for <00FF> only 00FF is decoded, giving
            // two bytes.
            lookupBytes =
                PDFParser::DecodeHexDigits(text.data() + 1, text.data() + text.size() - 1);
        } else {
            PDFParser::ScanLiteralString(text.data(), 0, static_cast<Pos>(text.size()),
                                         &lookupBytes);
        }
    } else if (table.number >= 0 && table.position == 0 &&
               PDFParser::IsStreamObject(*table.holder)) {
        // A stream lookup is recorded only by its object numbers; its data is not read here, and
        // lookupBytes is not filled.
        lookupNumber = table.number;
        lookupGeneration = table.generation;
    } else {
        throw CFormatFault("Indexed: the lookup is neither a string nor a stream");
    }
    LogInfo("F: PDFColorSpace::Indexed::Parse()");
}

// ---- Separation ----

void Separation::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::Separation::Parse()");
    CValueAt name = ResolveValue(*this, Item(*this, 1, "Separation: no colorant"), document);
    colorant = PDFParser::ValueName(name);
    if (colorant.empty()) throw CFormatFault("Separation: no colorant name");
    // The results are dropped on purpose: these calls only make sure that elements 2 and 3 exist,
    // without looking at what they contain.
    Item(*this, 2, "Separation: no alternate");
    Item(*this, 3, "Separation: no tint transform");
    LogInfo("F: PDFColorSpace::Separation::Parse()");
}

// ---- DeviceN ----

void DeviceN::Parse(CPDFDocument& document) {
    LogInfo("S: PDFColorSpace::DeviceN::Parse()");
    CValueAt names = ResolveValue(*this, Item(*this, 1, "DeviceN: no names"), document);
    std::unique_ptr<CArray> array = PDFParser::ValueArray(names);
    if (!array) throw CFormatFault("DeviceN: the names are not an array");
    for (Pos item : PDFParser::ArrayItems(*array)) {
        std::string name = PDFParser::ValueName(ResolveValue(*array, item, document));
        // Unlike Numbers, a bad element is not skipped: colorants are matched to components by
        // position, so dropping one would shift those after it.
        if (name.empty()) throw CFormatFault("DeviceN: a colorant is not a name");
        colorants.push_back(std::move(name));
    }
    if (colorants.empty()) throw CFormatFault("DeviceN: no colorants");
    Item(*this, 2, "DeviceN: no alternate");
    Item(*this, 3, "DeviceN: no tint transform");
    LogInfo("F: PDFColorSpace::DeviceN::Parse()");
}

} // namespace PDFColorSpace

namespace PDFParser {

// Callers must handle both a null result and a CFormatFault, which passes through from Parse; the
// half-filled object is then destroyed by its unique_ptr.
std::unique_ptr<PDFColorSpace::Base> ParseColorSpaceProperties(const CArray& array,
                                                               CPDFDocument& document) {
    if (!array.Text() || array.GetLength() == 0) {
        LogError("ColorSpaceArray==NULL || ColorSpaceArray->GetData()==NULL in "
                 "PDFParser::ResourceDictionary::ParseColorSpaceProperties()");
        return nullptr;
    }
    const std::vector<Pos> items = ArrayItems(array);
    // An array without elements gives null with no log line of its own.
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
    // The order matters: ReadItems finds positions in the text that AppendItems supplies, and
    // Parse would throw on its first Item call if the list were still empty.
    space->SetDocument(&document);
    space->AppendItems(array);
    space->ReadItems();
    space->Parse(document);
    return space;
}

} // namespace PDFParser
