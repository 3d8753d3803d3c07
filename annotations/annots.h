// The annotations of a page as pass 4 reads them: one CAnnotContent record per annotation that
// is carried into the recovered file, gathered by CPDFAnnots from the page's /Annots value.
//
// The walk takes what a damaged or unusual file gives: an /Annots value that is an array or a
// reference to an array object, arrays nested in arrays, annotation dictionaries written
// directly in the array, annotation dictionaries without /Type. Every array object is followed
// once (a visited set), nesting is bounded, and so is the number of annotations of one page. A
// malformed annotation is contained in that annotation (logged) and the walk goes on.
//
// Records hold values, not source text: strings as their bytes (escapes resolved, decrypted for
// an encrypted document), numbers as numbers, names as their bodies. The two stream fields and
// the annotation dictionary are views onto objects of the source's object table (or onto text
// the collection owns), valid while the source and the collection live; the rebuild copies the
// streams as they are stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "syntax/objects.h"

namespace PDFParser {

class CPDFFile;
struct CPageRecord;

// Subtype codes of the annotations that are read.
enum AnnotSubtype : int {
    kAnnotText = 0,
    kAnnotLine = 1,
    kAnnotSquare = 2,
    kAnnotCircle = 3,
    kAnnotHighlight = 4,
    kAnnotUnderline = 5,
    kAnnotStrikeOut = 6,
    kAnnotSquiggly = 7,
    kAnnotStamp = 8,
    kAnnotLink = 9,
    kAnnotWidget = 10,
    kAnnotInk = 11,
    kAnnotPolygon = 12,
    kAnnotFreeText = 13,
    kAnnotSound = 14,
    kAnnotFileAttachment = 15,
    kAnnotPopup = 16,
    kAnnotUnknown = 255,
};

// The code of a subtype name (without its slash); kAnnotUnknown for any other name.
int AnnotSubtypeCode(const std::string& name);

// The indirect object whose key decrypts the strings of a value, and whether they need it (not
// for members of object streams, which were decrypted whole).
struct CAnnotOwner {
    int number = 0;
    int generation = 0;
    bool decrypt = false;
};

struct CAnnotContent {
    virtual ~CAnnotContent() = default;

    int code = kAnnotUnknown;
    std::string subtype; // name body without the slash
    // The source annotation object (number, generation); 0 0 for a direct dictionary.
    int sourceNumber = 0;
    int sourceGeneration = 0;

    std::optional<std::string> contents; // string bytes
    bool hasRect = false;
    int rect[4] = {0, 0, 0, 0};
    std::optional<std::vector<double>> colour;               // /C
    std::optional<std::vector<double>> interiorColour;       // /IC
    std::optional<double> opacity;                           // /CA, clamped to [0, 1]
    std::optional<std::vector<double>> border;               // /Border: three numbers
    std::optional<std::vector<double>> borderDash;           // the dash array of /Border
    std::optional<std::string> title, subject, creationDate; // string bytes

    std::optional<std::string> iconName;           // /Name: Stamp, Text, FileAttachment, Sound
    std::vector<std::vector<double>> inkList;      // Ink
    std::optional<std::vector<double>> vertices;   // Polygon
    std::optional<std::vector<double>> quadPoints; // markup subtypes
    bool hasLine = false;
    int line[4] = {0, 0, 0, 0};                   // Line /L
    std::optional<double> effectIntensity;        // /BE /I
    std::optional<std::string> effectStyle;       // /BE /S, name body
    std::optional<std::string> defaultAppearance; // FreeText /DA, string bytes
    std::optional<int> quadding;                  // FreeText /Q

    // Sound: the stream object and its entries.
    const CDictionary* soundStream = nullptr;
    int soundRate = 0;
    int soundBits = 0;
    std::string soundEncoding;

    // FileAttachment: the file name (/F or /UF of the file reference, string bytes), its
    // description, the embedded file stream object and its entries.
    std::optional<std::string> fileName;
    std::optional<std::string> unicodeFileName;
    std::optional<std::string> fileDescription;
    const CDictionary* embeddedStream = nullptr;
    std::string embeddedSubtype;
    int64_t embeddedLength = -1; // /DL, or /Params /Size; -1 when neither is given

    // Link: the annotation dictionary, for its /Dest and /A, and the owner of its strings.
    const CDictionary* dictionary = nullptr;
    CAnnotOwner owner;
    bool hasDest = false;
    bool hasAction = false;

    // Kept with full fidelity only: /F flags, the /BS border style dictionary's entries, the
    // annotation's /Popup and a Popup's /Parent (source objects, 0 when none), /Open.
    std::optional<int> flags;
    std::optional<double> borderWidth;                  // /BS /W
    std::optional<std::string> borderStyle;             // /BS /S, name body
    std::optional<std::vector<double>> borderStyleDash; // /BS /D
    int popupNumber = 0, popupGeneration = 0;
    int parentNumber = 0, parentGeneration = 0;
    std::optional<bool> open;
};

class CPDFAnnots {
public:
    // Bounds of one page's walk.
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxAnnotations = 100000;

    CPDFAnnots(CPDFFile& source, const CPageRecord& record, int pageIndex);
    virtual ~CPDFAnnots();
    CPDFAnnots(const CPDFAnnots&) = delete;
    CPDFAnnots& operator=(const CPDFAnnots&) = delete;

    // Reads the page record's /Annots text into records.
    void Parse();
    // The same over any /Annots text (an array or a reference), strings owned by `owner`.
    void ParseText(const std::string& text, CAnnotOwner owner);

    // The array opening at `position` of [text, text + end): every reference in it is checked,
    // every direct dictionary read, nested arrays walked (depth bounded).
    void ParseMassiveOfReferenceForAnnot(const char* text, Pos position, Pos end, CAnnotOwner owner,
                                         int depth);
    // The object (number, generation): an array object is walked, a dictionary read as an
    // annotation; each object is followed once.
    void CheckingReferenceForAnnot(int number, int generation, int depth);
    // One annotation dictionary: builds its record and keeps it when it is carried.
    void SetData(const CDictionary& annotation, CAnnotOwner owner, int number, int generation);

    const std::vector<std::unique_ptr<CAnnotContent>>& Records() const { return records_; }

private:
    CPDFFile& source_;
    const CPageRecord& record_;
    int pageIndex_;
    std::unordered_set<uint64_t> visited_;
    // Texts and dictionaries written directly in /Annots arrays: the records' views onto them.
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<std::unique_ptr<CDictionary>> direct_;
    std::vector<std::unique_ptr<CAnnotContent>> records_;
};

// Value readers over a dictionary's own entries (exposed for the rebuild and the tests). A
// value given by a reference is followed to the object it designates (once).
//
// The string's bytes (literal or hexadecimal), decrypted under the owner when it needs it.
std::optional<std::string> ReadAnnotString(CPDFFile& source, const CDictionary& dictionary,
                                           const char* key, CAnnotOwner owner);
// The numbers of an array value; nested arrays go to `nested` when given, else are passed over.
std::optional<std::vector<double>>
ReadAnnotNumbers(CPDFFile& source, const CDictionary& dictionary, const char* key,
                 std::vector<std::vector<double>>* nested = nullptr);
// A number value.
std::optional<double> ReadAnnotNumber(CPDFFile& source, const CDictionary& dictionary,
                                      const char* key);
// A name value's body (without its slash).
std::optional<std::string> ReadAnnotName(CPDFFile& source, const CDictionary& dictionary,
                                         const char* key);
// A dictionary value (direct, or an object of the table) and the owner of its strings; null
// when there is none.
const CDictionary* ReadAnnotDictionary(CPDFFile& source, const CDictionary& dictionary,
                                       const char* key, CAnnotOwner* owner,
                                       std::unique_ptr<CDictionary>* holder);
// The reference of a value, when it is one.
bool ReadAnnotReference(const CDictionary& dictionary, const char* key, int* number,
                        int* generation);

} // namespace PDFParser
