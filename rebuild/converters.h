// The converters that pass 4 calls for each page, and the document-level ones it calls after
// the pages. Each takes the parsed source, the parsed page record, the output document and the
// output page. Each contains the format faults of the items it converts and logs them; a fatal
// condition (cancel, out of memory, a failed write) passes through to the driver. Three return a
// result: ConvertImage the converted image, StuffOutLines and StuffDestinations whether the
// catalog refers to what they made.
//
// Fonts are rebuilt by rebuild/fontrebuild. The resource conversions that are not written yet
// do nothing and log one DEBUG line saying so.
#pragma once

#include "Common/logger/errors.h"

#include "rebuild/documents.h"
#include "stuffer/structure.h"

namespace PDFParser {

class CStream;

// A hook for tests: ConverterCheckpoint calls it, when one is set, with the converter's name,
// at the start of each item a page converter handles. A test makes an item fail through it
// (an injected std::bad_alloc, a format fault). Null in a recovery.
using ConverterHook = void (*)(const char* converter);
void SetConverterHook(ConverterHook hook);
void ConverterCheckpoint(const char* converter);

// The page's marked-content property resources.
void CreateProperties(SourceDocument& source, const CPageRecord& record, OutputDocument& output,
                      PDFStuffer::CPDFPage& page);
// Every font that the content uses, in the page's Font resources.
void CreatePageFonts(SourceDocument& source, const CPageRecord& record, OutputDocument& output,
                     PDFStuffer::CPDFPage& page);
// The page's ColorSpace resources.
void CreatePageColorSpaces(SourceDocument& source, const CPageRecord& record,
                           OutputDocument& output, PDFStuffer::CPDFPage& page);
// The page's XObject resources.
void CreatePageXObjets(SourceDocument& source, const CPageRecord& record,
                       PDFStuffer::CPDFPage& page, OutputDocument& output);
// The page's ExtGState resources.
void CreatePageGraphicStates(SourceDocument& source, const CPageRecord& record,
                             PDFStuffer::CPDFPage& page, OutputDocument& output);
// The page's annotations, registered and listed in the page. `pageIndex`: the record's index
// in the source's pages (found when -1).
void CreatePageAnnots(SourceDocument& source, const CPageRecord& record, PDFStuffer::CPDFPage& page,
                      OutputDocument& output, int pageIndex = -1);
// The page's Pattern resources.
void CreatePagePatterns(SourceDocument& source, const CPageRecord& record,
                        PDFStuffer::CPDFPage& page, OutputDocument& output);
// The entries of the parsed /Shading resource dictionary into `shadings`.
void ConvertShadingResources(SourceDocument& source, const CDictionary& parsed,
                             PDFStuffer::CPDFDictionary& shadings, OutputDocument& output);

// The image conversion of the XObjects, used for the page thumbnail: the image stream as a
// registered image XObject whose resource name is `resourceName`, or null.
const PDFStuffer::CPDFObject* ConvertImage(SourceDocument& source, const CStream& image,
                                           const CPageRecord& record, OutputDocument& output,
                                           const char* resourceName);

// After the pages (rebuild/outlines.cpp): the outline tree, one item per source item with its
// actions, Count recomputed from what was written. Nothing without a parsed outline. True when
// the outline root has a first item (the catalog then refers to it).
bool StuffOutLines(SourceDocument& source, OutputDocument& output);
// The named destinations: one destination object per named destination whose page was
// rebuilt, listed in the destinations name tree (the others are left out with a log line).
// True when at least one name was written (the catalog then links the names dictionary). A
// cancellation seen between two records raises CCancelled.
bool StuffDestinations(SourceDocument& source, OutputDocument& output);

} // namespace PDFParser
