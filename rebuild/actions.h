// Destinations and actions of the source as output values and objects. The outline conversion
// uses them, and so does any converter that meets a destination or an action (a Link
// annotation's /Dest or /A):
//
//   CDestination dest = ReadDestination(source, dict, OwnValuePos(dict, "Dest"), owner);
//   if (auto value = ConvertDestination(source, output, dest)) annot->AddItem("Dest",
//   std::move(value));
//
//   CActionChain chain = ParseAction(source, dict, OwnValuePos(dict, "A"), owner);
//   if (const PDFStuffer::CPDFAction* head = StuffActions(source, output, chain))
//       annot->AddReference("A", head);
//
// (ReadDestination and ParseAction are the readers of reader/outlines.h; `owner` is the
// indirect object that holds the dictionary, for decrypting its strings.) Both may be called
// while the pages are converted: an explicit destination refers to its output page through the
// page slot of its page record, which the driver fills when it makes the page.
#pragma once

#include <memory>

#include "reader/outlines.h"
#include "rebuild/documents.h"
#include "stuffer/outlines.h"

namespace PDFParser {

// The value to write for a destination: a name string for a named destination; an explicit
// destination [page view] for a page of this document; [n view] for a page of another
// document (GoToR). Null (logged) when it cannot be kept: no destination, or a page that is not
// among the document's pages. The value is owned by the caller (a dictionary entry).
std::unique_ptr<PDFStuffer::CPDFObject>
ConvertDestination(SourceDocument& source, OutputDocument& output, const CDestination& destination);

// The chain as registered actions linked by Next, in the chain's order. Returns the first kept
// action (the head to refer to), null when none is kept. An action that cannot be kept (a type
// that is not carried, a missing entry the type requires, a destination whose page is gone) is
// left out of the chain with a log line; a format fault is contained per action.
PDFStuffer::CPDFAction* StuffActions(SourceDocument& source, OutputDocument& output,
                                     const CActionChain& chain);

// One file reference as a registered file object; null when it cannot be made.
PDFStuffer::CPDFFileObj* CreateFileDict(OutputDocument& output, const CFileRef& file);

} // namespace PDFParser
