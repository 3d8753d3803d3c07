// The backtracking regular-expression engine that every decision of the reader rests on.
//
// Syntax: ^ $ . [set] [^set] (group) | * + ? \< \> and \c for a literal c; at most nine groups.
// A pattern compiles once into a node program; Match runs it with bounded backtracking, so no
// pattern/subject pair can exhaust the stack or run for an unbounded time: when a bound is hit
// the match fails and a line is logged.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class CRegProgram;
struct CRegScratch;

class CRegPattern {
public:
    // Compiles the pattern; never fails. A pattern that does not compile gives a program whose
    // compiled flag is false, and every Match of it returns false. With caseInsensitive, every
    // letter outside a bracket expression is rewritten as the set of its two cases first.
    explicit CRegPattern(const char* pattern, bool caseInsensitive = false);
    CRegPattern(const CRegPattern& other);            // shares the program
    CRegPattern& operator=(const CRegPattern& other); // shares the program
    ~CRegPattern();

    bool IsCompiled() const;

    // True when the pattern matches somewhere in the zero-terminated subject (only at its start
    // for patterns that begin with ^). The first position that matches wins.
    bool Match(const char* subject);
    // The same over the bounded subject [subject, subject + length): the byte at `length` is
    // never read and behaves as the terminating zero; a zero byte before it ends the subject
    // as well. Nothing is written to the subject.
    bool Match(const char* subject, size_t length);
    // Anchored form: true when the pattern matches starting exactly at `subject` (as if the
    // pattern began with ^), over the bounded subject. Used for searches that try many
    // positions without compiling a second, anchored pattern.
    bool MatchHere(const char* subject, size_t length);

    // Captures of the last match: slot 0 is the whole match, 1 to 9 the groups. Slots outside
    // 0..9 and unset slots read as empty / -1 start.
    std::string GetGroup(int slot);
    int GetGroupLength(int slot); // end - start; 0 for an unset slot; -1 without a program
    // Offset of the slot's start from the subject given to the last Match, -1 when unset.
    long GroupOffset(int slot) const;
    // The highest slot set by the last match (leading run of set slots minus 1), -1 after a
    // failed match.
    int LastGroup() const;

    // The one byte every match must begin with, or -1 when there is no single such byte (for
    // searches that jump to candidate positions with memchr). Match itself already skips
    // positions that cannot start a match.
    int FirstByte() const;

    // Empties the error texts of the pattern and of its program.
    void ClearError();
    // The pattern's error text, else its program's: a compile error ("too many ()", ...) stays
    // readable there until ClearError, GetGroup or GetGroupLength clears it.
    const std::string& ErrorText() const;

    // Bounds of one Match: the step budget is kBudgetBase + kBudgetPerByte per subject byte,
    // at most kBudgetCap; at most kMaxChoices open backtracking points.
    static constexpr unsigned long long kBudgetBase = 1ull << 20;
    static constexpr unsigned long long kBudgetPerByte = 64;
    static constexpr unsigned long long kBudgetCap = 1ull << 31;
    static constexpr size_t kMaxChoices = size_t(1) << 20;

private:
    std::shared_ptr<CRegProgram> program_;
    const char* lastSubject_ = nullptr;
    std::string error_;
    std::unique_ptr<CRegScratch> scratch_; // reused work space of the matcher; never shared
    void MakePrivate();
    bool Run(const char* subject, size_t length, bool here);
};

// A process-wide pattern with fixed text, compiled on its first use and destroyed at unload.
// Declared at namespace scope (constant-initialised, so usable from any static initialiser):
//     static CFixedPattern kHeader("^[0-9]+ [0-9]+ obj");
//     if (kHeader.Get().Match(text)) ...
// The captures are those of the latest Match and are read right after it.
class CFixedPattern {
public:
    constexpr explicit CFixedPattern(const char* text, bool caseInsensitive = false)
        : text_(text), caseInsensitive_(caseInsensitive) {}
    CFixedPattern(const CFixedPattern&) = delete;
    CFixedPattern& operator=(const CFixedPattern&) = delete;

    CRegPattern& Get();
    const char* Text() const { return text_; }

private:
    const char* text_;
    bool caseInsensitive_;
    std::once_flag once_;
    std::unique_ptr<CRegPattern> pattern_;
};
