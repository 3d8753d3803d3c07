// Internal: the reference follower of the value readers, and the bound on how far they follow
// references and nested arrays.
#pragma once

#include <algorithm>
#include <vector>

#include "Common/logger/logger.h"
#include "syntax/objects.h"

namespace PDFParser {

// Bounds the value readers that follow references and nested arrays: a depth limit, the chain
// of objects being followed (a reference back into it ends that branch) and a budget of
// follows for one top-level call.
struct CFollowState {
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxFollows = 100000;
    int depth = 0;
    int follows = 0;
    std::vector<const void*> chain; // objects (and arrays, by their text) being followed

    bool Enter(const void* object) {
        if (depth >= kMaxDepth || follows >= kMaxFollows ||
            (object && std::find(chain.begin(), chain.end(), object) != chain.end())) {
            LogErrorF("Reference chain too deep or circular (depth %d)", depth);
            return false;
        }
        chain.push_back(object);
        ++depth;
        ++follows;
        return true;
    }
    void Leave() {
        chain.pop_back();
        --depth;
    }
};

// Follows the reference at the position of the element's window: the object it designates is
// looked up in the document (none without a document) and, within the state's bounds, handed
// to visit(object). Returns the length of the reference's text.
template <typename Visit>
Pos FollowReference(const CPDFSyntax& element, Pos position, CPDFDocument* document,
                    CFollowState& state, Visit&& visit) {
    CReference reference(element.Text() + position,
                         element.GetLength() - static_cast<size_t>(position));
    CPDFSyntax* object = document ? document->GetIndirectObject(reference) : nullptr;
    if (object && state.Enter(object)) {
        visit(static_cast<const CPDFSyntax&>(*object));
        state.Leave();
    }
    return static_cast<Pos>(reference.GetLength());
}

// The value at the position (white space skipped first), references followed to the object
// they designate: read(element, position, document) is called for the first value that is not a
// reference. Nothing is read when there is no value, or a reference cannot be followed (no
// document, no object, the state's bounds). Without a document the element's own is used.
template <typename Read>
void ReadValue(const CPDFSyntax& element, Pos position, CPDFDocument* document, CFollowState& state,
               Read&& read) {
    if (!document) document = element.Document();
    const Pos p = element.SkipWhite(position, static_cast<Pos>(element.GetLength()), +1);
    if (p < 0) return;
    if (element.GetElementType(p) != kElementReference) {
        read(element, p, document);
        return;
    }
    if (!document) return;
    FollowReference(element, p, document, state,
                    [&](const CPDFSyntax& object) { ReadValue(object, 0, document, state, read); });
}

} // namespace PDFParser
