// The converters that pass 4 calls for each page, and the document-level ones it calls after
// the pages. Each takes the reading-side document, the parsed page record, the output document
// and the output page; none returns a result that the driver looks at: each logs and contains
// its own failures, and what escapes one ends the work on that page.
//
// Fonts are rebuilt by resources/fontrebuild. The resource conversions that are not written yet
// do nothing and log one DEBUG line saying so.
#pragma once

#include "Common/logger/errors.h"

#include "reader/pdffile.h"
#include "stuffer/pdffile.h"
#include "stuffer/structure.h"

namespace PDFParser {

class CStream;

// Step 1: the page's marked-content property resources.
void CreateProperties(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFFile& document,
                      PDFStuffer::CPDFPage& page);
// Step 3: every font that the content uses in the page's Font resources.
void CreatePageFonts(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFFile& document,
                     PDFStuffer::CPDFPage& page);
// Step 4: the page's ColorSpace resources.
void CreatePageColorSpaces(CPDFFile& file, const CPageRecord& record,
                           PDFStuffer::CPDFFile& document, PDFStuffer::CPDFPage& page);
// Step 5: the page's XObject resources.
void CreatePageXObjets(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                       PDFStuffer::CPDFFile& document);
// Step 7: the page's ExtGState resources.
void CreatePageGraphicStates(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                             PDFStuffer::CPDFFile& document);
// Step 8: the page's annotations, registered and listed in the page.
void CreatePageAnnots(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                      PDFStuffer::CPDFFile& document);
// Step 9: the page's Pattern resources.
void CreatePagePatterns(CPDFFile& file, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                        PDFStuffer::CPDFFile& document);
// Step 10: the entries of the parsed /Shading resource dictionary into `shadings`.
void ConvertShadingResources(CPDFFile& file, const CDictionary& source,
                             PDFStuffer::CPDFDictionary& shadings, PDFStuffer::CPDFFile& document);

// The image conversion of the XObjects, used for the page thumbnail: the image stream as a
// registered image XObject whose resource name is `resourceName`, or null.
const PDFStuffer::CPDFObject* ConvertImage(CPDFFile& file, const CStream& image,
                                           const CPageRecord& record,
                                           PDFStuffer::CPDFFile& document,
                                           const char* resourceName);

// After the pages: the outline tree. Nothing without a parsed outline root.
void StuffOutLines(CPDFFile& file, PDFStuffer::CPDFFile& document);
// The named destinations: one destination object per destination record whose page was
// rebuilt, listed in the destinations name tree. True exactly when there is at least one
// destination record (the catalog then links the names dictionary). A cancellation seen
// between two records raises CCancelled.
bool StuffDestinations(CPDFFile& file, PDFStuffer::CPDFFile& document);

} // namespace PDFParser
