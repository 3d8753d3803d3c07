// Internal: the bound on the value readers that follow references and nested arrays.
#pragma once

#include <algorithm>
#include <vector>

#include "Common/logger/logger.h"
#include "syntax/syntax.h"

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

} // namespace PDFParser
