// After the pages: the outline tree and the named destinations.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "rebuild/actions.h"
#include "rebuild/converters.h"

namespace PDFParser {

namespace {

// The items of the tree in depth-first order (an item, then its children's subtrees), without
// recursion.
std::vector<size_t> DepthFirst(const COutlineTree& tree) {
    std::vector<size_t> order;
    order.reserve(tree.items.size());
    // Both lists are pushed in reverse because the stack hands out its last entry first. With top
    // level {0, 3} and item 0 holding children {1, 2}, the stack goes 3 0, then 3 2 1, and the
    // order comes out as 0 1 2 3.
    std::vector<size_t> stack(tree.topLevel.rbegin(), tree.topLevel.rend());
    while (!stack.empty()) {
        const size_t index = stack.back();
        stack.pop_back();
        // An index past the items is dropped here, and the passes below make the same test on the
        // child lists, which still contain it.
        if (index >= tree.items.size()) continue;
        order.push_back(index);
        const std::vector<size_t>& children = tree.items[index].children;
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return order;
}

} // namespace

// Works in three passes over the same depth-first order: make the items, link them, count them.
// Linking waits until every item that can be made exists, and counting relies on knowing which
// ones were made.
bool StuffOutLines(SourceDocument& source, OutputDocument& output) {
    const CDocumentStructure* structure = source.StructureIfAny();
    if (!structure || !structure->outline) return false;
    const COutlineTree& tree = *structure->outline;
    LogInfo("S: PDFParser::CPDFFile::StuffOutLine()");
    PDFStuffer::CPDFOutLines* root = output.CreateOutLines();
    if (!root) return false;
    output.SetOutLinesRoot(nullptr, nullptr, nullptr);

    // One output item per source item, made in depth-first order, each followed by its actions.
    const std::vector<size_t> order = DepthFirst(tree);
    // Runs parallel to tree.items. A null entry is an item that was never made, and the later
    // passes step over it.
    std::vector<PDFStuffer::CPDFOutLine*> made(tree.items.size(), nullptr);
    for (size_t index : order) {
        // The check stands outside ContainFault, so the exception leaves the function directly
        // instead of passing through the handling meant for a single item.
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        PDFStuffer::CPDFOutLine* outline = output.CreateOutLine();
        if (!outline) {
            LogError("StuffOutLine: no more outline items can be made; the rest is left out");
            // Because parents precede their children in the order, stopping here cannot leave a
            // made item whose parent is missing.
            break;
        }
        // Stored before the fields are filled, so an item whose conversion faults still takes its
        // place in the links and counts, with the fields set up to that point.
        made[index] = outline;
        const COutlineItem& item = tree.items[index];
        ContainFault("T: exception in PDFParser::CPDFFile::StuffOutLine", [&] {
            outline->title = item.title;
            outline->flags = item.flags;
            outline->colour = item.colour;
            if (item.destination.kind != CDestination::kNone)
                outline->destination = ConvertDestination(source, output, item.destination);
            // The test is on the converted destination, not the source one: when
            // ConvertDestination gives null, the item falls back to its actions.
            if (!item.actions.empty()) {
                if (outline->destination) {
                    LogInfo("StuffOutLine: an item with both /Dest and /A keeps its /Dest");
                } else {
                    outline->action = StuffActions(source, output, item.actions);
                }
            }
        });
    }

    // Links among the items that were made: parents, siblings, first and last children.
    auto link = [&](const std::vector<size_t>& children, const PDFStuffer::CPDFObject* parent,
                    const PDFStuffer::CPDFObject** first, const PDFStuffer::CPDFObject** last) {
        PDFStuffer::CPDFOutLine* previous = nullptr;
        for (size_t child : children) {
            PDFStuffer::CPDFOutLine* outline = child < made.size() ? made[child] : nullptr;
            // An item that was not made is passed over without touching `previous`, so its
            // neighbours are joined to each other across the gap.
            if (!outline) continue;
            outline->parent = parent;
            outline->previous = previous;
            if (previous) previous->next = outline;
            // Set once, by the first made child, which needs *first to be null on entry; `last`
            // moves on with every made child.
            if (!*first) *first = outline;
            *last = outline;
            previous = outline;
        }
    };
    link(tree.topLevel, root, &root->first, &root->last);
    for (size_t index : order)
        if (made[index])
            link(tree.items[index].children, made[index], &made[index]->first, &made[index]->last);

    // Count from what was written: an open item counts its visible descendants, a closed one
    // the negative of the descendants that opening it would show. Children come after their
    // parent in `order`, so walking it backwards sees every child before its parent.
    std::vector<int32_t> visible(tree.items.size(), 0);
    // A missing count and a count of zero are both treated as closed, like a negative one.
    auto isOpen = [&](size_t index) {
        return tree.items[index].count && *tree.items[index].count > 0;
    };
    // What one child adds to its parent: itself, plus its own visible descendants if it is open.
    // An open item with a closed child (three leaves) and an open child (two leaves) gets 1 + (1 +
    // 2) = 4, while the closed child itself is written as -3.
    auto shown = [&](size_t child) { return 1 + (isOpen(child) ? visible[child] : 0); };
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const size_t index = *it;
        if (!made[index]) continue;
        int64_t total = 0;
        for (size_t child : tree.items[index].children)
            if (child < made.size() && made[child]) total += shown(child);
        visible[index] = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        // A leaf has a total of 0, so its count is 0 whether it is open or closed.
        made[index]->count = isOpen(index) ? visible[index] : -visible[index];
    }
    // The root has no closed state, so its count is the plain sum over the top-level items and is
    // not negated.
    int64_t top = 0;
    for (size_t index : tree.topLevel)
        if (index < made.size() && made[index]) top += shown(index);
    root->count = static_cast<int32_t>(std::min<int64_t>(top, INT32_MAX));
    LogInfo("F: PDFParser::CPDFFile::StuffOutLine()");
    return root->first != nullptr;
}

// Each name is handled on its own: a return inside the lambda drops that name only and the loop
// goes on. The result is true when at least one name was added.
bool StuffDestinations(SourceDocument& source, OutputDocument& output) {
    const CDocumentStructure* structure = source.StructureIfAny();
    if (!structure || structure->destinations.empty()) return false;
    const auto& destinations = structure->destinations;
    const unsigned n = static_cast<unsigned>(destinations.size());
    unsigned written = 0;
    for (unsigned j = 0; j < n; ++j) {
        if (control::CancelRequested()) throw CCancelled(status::kWriteFailed);
        const CNamedDestination& named = destinations[j];
        ContainFault("T: exception while creating dest", [&] {
            if (named.destination.kind != CDestination::kExplicit &&
                named.destination.kind != CDestination::kRemote) {
                LogErrorValue("A named destination without a page is left out:",
                              named.name.c_str());
                return;
            }
            std::unique_ptr<PDFStuffer::CPDFObject> value =
                ConvertDestination(source, output, named.destination);
            if (!value) {
                LogErrorValue("The named destination's page is gone; the name is left out:",
                              named.name.c_str());
                return;
            }
            // Asked for only once a converted value is in hand, so names that are left out above
            // do not cause a names object to be created.
            if (!output.CreateNames()) return;
            PDFStuffer::CPDFDest* dest = output.CreateDest();
            if (!dest) {
                LogErrorF("Dest #%u/%u creation error: CurDest==NULL", j + 1, n);
                return;
            }
            dest->SetDestination(std::move(value));
            // Counted only when the name was really added, since `written` decides both the log
            // line and the result.
            if (output.AddDestName(named.name.c_str(), dest)) ++written;
        });
    }
    LogInfoF("%u of %u named destinations written", written, n);
    return written > 0;
}

} // namespace PDFParser
