// The flat description of one font dictionary: its type, base font, character range, widths,
// encoding, the values of its font descriptor and its embedded font programs. The output side
// builds its font objects from it.
#pragma once

#include <memory>
#include <string>

#include "syntax/objects.h"
#include "syntax/stream.h"
#include "syntax/syntax.h"
#include "syntax/types.h"

namespace PDFParser {

// A font is a record that looks like a dictionary element (type 5) but holds no text of its
// own. The fields are filled by CResourceDictionary::ParsefontProperties and read by the font
// rebuilding.
class CPDFFont : public CPDFSyntax {
public:
    // A descriptor number the font did not give.
    static constexpr double kNotGiven = 1000000000.0;
    // The longest encoding name kept (characters, without the slash).
    static constexpr size_t kMaxEncodingName = 511;

    CPDFFont();
    ~CPDFFont() override;

    // Sets standardFontIndex from baseFont: the first of the fourteen standard names that is
    // a prefix of it (longer names are tried before their prefixes), Helvetica otherwise.
    void FindStandardFontIndex();
    // Reads the values of fontDescriptor: the numbers, FontBBox, the font programs for the
    // font's type and CharSet. Nothing happens without a descriptor. The CharSet string is
    // decrypted as a string of object (holderNumber, holderGeneration) when the document is
    // encrypted; a negative holderNumber means the holder is unknown and CharSet stays empty
    // in an encrypted document.
    void ParseDescriptorValues(CPDFDocument* document, int holderNumber, int holderGeneration);
    // Reads Length1, Length2 and Length3 of a font-program stream dictionary.
    void ReadFontFileLengths(const CDictionary& streamDictionary);

    int objectNumber = -1;         // the font dictionary's object number (set by the caller)
    std::string encodingName;      // /Encoding name without its slash, at most 511 characters
    int encodingObjectNumber = -1; // set when /Encoding is an indirect reference
    int encodingGeneration = -1;
    const CPDFSyntax* encodingObject = nullptr; // resolved by the caller; not owned
    int fontType = kFontUnknown;
    bool standard = true; // to be rebuilt as one of the fourteen standard fonts
    std::string baseFont; // /BaseFont without its slash
    int firstChar = -1;
    int lastChar = -1;
    std::unique_ptr<CArray> widths;
    std::unique_ptr<CDictionary> fontDescriptor;
    int standardFontIndex = kHelvetica;
    // Descriptor values. The defaults of ItalicAngle, Ascent, Descent, CapHeight and StemV
    // stand whether or not the descriptor gave them; kNotGiven marks the others.
    int flags = -1;
    int fontBBox[4] = {-1, -1, -1, -1}; // left, bottom, right, top
    double italicAngle = -15.0;
    double ascent = 0.0;
    double descent = 0.0;
    double leading = kNotGiven;
    double capHeight = 150.0;
    double xHeight = kNotGiven;
    double stemV = 100.0;
    double stemH = kNotGiven;
    double avgWidth = kNotGiven;
    double maxWidth = kNotGiven;
    double missingWidth = kNotGiven;
    std::unique_ptr<CStream> fontFile;  // /FontFile (Type 1 program)
    std::unique_ptr<CStream> fontFile2; // /FontFile2 (TrueType program)
    std::unique_ptr<CStream> fontFile3; // /FontFile3 (compact program)
    int fontFile3Subtype = 0;           // always 0: every FontFile3 program is written as Type1C
    std::string charSet; // /CharSet as written (escapes kept), decrypted when encrypted
    int length1 = 0;
    int length2 = 0;
    int length3 = 0;
};

} // namespace PDFParser
