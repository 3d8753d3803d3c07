/*
 * Reads a resource dictionary, keeps its Font and ColorSpace sub-dictionaries, and turns a font's
 * resource name into a flat font record. Reading fills the dictionary, gives it its offset and
 * document, and then parses it; the name lookups work on the two sub-dictionaries this leaves
 * behind. A font is followed from name to reference to object, and its record is then filled step
 * by step, with key searches to find values and fixed patterns to read them. Faults are contained
 * per sub-dictionary, per font and per descriptor, so damage shows as an empty slot or a partly
 * filled record. Names pass through the key escaping before a lookup, because the key search
 * treats its key as a pattern.
 */
#include "resources/resdict.h"

#include <cstring>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "regex/regex.h"
#include "resources/pdffont.h"
#include "resources/valueread.h"
#include "syntax/lexer.h"

namespace PDFParser {

namespace {

// The class after Font demands one more character that is no letter or digit, so /Type
// /FontDescriptor does not pass for a font.
CFixedPattern kTypeFont("\\Type[^a-zA-Z0-9]*\\/Font[^a-zA-Z0-9]");
// The patterns that start with ^ are tried at the position of a value already found; the others
// search onward from the offset they are given.
CFixedPattern kSubtype("^\\/([a-zA-Z0-9]+)");
// Plus and comma belong to the name, so a subset name such as ABCDEF+Arial,Bold is captured whole;
// a # ends the capture.
CFixedPattern kBaseFont("^\\/([-a-zA-Z0-9+_,]+)");
CFixedPattern kFirstChar("\\/FirstChar[ \r\n\t\f]+([0-9.]+)");
CFixedPattern kLastChar("\\/LastChar[ \r\n\t\f]+([0-9.]+)");
CFixedPattern kEncodingName("^\\/([-a-zA-Z0-9+_]+)");
CFixedPattern kLeadingNumber("^([0-9]+)");
CFixedPattern kNumber("([0-9]+)");

// A failed step of the font description: its line is logged where it fails, the status is
// contained by the description's handler.
[[noreturn]] void FailFont(const char* message, int code) {
    LogError(message);
    throw CFormatFault(message, code);
}

// The capture of a pattern that matched at a position of the element.
std::string Capture(CRegPattern& pattern, int slot) {
    return pattern.GetGroup(slot);
}

// Reads the numbers of an object header "n g obj" that ends, before white space only, just in
// front of text (which lies in the image [image, image + size)). False when there is none.
bool HeaderBefore(const char* image, size_t size, const char* text, int* number, int* generation) {
    // Walks backwards from text. With "12 0 obj", a line feed and the dictionary at index 9, p
    // goes from 8 to 7 over the line feed, "obj" is found at 5, the generation is the digit at 3
    // and the number the digits at 0 and 1, giving 12 and 0. The outputs are written only once the
    // whole header has matched.
    if (!image || !text || text < image || text > image + size) return false;
    Pos p = (text - image) - 1;
    auto white = [&](Pos i) { return CPDFSyntax::IsWhite(static_cast<unsigned char>(image[i])); };
    // A few bytes of white space at most stand between the header and the dictionary.
    for (int n = 0; p >= 0 && white(p) && n < 64; ++n)
        --p;
    // The test of p keeps the comparison inside the image. An "endobj" passes here but is refused
    // by the next test, which wants a blank before "obj".
    if (p < 2 || std::memcmp(image + p - 2, "obj", 3) != 0) return false;
    p -= 3;
    if (p < 0 || image[p] != ' ') return false;
    Pos genEnd = p;
    // At most ten digits are taken. A longer run leaves a digit instead of a blank in front of
    // genStart, and the header is refused.
    while (p > 0 && IsDigit(static_cast<unsigned char>(image[p - 1])) && genEnd - p < 10)
        --p;
    Pos genStart = p;
    // At least one generation digit is needed, and genStart must leave room before it for a blank
    // and one digit of the object number.
    if (genStart == genEnd || genStart < 2 || image[genStart - 1] != ' ') return false;
    Pos numEnd = genStart - 1;
    p = numEnd;
    while (p > 0 && IsDigit(static_cast<unsigned char>(image[p - 1])) && numEnd - p < 10)
        --p;
    if (p == numEnd) return false;
    *number = DecimalValue(image + p, static_cast<size_t>(numEnd - p));
    *generation = DecimalValue(image + genStart, static_cast<size_t>(genEnd - genStart));
    return true;
}

// The object (number, generation) that holds the dictionary: the reference it was last looked
// up by, else the object header written just before it in the image. Number -1 when unknown.
void HolderOf(const CDictionary& dictionary, const CPDFDocument* document, int* number,
              int* generation) {
    *number = -1;
    *generation = 0;
    if (dictionary.SelfId(number, generation)) return;
    // Only text that is a view can lie in the document's image with its header in front of it; a
    // dictionary that owns its text is a copy and has no header to find.
    if (document && !dictionary.OwnsText() &&
        HeaderBefore(document->Text(), document->GetLength(), dictionary.Text(), number,
                     generation))
        return;
    *number = -1;
    *generation = 0;
}

} // namespace

// Puts a backslash before each character with a meaning in patterns, so that a resource name is
// matched literally by the key search: F1+2 becomes F1\+2, while a plain name such as F1 comes
// back unchanged.
std::string EscapeKey(const std::string& name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (char c : name) {
        // strchr also finds the terminating zero of its list, so a zero byte in the name has to be
        // excluded separately or it would be escaped too.
        if (std::strchr("^$.[]()|*+?\\", c) && c != '\0') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

CResourceDictionary::CResourceDictionary() = default;

CResourceDictionary::CResourceDictionary(const char* text, size_t limit)
    : CDictionary(text, limit) {
    // Both lengths are the one the base constructor settled on, not the caller's limit, which may
    // reach past the end of the dictionary.
    SetWindow(text, GetLength(), GetLength());
}

CResourceDictionary::CResourceDictionary(const char* text, size_t length, CKnownLength known)
    : CDictionary(text, length, known) {}

CResourceDictionary::~CResourceDictionary() {
    fontDictionary_.reset();
    colorSpaceDictionary_.reset();
}

std::unique_ptr<CResourceDictionary>
CResourceDictionary::Read(const CPDFSyntax& source, Pos position, CPDFDocument* document) {
    // A negative position, as a failed key search returns it, gives null, so a caller can pass the
    // result of a search without testing it.
    if (position < 0) return nullptr;
    auto resources = std::make_unique<CResourceDictionary>();
    source.FillDictionary(position, *resources, document);
    // The offset and the document must be set before Parse: the sub-dictionaries derive their own
    // offsets from this one and follow references through this document.
    resources->SetOffset(source.Offset() + position);
    resources->SetDocument(document);
    resources->Parse();
    return resources;
}

// Returns the position of the key's value, or -1 when the key is absent, in which case the slot is
// left as it was. The position is returned even if reading the value failed, so a caller tells a
// damaged sub-dictionary from a missing one by the empty slot.
Pos CResourceDictionary::ReadSubDictionary(const char* key, std::unique_ptr<CDictionary>& slot) {
    const Pos position = ValuePos(key);
    if (position < 0) return -1;
    // A damaged sub-dictionary costs this category only, not the page.
    const bool read = ContainFaultThen(
        [&] {
            // Within resources that are a view, a sub-dictionary written in them is a view
            // too, with the window a copy has; one given by reference is copied.
            std::unique_ptr<CDictionary> dictionary;
            const Pos at = OwnsText() ? -1 : SkipWhite(position, static_cast<Pos>(GetLength()), +1);
            if (at >= 0 && GetElementType(at) == kElementDictionary) {
                const char* text = Text() + at;
                // A temporary dictionary measures how long the sub-dictionary is, looking no
                // further than what remains of this object's extent after at.
                const size_t length =
                    CDictionary(text, Extent() - static_cast<size_t>(at)).GetLength();
                // The view points into the text this object itself views, so that text must
                // outlive it.
                dictionary = std::make_unique<CDictionary>(text, length, length);
            } else {
                dictionary = std::make_unique<CDictionary>();
                FillDictionary(position, *dictionary, Document());
            }
            dictionary->SetOffset(Offset() + position);
            dictionary->SetDocument(Document());
            // The slot is filled last, when the dictionary has its offset and document, so it does
            // not receive a half-prepared one.
            slot = std::move(dictionary);
        },
        [&](const char*) {
            LogErrorF("T: exception in PDFParser::CResourceDictionary::Parse() (%s)", key);
        });
    // After a fault the slot is emptied, so that a dictionary from an earlier parse does not stand
    // in for the damaged one.
    if (!read) slot.reset();
    return position;
}

void CResourceDictionary::Parse() {
    LogInfo("S: CResourceDictionary::Parse()");
    fontPosition_ = ReadSubDictionary("Font", fontDictionary_);
    colorSpacePosition_ = ReadSubDictionary("ColorSpace", colorSpaceDictionary_);
    LogInfo("F: CResourceDictionary::Parse()");
}

// Takes the place of Parse when the sub-dictionaries have been read elsewhere: ownership of both
// moves here, and the positions are stored as given, without a check that they belong to them.
void CResourceDictionary::SetParsed(Pos fontPosition, std::unique_ptr<CDictionary> font,
                                    Pos colorSpacePosition,
                                    std::unique_ptr<CDictionary> colorSpace) {
    fontPosition_ = fontPosition;
    fontDictionary_ = std::move(font);
    colorSpacePosition_ = colorSpacePosition;
    colorSpaceDictionary_ = std::move(colorSpace);
}

// Gives null for a missing Font dictionary, a null or empty name, or a name that is not in the
// dictionary. The value found is not checked to be a reference, so a caller has to test that the
// result carries numbers, as GetFontObjectNumber does.
std::unique_ptr<CReference> CResourceDictionary::GetFontReference(const char* name) const {
    return ContainFaultValue("T: exception in PDFParser::CResourceDictionary::GetFontReference()",
                             [&]() -> std::unique_ptr<CReference> {
                                 if (!fontDictionary_ || !name || !*name) return nullptr;
                                 const Pos position =
                                     fontDictionary_->ValuePos(EscapeKey(name).c_str());
                                 if (position < 0) return nullptr;
                                 // The reference is given all the text from the value to the end
                                 // of the dictionary and has to find its own end in it.
                                 return std::make_unique<CReference>(
                                     fontDictionary_->Text() + position,
                                     fontDictionary_->GetLength() - static_cast<size_t>(position));
                             });
}

// Returns -1 both when the name is not found and when its value yields no object number.
int CResourceDictionary::GetFontObjectNumber(const char* name) const {
    std::unique_ptr<CReference> reference = GetFontReference(name);
    if (!reference || !reference->NumberText() || !*reference->NumberText()) return -1;
    return reference->Number();
}

// Lists the keys at the top level of the Font dictionary whose values are references, in written
// order, with # escapes kept and repeated keys repeated. In <</F1 5 0 R/F2<</X/Y>>>> only F1 is
// returned: the value of F2 is a direct dictionary, and X and Y stand at depth 2.
std::vector<std::string> CResourceDictionary::FontNames() const {
    std::vector<std::string> names;
    if (!fontDictionary_) return names;
    const CDictionary& d = *fontDictionary_;
    const Pos length = static_cast<Pos>(d.GetLength());
    int dictDepth = 0;
    int arrayDepth = 0;
    for (Pos p = 0; p < length;) {
        const unsigned char c = d.At(p);
        if (c == '(') {
            // Strings are skipped whole, since a slash or bracket inside one would be taken for a
            // key or upset the depths. An unterminated string ends the scan.
            const Pos end = ScanLiteralString(d.Text(), p, length);
            p = end < 0 ? length : end;
            continue;
        }
        // Only doubled brackets change the depth. A hex string that closes right before the
        // dictionary does gives three in a row, which count as one pair and one single, so the
        // depth still comes out right.
        if ((c == '<' || c == '>') && d.At(p + 1) == c) {
            dictDepth += c == '<' ? 1 : -1;
            p += 2;
            continue;
        }
        if (c == '[') ++arrayDepth;
        // A stray closing bracket must not push the depth below zero, or the keys after it would
        // be passed over.
        if (c == ']' && arrayDepth > 0) --arrayDepth;
        if (c != '/' || dictDepth != 1 || arrayDepth != 0) {
            ++p;
            continue;
        }
        Pos end = p + 1;
        while (end < length && d.At(end) > 32 && IsRegular(d.At(end)))
            ++end;
        const Pos value = d.SkipWhite(end, length, +1);
        // Names that are values come through here as well, such as Font in /Type /Font. They are
        // left out because what follows them is another key or the end, not a reference.
        if (end > p + 1 && value >= 0 && d.GetElementType(value) == kElementReference)
            names.emplace_back(d.Text() + p + 1, static_cast<size_t>(end - p - 1));
        p = end;
    }
    return names;
}

// Follows a font name to its object and describes it. Null when the name is not found, no document
// is set, or the object is missing or not a dictionary. A font with faulty entries still gives a
// record, as ParsefontProperties returns what it had read.
std::unique_ptr<CPDFFont> CResourceDictionary::DescribeFont(const char* name) const {
    std::unique_ptr<CReference> reference = GetFontReference(name);
    CPDFDocument* document = Document();
    if (!reference || !document) return nullptr;
    CPDFSyntax* object = document->GetIndirectObject(*reference);
    // The type alone is not enough: a CPDFFont also reports the dictionary type without being a
    // CDictionary, and the cast turns such an object into null.
    const CDictionary* dictionary = object && object->Type() == kElementDictionary
                                        ? dynamic_cast<CDictionary*>(object)
                                        : nullptr;
    if (!dictionary) return nullptr;
    std::unique_ptr<CPDFFont> font = ParsefontProperties(dictionary);
    // ParsefontProperties sees only the dictionary, so the object number has to be added here.
    if (font) font->objectNumber = reference->Number();
    return font;
}

// Fills a record in a fixed order: type, subtype, base font, character range, widths, descriptor,
// encoding. A failed step ends the reading, but the record made so far is returned, with defaults
// in the fields not reached; a null dictionary gives null. Adding a step that can fail therefore
// costs every step after it.
std::unique_ptr<CPDFFont>
CResourceDictionary::ParsefontProperties(const CDictionary* fontDictionary) const {
    std::unique_ptr<CPDFFont> font;
    ContainFault("T: Exception in PDFParser::CResourceDictionary::ParsefontProperties()", [&] {
        if (!fontDictionary) FailFont("FontDictionary==NULL", -1);
        font = std::make_unique<CPDFFont>();
        const CDictionary& d = *fontDictionary;
        CPDFDocument* document = Document();

        if (!d.MatchRegex(&kTypeFont.Get(), 0)) FailFont("No /Type or /Type is not /Font", -1);

        // The subtype; a name that is none of the known ones leaves the type unknown.
        {
            const Pos position = d.ValuePos("Subtype");
            CRegPattern& pattern = kSubtype.Get();
            if (position < 0 || !d.MatchRegex(&pattern, position)) {
                LogError("No /Subtype");
                FailFont("Cant get the font type", -2);
            }
            // The captures live in the pattern object, so they are copied out before it is matched
            // again.
            const std::string subtype = Capture(pattern, 1);
            for (const FontSubtypeName& s : kFontSubtypeNames) {
                // A subtype matches if it merely begins with a table name, and the first such
                // entry wins, so the order of the table matters where one name is a prefix of
                // another.
                if (subtype.compare(0, std::strlen(s.name), s.name) == 0) {
                    font->fontType = s.type;
                    break;
                }
            }
        }
        // The document is marked as soon as the subtype is known, so the mark stands even if a
        // later step fails.
        if (font->fontType == kFontType0 && document) document->SetCompositeFont(true);

        const int t = font->fontType;
        // Only these four types must have a base font; for the others baseFont stays empty and the
        // reading goes on.
        if (t == kFontType1 || t == kFontTrueType || t == kFontCIDFontType0 ||
            t == kFontCIDFontType2) {
            const Pos position = d.ValuePos("BaseFont");
            CRegPattern& pattern = kBaseFont.Get();
            std::string base;
            if (position >= 0 && d.GetElementType(position) == kElementReference && Document()) {
                // Some writers give the name by reference (/BaseFont 219 0 R).
                base = ValueName(ResolveValue(d, position, *Document()));
            } else if (position >= 0 && d.MatchRegex(&pattern, position)) {
                base = Capture(pattern, 1);
            }
            // Without a base font the description stops here, before the widths, descriptor and
            // encoding are read.
            if (base.empty()) {
                LogError("No /BaseFont");
                FailFont("Cant get the base font", -3);
            }
            font->baseFont = base;
        }
        font->standard = true;

        // First and last character: the leading digits of the captured number.
        {
            // A value given by reference is its object's number, not the reference's.
            long long value = 0;
            const Pos firstAt = d.ValuePos("FirstChar");
            const Pos lastAt = d.ValuePos("LastChar");
            CRegPattern& first = kFirstChar.Get();
            // References are sorted out first because the pattern would take /FirstChar 12 0 R for
            // character 12. If the reference cannot be resolved, firstChar keeps -1 and the font
            // stays standard.
            if (firstAt >= 0 && d.GetElementType(firstAt) == kElementReference) {
                if (Document() && ValueInteger(ResolveValue(d, firstAt, *Document()), &value))
                    font->firstChar = static_cast<int>(value);
            } else if (d.MatchRegex(&first, 0)) {
                // The pattern also lets a decimal point through: for /FirstChar 32.0 the capture
                // is "32.0" and the value 32.
                const std::string text = Capture(first, 1);
                font->firstChar = DecimalValue(text.data(), text.size());
            }
            CRegPattern& last = kLastChar.Get();
            if (lastAt >= 0 && d.GetElementType(lastAt) == kElementReference) {
                if (Document() && ValueInteger(ResolveValue(d, lastAt, *Document()), &value))
                    font->lastChar = static_cast<int>(value);
            } else if (d.MatchRegex(&last, 0)) {
                const std::string text = Capture(last, 1);
                font->lastChar = DecimalValue(text.data(), text.size());
            }
        }

        // Widths: an array, direct or through a reference.
        {
            const Pos position = d.ValuePos("Widths");
            std::unique_ptr<CArray> widths;
            if (position >= 0) {
                widths = std::make_unique<CArray>();
                d.AppendArray(position, *widths, document);
                widths->SetDocument(document);       // to follow references among the widths
                if (!widths->Text()) widths.reset(); // not an array
            }
            if (widths) {
                font->widths = std::move(widths);
            } else {
                // Missing widths are logged but are no failure; they only keep the font standard.
                LogError("An error occured during parsing widths array");
            }
        }

        // The descriptor; a string in it is decrypted as one of the object that holds it.
        int number = -1;
        int generation = 0;
        // The holder matters only for decrypting, so for a plain document the search is spared and
        // -1 and 0 are passed on.
        if (document && document->IsEncrypted()) HolderOf(d, document, &number, &generation);
        if (!ParseFontDescriptor(fontDictionary, font.get(), number, generation))
            LogError("An error occured during parsing font descriptor dictionary");

        // An embedded description is used only if widths, both ends of the character range and a
        // descriptor are all there; lacking one, the font is rebuilt as a standard one.
        if (font->widths && font->firstChar != -1 && font->lastChar != -1 && font->fontDescriptor)
            font->standard = false;

        // Encoding: a name, a reference, or a dictionary (read by the font rebuilding).
        {
            const Pos position = d.ValuePos("Encoding");
            if (position >= 0) {
                const int type = d.GetElementType(position);
                if (type == kElementName) {
                    CRegPattern& pattern = kEncodingName.Get();
                    if (d.MatchRegex(&pattern, position))
                        font->encodingName =
                            Capture(pattern, 1).substr(0, CPDFFont::kMaxEncodingName);
                } else if (type == kElementReference) {
                    CRegPattern& leading = kLeadingNumber.Get();
                    if (d.MatchRegex(&leading, position)) {
                        const std::string number = Capture(leading, 1);
                        font->encodingObjectNumber = DecimalValue(number.data(), number.size());
                        // The generation is searched for behind the object number: in "12 0 R" the
                        // number takes two characters, and the next digits found are the 0.
                        const Pos next = position + static_cast<Pos>(number.size());
                        CRegPattern& generationPattern = kNumber.Get();
                        if (d.MatchRegex(&generationPattern, next)) {
                            const std::string gen = Capture(generationPattern, 1);
                            font->encodingGeneration = DecimalValue(gen.data(), gen.size());
                        }
                    }
                }
            }
        }

        // The choice goes by how baseFont begins, so it must follow the base font step. An empty
        // name, or a subset name such as ABCDEF+Times-Roman, gives Helvetica.
        if (font->standard) font->FindStandardFontIndex();
    });
    return font;
}

// Reads the descriptor into the font and returns false if there is none, if it turns out empty or
// if a fault stops it. The number and generation name the object that holds the font dictionary
// and are used for a direct descriptor; with a font in object 7 and /FontDescriptor 9 0 R, strings
// are decrypted as those of object 9.
bool CResourceDictionary::ParseFontDescriptor(const CDictionary* fontDictionary, CPDFFont* font,
                                              int fontNumber, int fontGeneration) const {
    if (!fontDictionary || !font) return false;
    const Pos position = fontDictionary->ValuePos("FontDescriptor");
    if (position < 0) return false;
    return ContainFaultValue(
        "T: Exception in PDFParser::CResourceDictionary::ParseFontDescriptor",
        [&]() -> bool {
            CPDFDocument* document = Document();
            // The numbered debug lines mark how far the reading got, so the last one logged shows
            // the step at which a fault struck; 4 appears only on the empty exit.
            LogDebug("1");
            // A descriptor of its own object holds its strings; a direct one is held by the font.
            int number = fontNumber;
            int generation = fontGeneration;
            if (fontDictionary->GetElementType(position) == kElementReference) {
                CReference reference(fontDictionary->Text() + position,
                                     fontDictionary->GetLength() - static_cast<size_t>(position));
                // A reference without readable numbers gives -1, which leaves CharSet empty in an
                // encrypted document rather than decrypting it under the wrong object.
                number = reference.HasNumbers() ? reference.Number() : -1;
                generation = reference.Generation();
            }
            LogDebug("2");
            auto descriptor = std::make_unique<CDictionary>();
            fontDictionary->FillDictionary(position, *descriptor, document);
            LogDebug("3");
            if (descriptor->GetLength() == 0) {
                LogDebug("4");
                return false; // not a dictionary, or its object is missing
            }
            descriptor->SetDocument(document);
            // The font takes the descriptor before its values are read, because
            // ParseDescriptorValues reads from the font's own copy. After a fault in there the
            // font still has a descriptor and can count as non-standard, though false is returned.
            font->fontDescriptor = std::move(descriptor);
            LogDebug("5");
            font->ParseDescriptorValues(document, number, generation);
            LogDebug("6");
            return true;
        },
        kLogDebug);
}

std::unique_ptr<CReference> CResourceDictionary::GetColorSpaceReference(const char* name) const {
    if (!name) return nullptr;
    // The name is given with one blank appended; the key search needs the bare name, and a
    // value written after another kind of white space is found as well.
    std::string bare(name);
    // "CS0 " is searched for as CS0. A name of nothing but white space ends up empty and is
    // treated as not found.
    while (!bare.empty() && CPDFSyntax::IsWhite(static_cast<unsigned char>(bare.back())))
        bare.pop_back();
    const Pos position = (colorSpaceDictionary_ && !bare.empty())
                             ? colorSpaceDictionary_->ValuePos(EscapeKey(bare).c_str())
                             : -1;
    if (position < 0) {
        // Not finding the name is logged at debug level only, and the null tells the caller.
        LogDebugF("Colorspace %s not found in current resource dictionary", name);
        return nullptr;
    }
    return ContainFaultValue(
        "T: Exception in PDFPArser::CResourceDictionary::GetColorSpaceReference()",
        [&] {
            // As with fonts, the reference is made from the rest of the dictionary's text without
            // checking that the value is one; a colour space written directly, as a name or array,
            // has to be recognised by the caller.
            return std::make_unique<CReference>(colorSpaceDictionary_->Text() + position,
                                                colorSpaceDictionary_->GetLength() -
                                                    static_cast<size_t>(position));
        },
        kLogDebug);
}

} // namespace PDFParser
