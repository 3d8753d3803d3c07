// Font rebuilding: the fonts that a page's content selects become output font objects, shared
// between the pages through the output document's font table.
//
// Each font is keyed by the resource name the content uses and the object number of the source
// font dictionary. A simple font with a complete description keeps its base font, character
// range, widths, encoding, descriptor values and font program; one with an incomplete
// description becomes the nearest standard font, with its encoding and ToUnicode map. A Type 3
// font keeps its glyph procedures, a composite font its CID font, its encoding CMap, its
// CIDToGIDMap and its ToUnicode map. Anything else becomes Helvetica; a Type 3 or composite
// font whose conversion fails is left out of the page.
//
// The functions take what they need as parameters: the parsed source (`source`), the resource
// dictionary the names are looked up in (a page's or a form's), and the output document
// (`output`).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "resources/pdffont.h"
#include "resources/resdict.h"
#include "stuffer/fonts.h"
#include "stuffer/pdffile.h"
#include "stuffer/structure.h"
#include "syntax/objects.h"

namespace PDFParser {

// Adds every font of fontNames (the names the content selects, without slash) to the page's
// Font resources. resources may be null.
void CreatePageFonts(CPDFDocument& source, const CResourceDictionary* resources,
                     const std::vector<std::string>& fontNames, PDFStuffer::CPDFFile& output,
                     PDFStuffer::CPDFPage& page);

// The font programs (FontFile, FontFile2, FontFile3) of the fonts of a page's font
// resources, hinted to the workers decoding ahead when there are, so that the conversion of
// the fonts finds them decoded. A font is hinted once, at most kMostHinted of one page.
class CFontHints {
public:
    static constexpr size_t kMostHinted = 32;
    // The fonts remembered as hinted; beyond, the memory starts again (a font hinted twice
    // costs a worker's time only).
    static constexpr size_t kMostRemembered = size_t(1) << 16;

    void HintPage(CPDFDocument& source, const CResourceDictionary* resources);

private:
    std::unordered_set<uint64_t> hinted_;
    // The font resources of the page hinted last (their first kMostCompared bytes).
    static constexpr size_t kMostCompared = 4096;
    std::string lastFonts_;
};

// The same for any consumer of fonts (a form's resources): the output font for one resource
// name, found in the font table or made now; null when none can be made.
const PDFStuffer::CPDFObject* CreateFont(CPDFDocument& source, const CResourceDictionary* resources,
                                         const char* name, unsigned position,
                                         PDFStuffer::CPDFFile& output);

// The description of the font resource `name`, with its object number and encoding object
// set; null when the name, the resources, the reference or its dictionary is missing.
std::unique_ptr<CPDFFont> GetParsedFont(const char* name, const CResourceDictionary* resources,
                                        CPDFDocument& source);

// Copies the description into the output font (simple or CID), its descriptor and its font
// program. A failure leaves the font as far as it was filled (logged).
void CreateFontFromParsedFont(const CPDFFont& parsed, PDFStuffer::CPDFFont& font);

// A Type1 or TrueType font: standard when its description is incomplete.
PDFStuffer::CPDFFont* CreateType1Font(const char* name, const CPDFFont& parsed,
                                      const CResourceDictionary* resources, CPDFDocument& source,
                                      PDFStuffer::CPDFFile& output);

// A Type 3 font, registered; null when it cannot be converted.
PDFStuffer::CPDFFontType3* CreateType3Font(const char* name, const CPDFFont& parsed,
                                           const CResourceDictionary* resources,
                                           CPDFDocument& source, PDFStuffer::CPDFFile& output);
std::unique_ptr<PDFStuffer::CPDFFontType3>
ParseType3Font(const char* name, const CResourceDictionary* resources, CPDFDocument& source);

// A composite font with its CID font, registered; null when it cannot be converted.
PDFStuffer::CPDFFontType0* CreateType0Font(const char* name, const CPDFFont& parsed,
                                           const CResourceDictionary* resources,
                                           CPDFDocument& source, PDFStuffer::CPDFFile& output);
std::unique_ptr<PDFStuffer::CPDFFontType0>
ParseType0Font(const char* name, const CResourceDictionary* resources, CPDFDocument& source);

// A stream object of the source as an output stream (not registered): data whose filters can
// be undone is written decoded and Flate-compressed; other data as stored, with its Filter and
// DecodeParms declared again. Null when the stream cannot be read.
std::unique_ptr<PDFStuffer::CPDFStream> CopyStreamObject(const CPDFSyntax& object,
                                                         CPDFDocument& source);

} // namespace PDFParser
