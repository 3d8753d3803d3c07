// The compiled form of a pattern and the two passes that produce it.
//
// A program is a byte string: the magic byte, then nodes. A node is an opcode byte, a 16-bit
// little-endian offset to the next node (0 for none; backward for BACK, forward otherwise) and
// an operand: a zero-terminated string for EXACTLY, ANYOF and ANYBUT, the following node for
// BRANCH, STAR and PLUS, nothing for the others.
//
// The parser runs twice over a pattern: CRegValidator only measures the program, CRegCompiler
// then emits it into a buffer of the measured size. Both share the recursive-descent parser of
// CRegCompilerBase, which recurses only into groups, so its depth is bounded by the nine-group
// limit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace regex_detail {

enum RegOpcode : unsigned char {
    kEnd = 0,
    kBol = 1,
    kEol = 2,
    kAny = 3,
    kAnyOf = 4,
    kAnyBut = 5,
    kBranch = 6,
    kBack = 7,
    kExactly = 8,
    kNothing = 9,
    kStar = 10,
    kPlus = 11,
    kWordA = 12,
    kWordZ = 13,
    kOpen = 20,  // OPEN+n, n = 1..9
    kClose = 30, // CLOSE+n, n = 1..9
};

constexpr unsigned char kMagic = 0x9C;
constexpr size_t kMaxProgram = 32766; // largest program; 32,767 measured bytes is too big
constexpr int kSlots = 10;            // slot 0 the whole match, 1..9 the groups
constexpr size_t kNodeHeader = 3;

// Error numbers.
enum RegError {
    kErrNullExec = 1,
    kErrCorrupted = 2,
    kErrCorruption = 3,
    kErrPointers = 4,
    kErrNullComp = 10,
    kErrTooBig = 11,
    kErrTooManyParens = 12,
    kErrUnterminatedParen = 13,
    kErrUnmatchedParen = 14,
    kErrJunk = 15,
    kErrEmptyOperand = 16,
    kErrNested = 17,
    kErrRange = 18,
    kErrUnmatchedBracket = 19,
    kErrUnexpected = 20,
    kErrFollowsNothing = 21,
    kErrTrailingBackslash = 22,
    kErrNullRegexp = 24,
};

} // namespace regex_detail

// Holds an error text, empty until an error is recorded.
class CRegErrorHandler {
public:
    // The text of an error number; "Unknown error" for numbers without one.
    static const char* ErrorText(int number);

    void SetError(int number) { error_ = ErrorText(number); }
    void SetErrorText(const std::string& text) { error_ = text; }
    void ClearError() { error_.clear(); }
    const std::string& Error() const { return error_; }

private:
    std::string error_;
};

// Reads nodes of a program held in a byte buffer. Places are offsets into the buffer; place 0
// is the magic byte and so never a node, which lets 0 stand for "no node".
class CRegProgramAccessor : public CRegErrorHandler {
public:
    static bool HasNode(const std::vector<unsigned char>& code, size_t p) {
        return p != 0 && p + regex_detail::kNodeHeader <= code.size();
    }
    static unsigned char Op(const std::vector<unsigned char>& code, size_t p) { return code[p]; }
    static size_t Offset(const std::vector<unsigned char>& code, size_t p) {
        return static_cast<size_t>(code[p + 1]) | (static_cast<size_t>(code[p + 2]) << 8);
    }
    // The next node, or 0 when there is none or the offset leads out of the program.
    static size_t Next(const std::vector<unsigned char>& code, size_t p);
    static size_t Operand(size_t p) { return p + regex_detail::kNodeHeader; }
};

// The shared parser. Flags carried upward describe what a parsed part can match.
class CRegCompilerBase : public CRegProgramAccessor {
public:
    enum Flags { kHasWidth = 1, kSimple = 2, kSpStart = 4 };

    virtual ~CRegCompilerBase() = default;

    // Parses the whole pattern; false (with the error text set) when it does not compile.
    // `flags` receives the flags of the top level.
    bool Parse(const char* pattern, int* flags);

protected:
    // The five emit and link operations the passes implement.
    virtual void EmitByte(unsigned char c) = 0;
    virtual size_t EmitNode(unsigned char op) = 0;
    virtual void InsertNode(unsigned char op, size_t operand) = 0;
    virtual void LinkTail(size_t p, size_t target) = 0;
    virtual void LinkOperandTail(size_t p, size_t target) = 0;
    // The next node of an emitted node, 0 in the measuring pass.
    virtual size_t NextOf(size_t p) const = 0;

    size_t Fail(int number) {
        SetError(number);
        return 0;
    }

    const char* parse_ = nullptr; // parse position in the pattern
    int nextGroup_ = 1;           // number of the next group

private:
    size_t ParseAlternatives(bool group, int* flags);
    size_t ParseBranch(int* flags);
    size_t ParsePiece(int* flags);
    size_t ParseAtom(int* flags);
    size_t ParseSet();
    size_t ParseLiteralRun(int* flags);
};

// Measuring pass: counts the bytes the program will need.
class CRegValidator : public CRegCompilerBase {
public:
    size_t Size() const { return size_; }

protected:
    void EmitByte(unsigned char) override { ++size_; }
    size_t EmitNode(unsigned char) override;
    void InsertNode(unsigned char, size_t) override { size_ += regex_detail::kNodeHeader; }
    void LinkTail(size_t, size_t) override {}
    void LinkOperandTail(size_t, size_t) override {}
    size_t NextOf(size_t) const override { return 0; }

private:
    size_t size_ = 1; // the magic byte
};

// Emitting pass: writes the program, starting with the magic byte.
class CRegCompiler : public CRegCompilerBase {
public:
    explicit CRegCompiler(size_t reserve);
    std::vector<unsigned char> TakeCode() { return std::move(code_); }

protected:
    void EmitByte(unsigned char c) override { code_.push_back(c); }
    size_t EmitNode(unsigned char op) override;
    void InsertNode(unsigned char op, size_t operand) override;
    void LinkTail(size_t p, size_t target) override;
    void LinkOperandTail(size_t p, size_t target) override;
    size_t NextOf(size_t p) const override { return Next(code_, p); }

private:
    std::vector<unsigned char> code_;
};

// A compiled pattern with the captures of its latest match. Capture positions are offsets from
// the subject of that match (-1 when unset). Copies are deep; pattern objects share one
// program until one of them matches (copy-on-write).
class CRegProgram : public CRegProgramAccessor {
public:
    // Compiles `pattern` (already rewritten for case-insensitive matching).
    explicit CRegProgram(const char* pattern);

    size_t programSize = 0;
    long starts[regex_detail::kSlots];
    long ends[regex_detail::kSlots];
    int firstChar = 0;     // 0 when there is none
    bool anchored = false; // first node is BOL
    size_t mustOffset = 0; // offset of the required literal in the code, 0 for none
    size_t mustLength = 0;
    std::vector<unsigned char> code;
    bool compiled = false;
    int lastGroup = -1;
    // The bytes every match must start with, when that is known (never the zero byte). A
    // search skips the other positions.
    bool hasLead = false;
    std::array<bool, 256> lead{};
    // The only lead byte, when there is exactly one; -1 otherwise (set with the lead bytes).
    int onlyLead = -1;

    void ClearCaptures();
    void UpdateLastGroup();

private:
    void Optimise(int flags);
    bool AddLead(size_t node, int* budget);
};

// Rewrites a pattern for case-insensitive matching: every letter outside a bracket expression
// becomes the set of its two cases ("Type" -> "[Tt][Yy][Pp][Ee]").
std::string RegCaseInsensitive(const char* pattern);

// Work space of the matcher, kept by a pattern object between matches so that repeated
// matches do not allocate.
struct CRegScratch {
    struct CChoice {
        size_t pos;    // input position to go back to
        size_t count;  // STAR/PLUS: the next count to try
        uint64_t mark; // generation of the capture saves made under this choice
        uint32_t node; // the BRANCH of the next alternative, or the STAR/PLUS node
        uint32_t trail;
    };
    struct CSaved {
        int slot; // 0..9 starts, 10..19 ends
        long value;
    };
    // A set of (node, position) keys: open addressing, at most kMaxSlots slots, half full.
    class CStateSet {
    public:
        static constexpr size_t kMaxSlots = size_t(1) << 21;
        // False when the key was there already; a full set only answers whether it is.
        bool Insert(uint64_t key);
        void Clear();
        size_t Size() const { return count_; }

    private:
        std::vector<uint64_t> slots_; // key + 1, 0 for an empty slot
        size_t count_ = 0;
    };

    std::vector<CChoice> choices;
    std::vector<CSaved> trail;
    CStateSet visited; // (node, position) pairs known to fail
    void Release();    // drops memory grown by a large match
};

// Limits of one match.
struct CRegLimits {
    unsigned long long budget; // steps
    size_t maxChoices;
};

// Runs a compiled program over the subject [subject, subject + length), which also ends at a
// zero byte. With `here` only a match starting at the subject's first byte counts. Captures
// land in the program. `abandoned` receives 0, or kAbandonSteps / kAbandonDepth when a limit
// was hit (the match then fails).
enum { kAbandonSteps = 1, kAbandonDepth = 2 };
bool RegExecute(CRegProgram& program, CRegScratch& scratch, const unsigned char* subject,
                size_t length, bool here, const CRegLimits& limits, int* abandoned);
