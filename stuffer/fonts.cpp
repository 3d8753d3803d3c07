/*
 * Writes the font objects of the output document: font programs, descriptors, encodings, and
 * simple, CID, Type 3 and composite fonts. Each GetPDF puts its pairs into the memory block
 * straight from the fields as they stand at that moment, so the fields must be complete before
 * writing, and ReleaseBody, which drops them, belongs after it. Simple and CID fonts share
 * WriteFontPairs, while Type 3 and composite fonts lay out their own dictionaries. A font passes
 * its base name and character set on to its descriptor, which in turn fills the font program and
 * picks the key it is written under.
 */
#include "stuffer/fonts.h"

#include "Common/logger/logger.h"

namespace PDFStuffer {

namespace {

// An unknown type code does not stop the writing; the font goes out with the subtype BADFont.
const char* SubtypeName(int type) {
    for (const FontSubtypeName& subtype : kFontSubtypeNames)
        if (subtype.type == type) return subtype.name;
    return "BADFont";
}

// Like the three helpers below, this wraps the value in a temporary object that lives only for the
// call, so the pair goes to the block without becoming an entry of the dictionary.
void WriteName(const CPDFDictionary& dictionary, CPDFMemBlock& block, const char* key,
               const std::string& name) {
    CPDFName value(name);
    dictionary.WritePair(block, key, &value);
}

void WriteInteger(const CPDFDictionary& dictionary, CPDFMemBlock& block, const char* key,
                  int32_t number) {
    CPDFNumber value;
    value.SetInteger(number);
    dictionary.WritePair(block, key, &value);
}

void WriteReal(const CPDFDictionary& dictionary, CPDFMemBlock& block, const char* key,
               double number) {
    CPDFNumber value;
    value.SetReal(number);
    dictionary.WritePair(block, key, &value);
}

void WriteRect(const CPDFDictionary& dictionary, CPDFMemBlock& block, const char* key,
               const int box[4]) {
    CPDFRect value(box[0], box[1], box[2], box[3]);
    dictionary.WritePair(block, key, &value);
}

} // namespace

// The index just past the table stands for Arial; other indices outside it, negative ones
// included, give Helvetica.
const char* StandardFontName(int index) {
    if (index >= 0 && index < kStandardFontCount) return kStandardFontNames[index];
    return index == kStandardFontCount ? "Arial" : "Helvetica";
}

// ---------------------------------------------------------------------------------------------
// Base

void CPDFFontBase::AddPending(std::unique_ptr<CPDFObject> object) {
    // Takes ownership of the object; a null one is dropped, so no empty pointer enters pending_
    // from here.
    if (object) pending_.push_back(std::move(object));
}

void CPDFFontBase::WriteToUnicode(CPDFMemBlock& block) const {
    if (toUnicode) WritePair(block, "ToUnicode", toUnicode);
}

// ---------------------------------------------------------------------------------------------
// Font programs

CPDFFontProgram::CPDFFontProgram() {
    // Going through SetProgram gives even a font program that is never filled its compression mode
    // and a length of 0.
    SetProgram(nullptr, 0);
}

bool CPDFFontProgram::SetProgram(const void* bytes, size_t length, const void* packed,
                                 size_t packedLength, bool packedChecked) {
    SetCompressionWithoutFilter();
    // Null bytes count as an empty program whatever length says; programLength_ below follows the
    // same rule.
    SetData(bytes, bytes ? length : 0);
    if (Data().Failed()) {
        LogError("CPDFFontProgram: the font program cannot be held, it is left empty");
        // The failed data is replaced by an empty program so that the stream can still be written.
        // The packed form is not offered on this path, as it would stand for bytes the stream does
        // not hold.
        SetData(nullptr, 0);
        programLength_ = 0;
        return false;
    }
    programLength_ = bytes ? length : 0;
    // Offered last, because the packed bytes stand for the data set above and can only be matched
    // with it once it is in place.
    OfferPacked(packed, packedLength, packedChecked);
    return true;
}

void CPDFFontProgram::WriteExtraPairs(CPDFMemBlock& block) const {
    const CPDFDictionary& d = Dictionary();
    if (subtypeCode == kType1C) WriteName(d, block, "Subtype", "Type1C");
    if (subtypeCode == kCIDFontType0C) WriteName(d, block, "Subtype", "CIDFontType0C");
    if (subtypeCode == kOpenType) WriteName(d, block, "Subtype", "OpenType");
    // A length of -1 means not given, while 0 is written. After SetFontFile2 only Length1 can
    // appear, after SetFontFile3 none of the three.
    if (length1 != -1) WriteInteger(d, block, "Length1", length1);
    if (length2 != -1) WriteInteger(d, block, "Length2", length2);
    if (length3 != -1) WriteInteger(d, block, "Length3", length3);
    // SetProgram selects compression without a filter entry, so the Filter name has to be written
    // here.
    WriteName(d, block, "Filter", "FlateDecode");
}

// ---------------------------------------------------------------------------------------------
// Descriptor

CPDFFontDescriptor::CPDFFontDescriptor() {
    AddName("Type", "FontDescriptor");
}

// A null text still creates an empty string, and GetPDF then writes a CharSet entry; the entry is
// left out only while this has not been called.
void CPDFFontDescriptor::SetCharSet(const char* text) {
    charSet_ = std::make_unique<CPDFString>(text ? text : "");
}

void CPDFFontDescriptor::SetFontFile(const void* bytes, size_t length, int length1, int length2,
                                     int length3, const void* packed, size_t packedLength,
                                     bool packedChecked) {
    // The kind is recorded even without a program; GetPDF then knows the key but has nothing to
    // write under it.
    kind_ = kFontFile;
    if (!program) return;
    program->SetProgram(bytes, length, packed, packedLength, packedChecked);
    program->length1 = length1;
    program->length2 = length2;
    program->length3 = length3;
    program->subtypeCode = CPDFFontProgram::kNoSubtype;
}

void CPDFFontDescriptor::SetFontFile2(const void* bytes, size_t length, int length1,
                                      const void* packed, size_t packedLength, bool packedChecked) {
    kind_ = kFontFile2;
    if (!program) return;
    program->SetProgram(bytes, length, packed, packedLength, packedChecked);
    program->length1 = length1;
    // Resets what an earlier SetFontFile may have left: Length2 and Length3 describe the parts of
    // a Type 1 program and do not belong to a TrueType one.
    program->length2 = -1;
    program->length3 = -1;
    program->subtypeCode = CPDFFontProgram::kNoSubtype;
}

void CPDFFontDescriptor::SetFontFile3(const void* bytes, size_t length, int subtypeCode,
                                      const void* packed, size_t packedLength, bool packedChecked) {
    kind_ = kFontFile3;
    if (!program) return;
    program->SetProgram(bytes, length, packed, packedLength, packedChecked);
    // The format of a FontFile3 program is told by its Subtype, not by lengths, so all three are
    // cleared.
    program->length1 = -1;
    program->length2 = -1;
    program->length3 = -1;
    program->subtypeCode = subtypeCode;
}

// The pairs go out in a fixed order. Flags, FontBBox, ItalicAngle, Ascent, Descent, CapHeight and
// StemV are written whatever they hold; the other metrics are skipped while they equal kNotGiven.
void CPDFFontDescriptor::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    WriteName(*this, block, "FontName", fontName);
    WriteInteger(*this, block, "Flags", flags);
    WriteRect(*this, block, "FontBBox", fontBBox);
    WriteReal(*this, block, "ItalicAngle", italicAngle);
    WriteReal(*this, block, "Ascent", ascent);
    WriteReal(*this, block, "Descent", descent);
    if (leading != kNotGiven) WriteReal(*this, block, "Leading", leading);
    WriteReal(*this, block, "CapHeight", capHeight);
    if (xHeight != kNotGiven) WriteReal(*this, block, "XHeight", xHeight);
    WriteReal(*this, block, "StemV", stemV);
    const struct {
        const char* key;
        double value;
    } optional[] = {{"StemH", stemH},
                    {"AvgWidth", avgWidth},
                    {"MaxWidth", maxWidth},
                    {"MissingWidth", missingWidth}};
    for (const auto& entry : optional) {
        if (entry.value != kNotGiven) WriteReal(*this, block, entry.key, entry.value);
    }
    const char* programKey = kind_ == kFontFile    ? "FontFile"
                             : kind_ == kFontFile3 ? "FontFile3"
                             : kind_ == kFontFile2 ? "FontFile2"
                                                   : nullptr;
    // An unknown kind is only logged, and the descriptor is completed without a font program. A
    // missing program with a known kind is passed over silently.
    if (programKey == nullptr) {
        LogInfoF("WOW! unknown FontFile.Type %i", kind_);
    } else if (program) {
        WritePair(block, programKey, program);
    }
    if (charSet_) WritePair(block, "CharSet", charSet_.get());
    EndDictionary(block);
}

void CPDFFontDescriptor::ReleaseBody() {
    CPDFDictionary::ReleaseBody();
    charSet_.reset();
    // Swapping with a temporary gives the string's memory back, which clear() need not do.
    std::string().swap(fontName);
}

// ---------------------------------------------------------------------------------------------
// Encoding

void CPDFFontEncoding::GetPDF(CPDFMemBlock& block) const {
    // An indirect object needs some value as its body, so an encoding without text is written as
    // null. WriteFontPairs asks HasText first, which keeps simple fonts from pointing at such an
    // object.
    if (text_.empty()) {
        block.AddText("null");
    } else {
        block.AddText(text_);
    }
    block.AddText("\r\n");
}

// ---------------------------------------------------------------------------------------------
// Simple fonts

CPDFFont::CPDFFont() {
    AddName("Type", "Font");
}

void CPDFFont::SetBaseFont(const char* name) {
    baseFont_ = name ? name : "";
    // FontName in the descriptor has to agree with BaseFont. A descriptor attached after this call
    // does not receive the name, so attach it first.
    if (descriptor) descriptor->SetFontName(baseFont_.c_str());
}

void CPDFFont::SetCharSet(const char* text) {
    // The text is kept only in the descriptor; without one it is lost.
    if (descriptor) descriptor->SetCharSet(text);
}

// Type, base name and descriptor are parameters, not read from the fields, so that
// CPDFStandardFont can pass its own values and CID fonts can add their entries around the shared
// ones.
void CPDFFont::WriteFontPairs(CPDFMemBlock& block, int type, const std::string& baseFont,
                              const CPDFFontDescriptor* fontDescriptor) const {
    WriteName(*this, block, "Subtype", SubtypeName(type));
    if (!resourceName_.empty()) WriteName(*this, block, "Name", resourceName_);
    if (type == kFontType1 || type == kFontMMType1 || type == kFontTrueType ||
        type == kFontCIDFontType0 || type == kFontCIDFontType2)
        WriteName(*this, block, "BaseFont", baseFont);
    // The two bounds are written together or not at all: firstChar 32 with lastChar -1 gives
    // neither.
    if (firstChar != -1 && lastChar != -1) {
        WriteInteger(*this, block, "FirstChar", firstChar);
        WriteInteger(*this, block, "LastChar", lastChar);
    }
    if (widths) {
        // Sets only the layout, one line for all widths. It changes the array although this method
        // is const, since the constness does not reach through the pointer.
        widths->SetNewLineSeparated(false);
        WritePair(block, "Widths", widths.get());
    }
    if (fontDescriptor) WritePair(block, "FontDescriptor", fontDescriptor);
    // A predefined encoding name wins over an encoding object, so at most one Encoding entry is
    // written here.
    if (!encodingName.empty()) {
        WriteName(*this, block, "Encoding", encodingName);
    } else if (encodingObject && encodingObject->HasText()) {
        WritePair(block, "Encoding", encodingObject);
    }
    WriteToUnicode(block);
}

void CPDFFont::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    WriteFontPairs(block, fontType, baseFont_, descriptor);
    EndDictionary(block);
}

void CPDFFont::ReleaseBody() {
    CPDFFontBase::ReleaseBody();
    // A later GetPDF would leave Widths out without any error, so this must follow the last write.
    widths.reset();
}

void CPDFStandardFont::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    // The base name comes from standardIndex, not baseFont_, and the null descriptor keeps
    // FontDescriptor out even when one is attached.
    WriteFontPairs(block, kFontType1, StandardFontName(standardIndex), nullptr);
    EndDictionary(block);
}

CPDFFontTypeCID::CPDFFontTypeCID() {
    // Only a starting value: GetPDF writes the subtype from fontType, so a font with CFF outlines
    // has to be set to kFontCIDFontType0.
    fontType = kFontCIDFontType2;
}

void CPDFFontTypeCID::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    // Built anew for each write, so changes to registry, ordering or supplement count until then.
    CPDFDictionary systemInfo;
    systemInfo.AddItem("Registry", std::make_unique<CPDFString>(registry));
    systemInfo.AddItem("Ordering", std::make_unique<CPDFString>(ordering));
    systemInfo.AddInteger("Supplement", supplement);
    WritePair(block, "CIDSystemInfo", &systemInfo);
    // A width of -1.0 means not given. The cast cuts the fraction off: 500.7 is written as 500.
    if (defaultWidth != -1.0) WriteInteger(*this, block, "DW", static_cast<int32_t>(defaultWidth));
    if (cidWidths) WritePair(block, "W", cidWidths.get());
    WriteFontPairs(block, fontType, baseFont_, descriptor);
    // An explicit map object goes before a named one such as Identity; with neither, the entry is
    // left out.
    if (cidToGidMap) {
        WritePair(block, "CIDToGIDMap", cidToGidMap);
    } else if (!cidToGidMapName.empty()) {
        WriteName(*this, block, "CIDToGIDMap", cidToGidMapName);
    }
    EndDictionary(block);
}

void CPDFFontTypeCID::ReleaseBody() {
    CPDFFont::ReleaseBody();
    cidWidths.reset();
}

// ---------------------------------------------------------------------------------------------
// Type 3 fonts

CPDFFontType3::CPDFFontType3() {
    resources = std::make_unique<CPDFDictionary>();
    // The array [/PDF /ImageB], one name a line, as CPDFArray writes it.
    resources->AddLiteral("ProcSet", "[/PDF\r\n/ImageB\r\n]\r\n");
}

void CPDFFontType3::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteName(*this, block, "Type", "Font");
    WriteName(*this, block, "Subtype", "Type3");
    WriteName(*this, block, "Name", fontName);
    WriteRect(*this, block, "FontBBox", fontBBox);
    WritePair(block, "FontMatrix", &fontMatrix);
    // A separate charProcsObject takes precedence over the dictionary the font owns.
    WritePair(block, "CharProcs", charProcsObject ? charProcsObject : charProcs.get());
    if (encoding) WritePair(block, "Encoding", encoding);
    WriteInteger(*this, block, "FirstChar", firstChar);
    WriteInteger(*this, block, "LastChar", lastChar);
    WritePair(block, "Widths", &widths);
    if (resources) WritePair(block, "Resources", resources.get());
    WriteToUnicode(block);
    // The added pairs come last here, unlike in CPDFFont. Type is written by hand above, so adding
    // a Type entry to this dictionary would put the key in twice.
    WriteOwnPairs(block);
    EndDictionary(block);
}

void CPDFFontType3::ReleaseBody() {
    CPDFFontBase::ReleaseBody();
    // These two arrays are members by value and can only be emptied, whereas the owned objects
    // below are deleted.
    fontMatrix.ReleaseBody();
    widths.ReleaseBody();
    charProcs.reset();
    // Deletes the glyph streams together with the vector's storage, so they must have been written
    // and nothing may use pointers to them any more.
    std::vector<std::unique_ptr<CPDFStream>>().swap(glyphProcedures);
    differences.reset();
    resources.reset();
}

// ---------------------------------------------------------------------------------------------
// Composite fonts

CPDFFontType0::CPDFFontType0(const char* name) {
    SetResourceName(name);
}

void CPDFFontType0::AddDescendant(std::unique_ptr<CPDFFontTypeCID> font) {
    if (!font) return;
    // The plain pointer is taken before the move, which leaves font null. One list serves the
    // writing, the other keeps the fonts alive.
    descendants_.push_back(font.get());
    ownedDescendants_.push_back(std::move(font));
}

void CPDFFontType0::GetPDF(CPDFMemBlock& block) const {
    // DescendantFonts is a required entry, so there is nothing valid to write without one.
    // Checking before BeginDictionary means the exception leaves no half-written dictionary in the
    // block.
    if (descendants_.empty()) {
        LogError("CPDFFontType0::GetPDF: a composite font without a descendant font");
        throw CSerializeError("composite font without descendants");
    }
    BeginDictionary(block);
    WriteName(*this, block, "Type", "Font");
    WriteName(*this, block, "Subtype", "Type0");
    WriteName(*this, block, "BaseFont", baseFont);
    if (!encodingName.empty()) {
        WriteName(*this, block, "Encoding", encodingName);
    } else if (encodingObject) {
        WritePair(block, "Encoding", encodingObject);
    }
    CPDFArray descendants;
    for (CPDFFontTypeCID* font : descendants_)
        descendants.AppendItem(font); // registered: written as references
    WritePair(block, "DescendantFonts", &descendants);
    WriteToUnicode(block);
    WriteOwnPairs(block);
    EndDictionary(block);
}

} // namespace PDFStuffer
