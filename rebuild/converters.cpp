#include "rebuild/converters.h"

#include <exception>
#include <memory>
#include <string>

#include "Common/logger/logger.h"
#include "resources/pdffont.h"
#include "resources/resdict.h"
#include "syntax/content.h"
#include "syntax/stream.h"

namespace PDFParser {

namespace {

// Base fonts of the standard-font indices; anything out of range is Helvetica.
const char* StandardBaseFont(int index) {
    static const char* const kNames[] = {
        "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
        "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
        "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
        "Symbol",      "ZapfDingbats"};
    if (index < 0 || index >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "Helvetica";
    return kNames[index];
}

// A standard Type 1 font under the resource name, registered; null when it cannot be made.
const PDFStuffer::CPDFObject* AddStandardFontObject(PDFStuffer::CPDFFile& document,
                                                    const std::string& name, const char* baseFont) {
    auto font = std::make_unique<PDFStuffer::CPDFDictionaryObj>();
    font->AddName("Type", "Font");
    font->AddName("Subtype", "Type1");
    font->AddName("Name", name.c_str());
    font->AddName("BaseFont", baseFont);
    return document.Register(std::move(font));
}

} // namespace

void CreateProperties(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFFile&, PDFStuffer::CPDFPage&) {
    LogDebug("CreateProperties: property rebuilding is not available yet");
}

void CreatePageFonts(CPDFFile&, const CPageRecord& record, PDFStuffer::CPDFFile& document,
                     PDFStuffer::CPDFPage& page) {
    if (!record.content || record.content->FontNames().empty()) return;
    LogDebug("CreatePageFonts: font rebuilding is not available yet, standard fonts are used");
    for (const std::string& name : record.content->FontNames()) {
        if (name.empty()) continue;
        int index = kHelvetica;
        if (record.resources) {
            // Describing the font is what tells the call that the document uses a composite
            // font; a font that cannot be described becomes Helvetica.
            try {
                std::unique_ptr<CPDFFont> font = record.resources->DescribeFont(name.c_str());
                if (font && font->standard &&
                    (font->fontType == kFontType1 || font->fontType == kFontTrueType))
                    index = font->standardFontIndex;
            } catch (const std::exception&) {
                LogDebugValue("CreatePageFonts: the font cannot be described:", name.c_str());
            }
        }
        const PDFStuffer::CPDFObject* font =
            AddStandardFontObject(document, name, StandardBaseFont(index));
        if (font) page.AddFontResource(name, font);
    }
}

void CreatePageColorSpaces(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFFile&,
                           PDFStuffer::CPDFPage&) {
    LogDebug("CreatePageColorSpaces: colour-space rebuilding is not available yet");
}

void CreatePageXObjets(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&,
                       PDFStuffer::CPDFFile&) {
    LogDebug("CreatePageXObjets: XObject rebuilding is not available yet");
}

void CreatePageGraphicStates(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&,
                             PDFStuffer::CPDFFile&) {
    LogDebug("CreatePageGraphicStates: graphic-state rebuilding is not available yet");
}

void CreatePageAnnots(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&, PDFStuffer::CPDFFile&) {
    LogDebug("CreatePageAnnots: annotation rebuilding is not available yet");
}

void CreatePagePatterns(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&,
                        PDFStuffer::CPDFFile&) {
    LogDebug("CreatePagePatterns: pattern rebuilding is not available yet");
}

void ConvertShadingResources(CPDFFile&, const CDictionary&, PDFStuffer::CPDFDictionary&,
                             PDFStuffer::CPDFFile&) {
    LogDebug("ConvertShadingResources: shading rebuilding is not available yet");
}

const PDFStuffer::CPDFObject* ConvertImage(CPDFFile&, const CStream&, const CPageRecord&,
                                           PDFStuffer::CPDFFile&, const char*) {
    LogDebug("ConvertImage: image rebuilding is not available yet");
    return nullptr;
}

void StuffOutLines(CPDFFile&, PDFStuffer::CPDFFile&) {
    LogDebug("StuffOutLine: outline rebuilding is not available yet");
}

bool StuffDestinations(CPDFFile&, PDFStuffer::CPDFFile&) {
    LogDebug("StuffDestinations: destination rebuilding is not available yet");
    return false;
}

} // namespace PDFParser
