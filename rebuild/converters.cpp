#include "rebuild/converters.h"

#include "rebuild/resources.h"

#include <exception>
#include <memory>
#include <string>

#include "Common/logger/logger.h"
#include "rebuild/fontrebuild.h"
#include "resources/pdffont.h"
#include "resources/resdict.h"
#include "syntax/content.h"
#include "syntax/stream.h"

namespace PDFParser {

void CreateProperties(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFFile&, PDFStuffer::CPDFPage&) {
    LogDebug("CreateProperties: property rebuilding is not available yet");
}

void CreatePageFonts(CPDFFile& source, const CPageRecord& record, PDFStuffer::CPDFFile& output,
                     PDFStuffer::CPDFPage& page) {
    if (!record.content || record.content->FontNames().empty()) return;
    PDFParser::CreatePageFonts(source, record.resources.get(), record.content->FontNames(), output,
                               page);
}

void CreatePageColorSpaces(CPDFFile& file, const CPageRecord& record,
                           PDFStuffer::CPDFFile& document, PDFStuffer::CPDFPage& page) {
    ContainFault("T: exception in PDFParser::CPDFFile::CreatePageColorSpaces()",
                 [&] { RebuildPageColorSpaces(file, record, document, page); });
}

void CreatePageXObjets(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                       PDFStuffer::CPDFFile& document) {
    RebuildPageXObjects(file, record, page, document);
}

void CreatePageGraphicStates(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&,
                             PDFStuffer::CPDFFile&) {
    LogDebug("CreatePageGraphicStates: graphic-state rebuilding is not available yet");
}

void CreatePagePatterns(CPDFFile&, const CPageRecord&, PDFStuffer::CPDFPage&,
                        PDFStuffer::CPDFFile&) {
    LogDebug("CreatePagePatterns: pattern rebuilding is not available yet");
}

void ConvertShadingResources(CPDFFile&, const CDictionary&, PDFStuffer::CPDFDictionary&,
                             PDFStuffer::CPDFFile&) {
    LogDebug("ConvertShadingResources: shading rebuilding is not available yet");
}

const PDFStuffer::CPDFObject* ConvertImage(CPDFFile& file, const CStream& image, const CPageRecord&,
                                           PDFStuffer::CPDFFile& document,
                                           const char* resourceName) {
    if (!image.Text()) return nullptr;
    CResourceContext& context = ResourceContext(file, document);
    const PDFStuffer::CPDFObject* converted = nullptr;
    ContainFault("T: PDFParser::CPDFFile::CreateThumb", [&] {
        converted = CreateImageXObject(context, image.Text(), image.Extent(), resourceName);
    });
    return converted;
}

} // namespace PDFParser
