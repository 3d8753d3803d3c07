// The font objects of the output document: simple fonts, the standard fonts, Type 3 fonts,
// composite fonts with their descendant CID fonts, font descriptors with their embedded font
// programs, and encodings.
//
// Each font writes its entries as it is written, after the ones it already holds, in a fixed
// order. Objects that belong to a font but are not the font itself (descriptor, program,
// encoding, glyph procedures, maps) are separate indirect objects; a font that is built before
// it is known to be usable keeps them as pending objects, and the output document registers
// them together with the font (CPDFFile::AddType3Font, AddType0Font), so that a conversion that
// fails uses no object numbers at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stuffer/pdfobject.h"
#include "syntax/types.h"

namespace PDFStuffer {

// The font-table key of a font that has no font object in the source (a resource name the
// resources do not define): such a replacement is shared by the name alone.
constexpr int32_t kNoSourceFont = INT32_MIN;

// The longest encoding, base-font and Type 3 name kept (characters).
constexpr size_t kMaxFontText = 511;

// The base font of a standard-font index: 0 to 13 the fourteen standard fonts, 14 Arial,
// anything else Helvetica.
const char* StandardFontName(int index);

class CPDFFontBase : public CPDFDictionary {
public:
    // The name under which pages refer to the font (without slash).
    virtual const std::string& GetName() const { return resourceName_; }
    void SetResourceName(const char* name) { resourceName_ = name ? name : ""; }

    // The ToUnicode map (registered separately, or pending with the font), may be null.
    const CPDFObject* toUnicode = nullptr;

    // Objects registered right after the font, in this order, when the output document
    // registers it through AddType3Font or AddType0Font.
    void AddPending(std::unique_ptr<CPDFObject> object);
    std::vector<std::unique_ptr<CPDFObject>>& Pending() { return pending_; }

protected:
    // ToUnicode / reference, when there is a map.
    void WriteToUnicode(CPDFMemBlock& block) const;

    std::string resourceName_;
    std::vector<std::unique_ptr<CPDFObject>> pending_;
};

// An embedded font program: its bytes are compressed once, when the stream is packed (see
// CPDFStream::Pack; the source's compressed bytes are written instead when they decode to the
// program), and written with Subtype (for FontFile3), Length1 to Length3 (those that are not
// -1) and Filter FlateDecode.
class CPDFFontProgram : public CPDFStream {
public:
    enum Subtype : int { kType1C = 0, kCIDFontType0C = 1, kNoSubtype = 2, kOpenType = 3 };

    CPDFFontProgram(); // empty program
    bool GivesWayWhenWritten() const override { return true; }
    // Replaces the program, with the source's compressed form of it when there is one (see
    // CPDFStream::OfferPacked, as `packedChecked`: viewed, not copied); false (logged, empty
    // program) when it cannot be held.
    bool SetProgram(const void* bytes, size_t length, const void* packed = nullptr,
                    size_t packedLength = 0, bool packedChecked = false);
    size_t ProgramLength() const { return programLength_; }

    int subtypeCode = kNoSubtype;
    int length1 = -1;
    int length2 = -1;
    int length3 = -1;

protected:
    void WriteExtraPairs(CPDFMemBlock& block) const override;

private:
    size_t programLength_ = 0;
};

class CPDFFontDescriptor : public CPDFDictionary {
public:
    // An optional number that is not written.
    static constexpr double kNotGiven = 1000000000.0;
    enum ProgramKind : int { kNoProgram = -1, kFontFile = 1, kFontFile3 = 2, kFontFile2 = 5 };

    CPDFFontDescriptor(); // Type / FontDescriptor
    bool GivesWayWhenWritten() const override { return true; }

    void SetFontName(const char* name) { fontName = name ? name : ""; }
    void SetCharSet(const char* text);
    // The program setters fill the program stream (when there is one) and set the kind.
    // `packed`: the source's compressed form of the program, or null; `packedChecked`: known to
    // inflate to exactly the program (CPDFStream::OfferPacked).
    void SetFontFile(const void* bytes, size_t length, int length1, int length2, int length3,
                     const void* packed = nullptr, size_t packedLength = 0,
                     bool packedChecked = false);
    void SetFontFile2(const void* bytes, size_t length, int length1, const void* packed = nullptr,
                      size_t packedLength = 0, bool packedChecked = false);
    void SetFontFile3(const void* bytes, size_t length, int subtypeCode,
                      const void* packed = nullptr, size_t packedLength = 0,
                      bool packedChecked = false);
    int ProgramKind() const { return kind_; }

    // FontName, Flags, FontBBox, ItalicAngle, Ascent, Descent, Leading, CapHeight, XHeight,
    // StemV, StemH, AvgWidth, MaxWidth, MissingWidth, the program entry, CharSet.
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;

    int fontBBox[4] = {0, 0, 0, 0};
    double ascent = 0.0;
    double descent = 0.0;
    double leading = kNotGiven;
    std::string fontName;
    int flags = 0;
    double italicAngle = -15.0;
    double capHeight = 150.0;
    double xHeight = kNotGiven;
    double stemV = 100.0;
    double stemH = kNotGiven;
    double avgWidth = kNotGiven;
    double maxWidth = kNotGiven;
    double missingWidth = kNotGiven;
    // The program stream (registered after the descriptor, or pending with its font).
    CPDFFontProgram* program = nullptr;

private:
    std::unique_ptr<CPDFString> charSet_;
    int kind_ = kNoProgram;
};

// An encoding written as the dictionary text it holds.
class CPDFFontEncoding : public CPDFDictionary {
public:
    void SetText(std::string text) { text_ = std::move(text); }
    const std::string& Text() const { return text_; }
    bool HasText() const { return !text_.empty(); }
    // The held text as the object's body (null when it holds none).
    void GetPDF(CPDFMemBlock& block) const override;

private:
    std::string text_;
};

// A simple font (Type1, MMType1, TrueType) and the base of the standard and the CID fonts.
class CPDFFont : public CPDFFontBase {
public:
    CPDFFont(); // Type / Font

    // Also the descriptor's FontName.
    void SetBaseFont(const char* name);
    const std::string& BaseFont() const { return baseFont_; }
    // Through to the descriptor; nothing without one.
    void SetCharSet(const char* text);

    // Subtype, Name, BaseFont, FirstChar and LastChar, Widths, FontDescriptor, Encoding,
    // ToUnicode.
    void GetPDF(CPDFMemBlock& block) const override;
    // A written font keeps what lookups and references need only: its names and its number.
    void ReleaseBody() override;

    int fontType = kFontType1;
    int firstChar = -1;
    int lastChar = -1;
    std::unique_ptr<CPDFArray> widths;
    CPDFFontDescriptor* descriptor = nullptr;   // registered separately
    std::string encodingName;                   // a predefined encoding, without slash
    CPDFFontEncoding* encodingObject = nullptr; // registered separately

protected:
    // The entries of a simple font from Subtype on, for a font of this type and base font.
    void WriteFontPairs(CPDFMemBlock& block, int type, const std::string& baseFont,
                        const CPDFFontDescriptor* fontDescriptor) const;

    std::string baseFont_;
};

// One of the fourteen standard fonts (or Arial): never embedded, no descriptor.
class CPDFStandardFont : public CPDFFont {
public:
    explicit CPDFStandardFont(int index = kHelvetica) : standardIndex(index) {}
    void GetPDF(CPDFMemBlock& block) const override;

    int standardIndex;
};

// A descendant of a composite font.
class CPDFFontTypeCID : public CPDFFont {
public:
    CPDFFontTypeCID(); // CIDFontType2, no resource name
    bool GivesWayWhenWritten() const override { return true; }

    // CIDSystemInfo, DW, W, then the entries of a simple font (without Name and Encoding),
    // CIDToGIDMap.
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;

    std::string registry = "Adobe";
    std::string ordering = "Identity";
    int supplement = 0;
    double defaultWidth = -1.0;
    std::unique_ptr<CPDFArray> cidWidths;
    // CIDToGIDMap: a registered (or pending) stream, else the name when not empty.
    const CPDFObject* cidToGidMap = nullptr;
    std::string cidToGidMapName;
};

class CPDFFontType3 : public CPDFFontBase {
public:
    CPDFFontType3();

    // Type, Subtype, Name, FontBBox, FontMatrix, CharProcs, Encoding, FirstChar, LastChar,
    // Widths, Resources, ToUnicode.
    void GetPDF(CPDFMemBlock& block) const override;
    void ReleaseBody() override;

    int32_t sourceObjectNumber = -1;
    std::string fontName; // the /Name written
    int fontBBox[4] = {0, 0, 0, 0};
    CPDFArray fontMatrix{false};
    // Built by the conversion, registered by AddType3Font.
    std::unique_ptr<CPDFDictionary> charProcs;
    std::vector<std::unique_ptr<CPDFStream>> glyphProcedures;
    std::unique_ptr<CPDFArray> differences;
    // Set by AddType3Font.
    const CPDFObject* charProcsObject = nullptr;
    const CPDFObject* encoding = nullptr;
    int firstChar = 0;
    int lastChar = 0;
    CPDFArray widths{false};
    std::unique_ptr<CPDFDictionary> resources; // ProcSet [/PDF /ImageB]
};

class CPDFFontType0 : public CPDFFontBase {
public:
    explicit CPDFFontType0(const char* name); // the resource name

    // Appends a descendant; the font keeps it until the output document registers both.
    void AddDescendant(std::unique_ptr<CPDFFontTypeCID> font);
    const std::vector<CPDFFontTypeCID*>& Descendants() const { return descendants_; }
    std::vector<std::unique_ptr<CPDFFontTypeCID>>& PendingDescendants() {
        return ownedDescendants_;
    }

    // Type, Subtype, BaseFont, Encoding, DescendantFonts, ToUnicode. A font without
    // descendants fails to write (a composite font needs its CID font).
    void GetPDF(CPDFMemBlock& block) const override;

    int32_t sourceObjectNumber = -1;
    std::string baseFont;
    std::string encodingName;
    const CPDFObject* encodingObject = nullptr; // an embedded CMap (registered or pending)

private:
    std::vector<CPDFFontTypeCID*> descendants_;
    std::vector<std::unique_ptr<CPDFFontTypeCID>> ownedDescendants_;
};

} // namespace PDFStuffer
