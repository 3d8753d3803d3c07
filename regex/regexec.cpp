// The matcher: a backtracking run of the node program with an explicit stack of choice points
// instead of recursion, so that its depth costs heap, not machine stack, and is bounded.
//
// The search order is that of a recursive matcher: alternatives in order, repetitions from the
// longest count down, the first success wins. A capture slot holds the position of the last
// OPEN/CLOSE node passed on the successful path; writes are undone on backtracking through a
// trail. Once a match has taken a few thousand steps, the matcher also remembers the
// (node, position) pairs at which a BRANCH or repetition was entered: whether the rest of the
// program matches from there depends on nothing else, so a second arrival there has failed
// before and is cut off. This turns the exponential cases such as (a|aa)*c into polynomial
// ones; the step budget bounds whatever remains.
#include <algorithm>
#include <cstring>

#include "regex/regprogram.h"

using namespace regex_detail;
using Acc = CRegProgramAccessor;

namespace {

// Steps one attempt may take before failed states are kept (for the rest of the match).
constexpr unsigned long long kRememberAfter = 2048;
constexpr int kCaptureCells = 2 * kSlots; // starts 0..9, ends 10..19

bool IsWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

class CMatcher {
public:
    CMatcher(CRegProgram& program, CRegScratch& scratch, const unsigned char* subject, size_t limit,
             const CRegLimits& limits)
        : prog_(program), code_(program.code), scratch_(scratch), s_(subject), limit_(limit),
          limits_(limits) {}

    // One attempt at `start`; true with the end position and the group captures on success.
    bool Try(size_t start, size_t* end);

    long Capture(int cell) const { return cells_[cell]; }
    // The characters the simple node at `operand` matches from `pos` on, at most.
    size_t RunLength(size_t operand, size_t pos) { return Repeat(operand, pos); }
    int abandoned = 0;

private:
    bool AtEnd(size_t i) const { return i >= limit_ || s_[i] == 0; }
    unsigned char At(size_t i) const { return AtEnd(i) ? 0 : s_[i]; }
    bool InSet(size_t operand, unsigned char c) const {
        return c != 0 &&
               std::strchr(reinterpret_cast<const char*>(code_.data() + operand), c) != nullptr;
    }
    bool Step() {
        if (++steps_ <= limits_.budget) return true;
        abandoned = kAbandonSteps;
        return false;
    }
    bool Remember(size_t node, size_t pos);
    bool Push(size_t node, size_t pos, size_t count);
    bool Backtrack(size_t* node, size_t* pos);
    void SetCapture(int cell, size_t pos);
    void Undo(size_t trail);
    size_t Repeat(size_t operand, size_t pos);
    bool OperandIsString(size_t operand) const {
        return operand < code_.size() &&
               std::memchr(code_.data() + operand, 0, code_.size() - operand) != nullptr;
    }

    CRegProgram& prog_;
    const std::vector<unsigned char>& code_;
    CRegScratch& scratch_;
    const unsigned char* s_;
    size_t limit_;
    CRegLimits limits_;
    unsigned long long steps_ = 0;
    unsigned long long tryStart_ = 0; // steps_ when the current attempt began
    bool remembering_ = false;
    uint64_t generation_ = 0;
    long cells_[kCaptureCells];
    uint64_t stamps_[kCaptureCells];
};

bool CMatcher::Remember(size_t node, size_t pos) {
    if (!remembering_) {
        if (steps_ - tryStart_ < kRememberAfter) return true;
        remembering_ = true;
    }
    return scratch_.visited.Insert(static_cast<uint64_t>(pos) * 32768u + node);
}

bool CMatcher::Push(size_t node, size_t pos, size_t count) {
    if (scratch_.choices.size() >= limits_.maxChoices) {
        abandoned = kAbandonDepth;
        return false;
    }
    scratch_.choices.push_back({pos, count, ++generation_, static_cast<uint32_t>(node),
                                static_cast<uint32_t>(scratch_.trail.size())});
    return true;
}

void CMatcher::SetCapture(int cell, size_t pos) {
    if (!scratch_.choices.empty() && stamps_[cell] != scratch_.choices.back().mark) {
        scratch_.trail.push_back({cell, cells_[cell]});
        stamps_[cell] = scratch_.choices.back().mark;
    }
    cells_[cell] = static_cast<long>(pos);
}

void CMatcher::Undo(size_t trail) {
    while (scratch_.trail.size() > trail) {
        const CRegScratch::CSaved& saved = scratch_.trail.back();
        cells_[saved.slot] = saved.value;
        stamps_[saved.slot] = 0;
        scratch_.trail.pop_back();
    }
}

// How many characters the simple node at `operand` matches from `pos` on, at most.
size_t CMatcher::Repeat(size_t operand, size_t pos) {
    size_t n = 0;
    switch (code_[operand]) {
    case kAny: {
        const void* zero = std::memchr(s_ + pos, 0, limit_ - pos);
        n = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - (s_ + pos))
                 : limit_ - pos;
        break;
    }
    case kExactly: {
        unsigned char c = code_[Acc::Operand(operand)];
        while (!AtEnd(pos + n) && s_[pos + n] == c)
            ++n;
        break;
    }
    case kAnyOf:
        while (!AtEnd(pos + n) && InSet(Acc::Operand(operand), s_[pos + n]))
            ++n;
        break;
    case kAnyBut:
        while (!AtEnd(pos + n) && !InSet(Acc::Operand(operand), s_[pos + n]))
            ++n;
        break;
    default:
        prog_.SetError(5);
        return 0;
    }
    steps_ += n / 16;
    return n;
}

// Resumes the latest choice point with its next alternative; false when none is left.
bool CMatcher::Backtrack(size_t* node, size_t* pos) {
    auto& choices = scratch_.choices;
    while (!choices.empty()) {
        if (!Step()) return false;
        CRegScratch::CChoice& c = choices.back();
        Undo(c.trail);
        if (code_[c.node] == kBranch) {
            size_t alternative = c.node;
            *pos = c.pos;
            size_t next = Acc::Next(code_, alternative);
            if (Acc::HasNode(code_, next) && code_[next] == kBranch) {
                c.node = static_cast<uint32_t>(next);
                c.mark = ++generation_;
            } else {
                choices.pop_back();
            }
            *node = Acc::Operand(alternative);
            return true;
        }
        // STAR or PLUS: the next shorter count whose continuation can start here.
        size_t minimum = code_[c.node] == kPlus ? 1 : 0;
        size_t after = Acc::Next(code_, c.node);
        int lookahead = -1;
        if (Acc::HasNode(code_, after) && code_[after] == kExactly &&
            Acc::Operand(after) < code_.size())
            lookahead = code_[Acc::Operand(after)];
        if (lookahead > 0) {
            // Skip straight to the longest count whose next byte can start the continuation.
            size_t scanned = 0;
            while (c.count > minimum && At(c.pos + c.count) != lookahead) {
                --c.count;
                ++scanned;
            }
            steps_ += scanned / 16;
            if (At(c.pos + c.count) != lookahead) {
                choices.pop_back();
                continue;
            }
        }
        *pos = c.pos + c.count;
        *node = after;
        if (c.count > minimum) {
            --c.count;
            c.mark = ++generation_;
        } else {
            choices.pop_back();
        }
        return true;
    }
    return false;
}

bool CMatcher::Try(size_t start, size_t* end) {
    for (int i = 0; i < kCaptureCells; ++i) {
        cells_[i] = -1;
        stamps_[i] = 0;
    }
    scratch_.choices.clear();
    scratch_.trail.clear();
    tryStart_ = steps_;

    size_t node = 1;
    size_t pos = start;
    for (;;) {
        if (!Step()) return false;
        bool failed = false;
        if (!Acc::HasNode(code_, node)) {
            prog_.SetError(kErrPointers);
            return false;
        }
        unsigned char op = code_[node];
        size_t next = Acc::Next(code_, node);
        switch (op) {
        case kEnd:
            *end = pos;
            return true;
        case kBol:
            failed = pos != 0;
            break;
        case kEol:
            failed = !AtEnd(pos);
            break;
        case kAny:
            if (AtEnd(pos))
                failed = true;
            else
                ++pos;
            break;
        case kAnyOf:
        case kAnyBut:
            if (!OperandIsString(Acc::Operand(node))) {
                prog_.SetError(kErrCorruption);
                return false;
            }
            if (AtEnd(pos) || InSet(Acc::Operand(node), s_[pos]) != (op == kAnyOf))
                failed = true;
            else
                ++pos;
            break;
        case kExactly: {
            size_t o = Acc::Operand(node);
            if (!OperandIsString(o)) {
                prog_.SetError(kErrCorruption);
                return false;
            }
            for (; code_[o] != 0; ++o, ++pos) {
                if (AtEnd(pos) || s_[pos] != code_[o]) {
                    failed = true;
                    break;
                }
            }
            break;
        }
        case kNothing:
        case kBack:
            break;
        case kBranch:
            if (!Acc::HasNode(code_, next) || code_[next] != kBranch) {
                next = Acc::Operand(node); // a single alternative
            } else {
                // The choice point tries the alternatives in turn, this one first.
                if (Remember(node, pos) && !Push(node, pos, 0)) return false;
                failed = true;
            }
            break;
        case kStar:
        case kPlus: {
            if (!Remember(node, pos) || !Acc::HasNode(code_, Acc::Operand(node))) {
                failed = true;
                break;
            }
            size_t count = Repeat(Acc::Operand(node), pos);
            if (count < (op == kPlus ? 1u : 0u)) {
                failed = true;
                break;
            }
            if (!Push(node, pos, count)) return false;
            failed = true; // the choice point tries the counts, longest first
            break;
        }
        case kWordA:
            failed = !IsWord(At(pos)) || (pos > 0 && IsWord(s_[pos - 1]));
            break;
        case kWordZ:
            failed = IsWord(At(pos));
            break;
        default:
            if (op > kOpen && op < kOpen + kSlots) {
                SetCapture(op - kOpen, pos);
            } else if (op > kClose && op < kClose + kSlots) {
                SetCapture(kSlots + op - kClose, pos);
            } else {
                prog_.SetError(kErrCorruption);
                return false;
            }
            break;
        }
        if (!failed) {
            node = next;
            continue;
        }
        if (abandoned || !Backtrack(&node, &pos)) return false;
    }
}

// The STAR or PLUS node a match starts with (behind groups that open there), or 0.
size_t LeadingRepeat(const std::vector<unsigned char>& code) {
    size_t node = 1;
    for (int guard = 0; guard <= kSlots + 1 && Acc::HasNode(code, node); ++guard) {
        unsigned char op = code[node];
        size_t next = Acc::Next(code, node);
        if (op == kBranch) {
            if (Acc::HasNode(code, next) && code[next] == kBranch) return 0;
            node = Acc::Operand(node);
        } else if (op > kOpen && op < kOpen + kSlots) {
            node = next;
        } else {
            return op == kStar || op == kPlus ? node : 0;
        }
    }
    return 0;
}

} // namespace

bool CRegScratch::CStateSet::Insert(uint64_t key) {
    ++key; // 0 marks an empty slot
    if (slots_.empty()) slots_.assign(1024, 0);
    if (2 * (count_ + 1) > slots_.size() && slots_.size() < kMaxSlots) {
        std::vector<uint64_t> old(slots_.size() * 2, 0);
        old.swap(slots_);
        count_ = 0;
        for (uint64_t k : old)
            if (k != 0) Insert(k - 1);
    }
    size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[i] != 0) {
        if (slots_[i] == key) return false;
        i = (i + 1) & mask;
    }
    if (2 * (count_ + 1) > slots_.size()) return true; // full: no longer recorded
    slots_[i] = key;
    ++count_;
    return true;
}

void CRegScratch::CStateSet::Clear() {
    if (count_ == 0) return;
    if (slots_.size() > 4096)
        std::vector<uint64_t>().swap(slots_);
    else
        std::fill(slots_.begin(), slots_.end(), 0);
    count_ = 0;
}

void CRegScratch::Release() {
    constexpr size_t kKeep = 4096;
    if (choices.capacity() > kKeep) std::vector<CChoice>().swap(choices);
    if (trail.capacity() > kKeep) std::vector<CSaved>().swap(trail);
    visited.Clear();
}

bool RegExecute(CRegProgram& program, CRegScratch& scratch, const unsigned char* subject,
                size_t length, bool here, const CRegLimits& limits, int* abandoned) {
    program.ClearCaptures();
    *abandoned = 0;
    scratch.visited.Clear();

    bool searching = !here && !program.anchored;
    if (searching) {
        // A search looks at every position, so the subject's true end is worth finding first.
        const void* zero = std::memchr(subject, 0, length);
        if (zero) length = static_cast<size_t>(static_cast<const unsigned char*>(zero) - subject);
        if (program.mustLength > 0) {
            const unsigned char* must = program.code.data() + program.mustOffset;
            const unsigned char* found =
                std::search(subject, subject + length, must, must + program.mustLength);
            if (found == subject + length) return false;
        }
    }

    CMatcher matcher(program, scratch, subject, length, limits);
    size_t end = 0;
    size_t start = 0;
    bool matched = false;
    if (!searching) {
        if (!(here && program.hasLead && (length == 0 || !program.lead[subject[0]])))
            matched = matcher.Try(0, &end);
    } else {
        // After a failed attempt that began with a repetition over a run of n characters, the
        // attempts inside that run can only reach continuations already tried: skip them.
        size_t repeat = LeadingRepeat(program.code);
        const std::array<bool, 256>& lead = program.lead;
        size_t last = program.hasLead ? length : length + 1; // the end never has a lead byte
        for (start = 0; start < last; ++start) {
            if (program.hasLead && !lead[subject[start]]) continue;
            if ((matched = matcher.Try(start, &end)) || matcher.abandoned) break;
            if (repeat != 0) start += matcher.RunLength(Acc::Operand(repeat), start);
        }
    }

    if (matched) {
        program.starts[0] = static_cast<long>(start);
        program.ends[0] = static_cast<long>(end);
        for (int slot = 1; slot < kSlots; ++slot) {
            program.starts[slot] = matcher.Capture(slot);
            program.ends[slot] = matcher.Capture(kSlots + slot);
        }
    }
    *abandoned = matcher.abandoned;
    program.UpdateLastGroup();
    scratch.Release();
    return matched;
}
