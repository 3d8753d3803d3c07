// The pattern object: compiles once, shares its program between copies until one of them
// matches, and reads the captures of the latest match.
#include "regex/regex.h"

#include <climits>
#include <cstring>

#include "Common/logger/logger.h"
#include "regex/regprogram.h"

using namespace regex_detail;

CRegPattern::CRegPattern(const char* pattern, bool caseInsensitive) {
    // A null pattern skips the rewrite, which would turn it into an empty one, so the program can
    // report the null argument.
    if (caseInsensitive && pattern != nullptr) {
        std::string rewritten = RegCaseInsensitive(pattern);
        program_ = std::make_shared<CRegProgram>(rewritten.c_str());
    } else {
        program_ = std::make_shared<CRegProgram>(pattern);
    }
}

// Copies share the program, captures included. The scratch memory is left out, as Run creates it
// on first use.
CRegPattern::CRegPattern(const CRegPattern& other)
    : program_(other.program_), lastSubject_(other.lastSubject_), error_(other.error_) {}

CRegPattern& CRegPattern::operator=(const CRegPattern& other) {
    if (this != &other) {
        program_ = other.program_;
        lastSubject_ = other.lastSubject_;
        error_ = other.error_;
    }
    return *this;
}

CRegPattern::~CRegPattern() = default;

bool CRegPattern::IsCompiled() const {
    return program_ && program_->compiled;
}

// Run calls this before it executes the program. The other holders keep the old program, so their
// captures stay as they were.
void CRegPattern::MakePrivate() {
    // The captures live in the program, so a pattern that matches needs its own.
    if (program_.use_count() > 1) program_ = std::make_shared<CRegProgram>(*program_);
}

bool CRegPattern::Match(const char* subject) {
    return Run(subject, subject ? std::strlen(subject) : 0, false);
}

bool CRegPattern::Match(const char* subject, size_t length) {
    return Run(subject, length, false);
}

bool CRegPattern::MatchHere(const char* subject, size_t length) {
    return Run(subject, length, true);
}

bool CRegPattern::Run(const char* subject, size_t length, bool here) {
    if (!program_) {
        error_ = CRegErrorHandler::ErrorText(kErrNullRegexp);
        return false;
    }
    if (program_->code.empty() || program_->code[0] != kMagic) {
        error_ = CRegErrorHandler::ErrorText(kErrCorrupted);
        return false;
    }
    // The refusals come before lastSubject_ changes, so the captures of the previous match still
    // fit the text they are read from.
    if (subject == nullptr) {
        error_ = CRegErrorHandler::ErrorText(kErrNullExec);
        return false;
    }
    MakePrivate();
    if (!scratch_) scratch_ = std::make_unique<CRegScratch>();
    // Only the pointer is kept: the subject must stay alive and unchanged for as long as GetGroup
    // is used.
    lastSubject_ = subject;
    // Capture offsets are longs (32 bits on Windows): a longer subject is seen up to there.
    if (length > static_cast<size_t>(LONG_MAX) - 1) length = static_cast<size_t>(LONG_MAX) - 1;

    // The budget grows with the subject; saturate rather than overflow.
    unsigned long long bytes = static_cast<unsigned long long>(length) + 1;
    unsigned long long budget = kBudgetCap;
    // Dividing the room under the cap avoids a multiplication that could overflow. Below this
    // bound the sum stays under the cap; otherwise the cap itself applies.
    if (bytes < (kBudgetCap - kBudgetBase) / kBudgetPerByte)
        budget = kBudgetBase + bytes * kBudgetPerByte;
    CRegLimits limits{budget, kMaxChoices};

    int abandoned = 0;
    bool matched = RegExecute(*program_, *scratch_, reinterpret_cast<const unsigned char*>(subject),
                              length, here, limits, &abandoned);
    // Giving up is only logged here; error_ is not set.
    if (abandoned == kAbandonSteps) {
        LogErrorF("Regular expression match abandoned after %s steps on a subject of %s bytes",
                  std::to_string(budget).c_str(), std::to_string(length).c_str());
    } else if (abandoned == kAbandonDepth) {
        LogErrorF("Regular expression match abandoned: more than %s open choices on a subject "
                  "of %s bytes",
                  std::to_string(kMaxChoices).c_str(), std::to_string(length).c_str());
    }
    return matched;
}

std::string CRegPattern::GetGroup(int slot) {
    ClearError();
    if (!program_) {
        error_ = CRegErrorHandler::ErrorText(kErrNullRegexp);
        return std::string();
    }
    if (slot < 0 || slot >= kSlots || lastSubject_ == nullptr) return std::string();
    long start = program_->starts[slot];
    long end = program_->ends[slot];
    // An unset slot gives an empty string, just like a group that matched no characters;
    // GroupOffset tells them apart. Start 3 and end 7 yield four bytes from offset 3.
    if (start < 0 || end < start) return std::string();
    return std::string(lastSubject_ + start, static_cast<size_t>(end - start));
}

int CRegPattern::GetGroupLength(int slot) {
    ClearError();
    // -1 means there is no program, while 0 covers an invalid slot, an unset one and an empty
    // capture.
    if (!program_) return -1;
    if (slot < 0 || slot >= kSlots) return 0;
    long start = program_->starts[slot];
    long end = program_->ends[slot];
    if (start < 0 || end < start) return 0;
    return static_cast<int>(end - start);
}

long CRegPattern::GroupOffset(int slot) const {
    if (!program_ || slot < 0 || slot >= kSlots) return -1;
    return program_->starts[slot];
}

int CRegPattern::LastGroup() const {
    return program_ ? program_->lastGroup : -1;
}

int CRegPattern::FirstByte() const {
    // -1 means that no single starting byte is known, either because there is no lead set or
    // because it holds several bytes.
    if (!program_ || !program_->compiled || !program_->hasLead) return -1;
    return program_->onlyLead;
}

void CRegPattern::ClearError() {
    // Both texts must go, because ErrorText falls back to the program's when error_ is empty.
    error_.clear();
    if (program_) program_->ClearError();
}

const std::string& CRegPattern::ErrorText() const {
    if (error_.empty() && program_) return program_->Error();
    return error_;
}

CRegPattern& CFixedPattern::Get() {
    // call_once makes concurrent first calls build one pattern, and a constructor that throws
    // leaves the next call to try again. It covers construction only: matching writes to the
    // shared object, so threads that match at the same time need their own copies.
    std::call_once(once_,
                   [this] { pattern_ = std::make_unique<CRegPattern>(text_, caseInsensitive_); });
    return *pattern_;
}
