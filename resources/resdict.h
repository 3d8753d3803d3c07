// The resource dictionary of a page or a form XObject, with the two categories kept ready for
// lookup by resource name: the fonts and the colour spaces. The other categories are read from
// the dictionary text by their converters.
//
// Typical use (the dictionary text is copied, references followed):
//     CResourceDictionary resources;
//     page.FillDictionary(valuePosition, resources, document);
//     resources.SetOffset(page.Offset() + valuePosition);
//     resources.SetDocument(document);
//     resources.Parse();
// or CResourceDictionary::Read(page, valuePosition, document), which does the same.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resources/pdffont.h"
#include "syntax/objects.h"
#include "syntax/syntax.h"

namespace PDFParser {

class CResourceDictionary : public CDictionary {
public:
    // Empty (owns its text); both sub-dictionaries null, both positions 0.
    CResourceDictionary();
    // A view of the dictionary at the text ("<<"; "Incorrect dictionary format" otherwise),
    // which must stay readable as long as this: limit = bytes readable from the text. Its
    // window is the dictionary's own text, as a copy of it would be.
    CResourceDictionary(const char* text, size_t limit);
    // The same view again, over the length that the view above found (nothing is read).
    CResourceDictionary(const char* text, size_t length, CKnownLength known);
    ~CResourceDictionary() override;

    // A parsed resource dictionary read from the value at the position of source (a dictionary
    // or a reference to one); its offset is source.Offset() + position and its document the
    // given one. Null for position -1.
    static std::unique_ptr<CResourceDictionary> Read(const CPDFSyntax& source, Pos position,
                                                     CPDFDocument* document);

    // Reads the Font and ColorSpace sub-dictionaries (references followed). Uses Document().
    void Parse();

    // The reference that the font resource `name` (without its slash) stands for, or null.
    std::unique_ptr<CReference> GetFontReference(const char* name) const;
    // The object number of GetFontReference(name), -1 when there is none.
    int GetFontObjectNumber(const char* name) const;
    // The names (without slash) of the font resources whose value is an indirect reference,
    // in dictionary order.
    std::vector<std::string> FontNames() const;
    // Describes the font resource `name`: its reference resolved through the document, the
    // dictionary described with ParsefontProperties, the record's object number set from the
    // reference. Null when the name, its object or its dictionary is missing.
    std::unique_ptr<CPDFFont> DescribeFont(const char* name) const;

    // Describes one font dictionary (an object of the document's table, or any dictionary);
    // null when there is none. The record is returned as far as it was filled when a step
    // fails. Describing a Type0 font raises the document-wide Type0-font flag.
    std::unique_ptr<CPDFFont> ParsefontProperties(const CDictionary* fontDictionary) const;
    // Reads the font descriptor of fontDictionary into the record and its values; false when
    // there is none or it cannot be read. The font dictionary is the string holder of a direct
    // descriptor: (fontNumber, fontGeneration), fontNumber -1 when unknown.
    bool ParseFontDescriptor(const CDictionary* fontDictionary, CPDFFont* font, int fontNumber,
                             int fontGeneration) const;

    // The reference that the colour-space resource `name` stands for, or null. `name` is the
    // resource name without its slash and with one blank appended, as the colour-space
    // rebuilding looks it up.
    std::unique_ptr<CReference> GetColorSpaceReference(const char* name) const;

    // Takes the sub-dictionaries and their value positions as Parse read them before, for
    // resources made again from what was kept of them (reader/pdffile.h, CPageResources).
    void SetParsed(Pos fontPosition, std::unique_ptr<CDictionary> font, Pos colorSpacePosition,
                   std::unique_ptr<CDictionary> colorSpace);

    const CDictionary* FontDictionary() const { return fontDictionary_.get(); }
    Pos FontPosition() const { return fontPosition_; }
    const CDictionary* ColorSpaceDictionary() const { return colorSpaceDictionary_.get(); }
    Pos ColorSpacePosition() const { return colorSpacePosition_; }

private:
    // Reads the sub-dictionary under key into slot; returns its value position (-1: absent).
    Pos ReadSubDictionary(const char* key, std::unique_ptr<CDictionary>& slot);

    std::unique_ptr<CDictionary> fontDictionary_;
    Pos fontPosition_ = 0;
    std::unique_ptr<CDictionary> colorSpaceDictionary_;
    Pos colorSpacePosition_ = 0;
};

// The text of a resource name for the key search: bytes that the search would take as pattern
// operators are escaped.
std::string EscapeKey(const std::string& name);

} // namespace PDFParser
