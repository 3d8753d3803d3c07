#include "resources/pdffont.h"

#include "resources/valueread.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

// The number written at the position: [+-] digits [. digits] or [+-] . digits. False when
// there is none.
bool ReadNumber(const CPDFSyntax& element, Pos position, double* out) {
    Pos p = position;
    const Pos length = static_cast<Pos>(element.GetLength());
    bool negative = false;
    if (element.At(p) == '+' || element.At(p) == '-') negative = element.At(p++) == '-';
    double value = 0.0;
    bool digits = false;
    for (; p < length && IsDigit(element.At(p)); ++p) {
        value = value * 10.0 + (element.At(p) - '0');
        digits = true;
    }
    if (element.At(p) == '.') {
        double scale = 0.1;
        for (++p; p < length && IsDigit(element.At(p)); ++p) {
            value += (element.At(p) - '0') * scale;
            scale /= 10.0;
            digits = true;
        }
    }
    if (!digits || !std::isfinite(value)) return false;
    *out = negative ? -value : value;
    return true;
}

// The string at the position of the descriptor as the body of a literal string: as written
// for a literal string of a plain document, decrypted and escaped again for an encrypted one.
// Empty when there is no readable string there.
std::string ReadCharSet(const CDictionary& descriptor, Pos position, CPDFDocument* document,
                        int holderNumber, int holderGeneration) {
    const unsigned char open = descriptor.At(position);
    const bool hex = open == '<' && descriptor.At(position + 1) != '<';
    if (open != '(' && !hex) {
        if (descriptor.GetElementType(position) == kElementReference)
            LogDebug("CharSet is given by reference; not read");
        return std::string();
    }
    if (document && document->IsEncrypted()) {
        if (holderNumber < 0) {
            LogDebug("CharSet of an object whose number is not known; not decrypted");
            return std::string();
        }
        const std::string referenceText =
            std::to_string(holderNumber) + " " + std::to_string(holderGeneration) + " R";
        CReference holder(referenceText.data(), referenceText.size());
        std::string copy;
        if (!document->CopyBracketed(descriptor, position, hex ? '<' : '(', hex ? '>' : ')', copy,
                                     &holder) ||
            copy.size() < 2)
            return std::string();
        const std::string body = copy.substr(1, copy.size() - 2);
        return EscapeLiteral(hex ? DecodeHexDigits(body.data(), body.data() + body.size()) : body);
    }
    const char* text = descriptor.Text();
    const Pos length = static_cast<Pos>(descriptor.GetLength());
    if (hex) {
        std::string bytes;
        if (ScanHexString(text, position, length, &bytes) < 0) return std::string();
        return EscapeLiteral(bytes);
    }
    const Pos end = ScanLiteralString(text, position, length);
    if (end < 0) return std::string();
    return std::string(text + position + 1, static_cast<size_t>(end - position - 2));
}

// The three parts of a Type 1 program: the clear text through "eexec" and the white space after
// it, the encrypted part, and the trailer of zeros before "cleartomark". False when the program
// has no "eexec".
bool Type1Parts(const char* data, size_t length, int* clear, int* encrypted, int* trailer) {
    if (!data || length == 0 || length > static_cast<size_t>(INT_MAX)) return false;
    const std::string program(data, length);
    const size_t eexec = program.find("eexec");
    if (eexec == std::string::npos) return false;
    size_t start = eexec + 5;
    while (start < length && (program[start] == '\r' || program[start] == '\n' ||
                              program[start] == ' ' || program[start] == '\t'))
        ++start;
    size_t end = length;
    const size_t mark = program.rfind("cleartomark");
    if (mark != std::string::npos && mark > start) {
        size_t t = mark;
        while (t > start && (program[t - 1] == '0' ||
                             CPDFSyntax::IsWhite(static_cast<unsigned char>(program[t - 1]))))
            --t;
        end = t;
    }
    *clear = static_cast<int>(start);
    *encrypted = static_cast<int>(end - start);
    *trailer = static_cast<int>(length - end);
    return true;
}

// A font program from the value at the position: the stream there (or that a reference there
// designates), decoded. Null when no data could be read from it.
std::unique_ptr<CStream> ReadProgram(const CDictionary& descriptor, Pos position,
                                     CPDFDocument* document, const char* key) {
    // A damaged program costs the program, not the rest of the descriptor.
    return ContainFaultValueThen(
        [&]() -> std::unique_ptr<CStream> {
            // Merged documents often embed the same program again: it is inflated once.
            CDecodedStreamCache::CTwinScope twins(document ? &document->DecodedStreams() : nullptr);
            auto stream = std::make_unique<CStream>();
            descriptor.FillStream(position, *stream, document);
            if (stream->DecodedLength() > 0) return stream;
            LogErrorF("Font program %s holds no data", key);
            return nullptr;
        },
        [&](const char*) {
            LogErrorF("T: exception in PDFParser::CPDFFont::ParseDescriptorValues() (%s)", key);
        });
}

} // namespace

CPDFFont::CPDFFont() {
    SetType(kElementDictionary);
}

CPDFFont::~CPDFFont() = default;

void CPDFFont::FindStandardFontIndex() {
    standardFontIndex = kHelvetica;
    if (baseFont.empty()) return;
    // The longest name the base font starts with: "Times-BoldItalic", not "Times-Bold".
    size_t longest = 0;
    for (int i = 0; i < kStandardFontCount; ++i) {
        const size_t length = std::strlen(kStandardFontNames[i]);
        if (length > longest && baseFont.compare(0, length, kStandardFontNames[i]) == 0) {
            standardFontIndex = i;
            longest = length;
        }
    }
}

void CPDFFont::ReadFontFileLengths(const CDictionary& streamDictionary) {
    int* const fields[] = {&length1, &length2, &length3};
    const char* const keys[] = {"Length1", "Length2", "Length3"};
    for (int i = 0; i < 3; ++i) {
        const Pos position = streamDictionary.ValuePos(keys[i]);
        if (position < 0) continue;
        // A reference would read as its object number; its number object is not kept, so the
        // length is taken from the program instead.
        if (streamDictionary.GetElementType(position) == kElementReference) continue;
        *fields[i] = streamDictionary.ReadInteger(position);
    }
}

void CPDFFont::ParseDescriptorValues(CPDFDocument* document, int holderNumber,
                                     int holderGeneration) {
    if (!fontDescriptor) return;
    const CDictionary& d = *fontDescriptor;

    struct CValue {
        const char* key;
        double* field;
    };
    double flagsValue = 0.0;
    const CValue values[] = {
        {"Flags", &flagsValue},  {"ItalicAngle", &italicAngle},
        {"Ascent", &ascent},     {"Descent", &descent},
        {"Leading", &leading},   {"CapHeight", &capHeight},
        {"XHeight", &xHeight},   {"StemV", &stemV},
        {"StemH", &stemH},       {"AvgWidth", &avgWidth},
        {"MaxWidth", &maxWidth}, {"MissingWidth", &missingWidth},
    };
    for (const CValue& v : values) {
        const Pos position = d.ValuePos(v.key);
        if (position < 0) continue;
        double number = 0.0;
        if (d.GetElementType(position) == kElementReference) {
            // The value is the number its object holds, not the reference's numbers.
            if (!document || !ValueNumber(ResolveValue(d, position, *document), &number)) continue;
        } else if (!ReadNumber(d, position, &number)) {
            continue;
        }
        if (v.field == &flagsValue) {
            flags = number >= INT_MAX   ? INT_MAX
                    : number <= INT_MIN ? INT_MIN
                                        : static_cast<int>(number);
        } else {
            *v.field = number;
        }
    }

    const Pos box = d.ValuePos("FontBBox");
    if (box >= 0) d.ReadRect(box, fontBBox, document);

    // Font programs by type. A Type 1 font may hold a TrueType program besides its own.
    const int t = fontType;
    if (t == kFontType1) {
        const Pos file3 = d.ValuePos("FontFile3");
        const Pos file = d.ValuePos("FontFile");
        if (file3 >= 0) {
            fontFile3 = ReadProgram(d, file3, document, "FontFile3");
        } else if (file >= 0) {
            fontFile = ReadProgram(d, file, document, "FontFile");
            if (fontFile) {
                std::unique_ptr<CDictionary> streamDictionary = d.ReadDictionary(file, document);
                if (streamDictionary) ReadFontFileLengths(*streamDictionary);
                int clear = 0, encrypted = 0, trailer = 0;
                const size_t total = fontFile->DecodedLength();
                if ((length1 <= 0 || length2 <= 0 ||
                     static_cast<size_t>(length1) + static_cast<size_t>(length2) > total) &&
                    Type1Parts(fontFile->DecodedData(), total, &clear, &encrypted, &trailer)) {
                    LogDebugF("Lengths of the program of font %s taken from the program",
                              baseFont.c_str());
                    length1 = clear;
                    length2 = encrypted;
                    length3 = trailer;
                }
            }
        } else {
            LogInfoF("Font program for font %s not found !", baseFont.c_str());
        }
    }
    if (t == kFontType1 || t == kFontTrueType || t == kFontCIDFontType0 || t == kFontCIDFontType2) {
        const Pos file2 = d.ValuePos("FontFile2");
        if (file2 >= 0) {
            fontFile2 = ReadProgram(d, file2, document, "FontFile2");
            // The lengths of a Type 1 program read above stay; they describe that program.
            if (fontFile2 && !fontFile) {
                std::unique_ptr<CDictionary> streamDictionary = d.ReadDictionary(file2, document);
                if (streamDictionary) ReadFontFileLengths(*streamDictionary);
                const size_t total = fontFile2->DecodedLength();
                if (length1 <= 0 || static_cast<size_t>(length1) > total)
                    length1 =
                        total > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(total);
            }
        }
    }

    const Pos charSetPosition = d.ValuePos("CharSet");
    if (charSetPosition >= 0)
        charSet = ReadCharSet(d, charSetPosition, document, holderNumber, holderGeneration);
}

} // namespace PDFParser
