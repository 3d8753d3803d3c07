// The two compile passes, the parser they share, and the case-insensitive rewrite.
#include <cstring>

#include "regex/regprogram.h"

using namespace regex_detail;

namespace {

// ParsePiece uses this to spot an operator after an atom, and ParseLiteralRun to look one
// character ahead, so both agree on what counts as repetition.
bool IsRepeat(char c) {
    return c == '*' || c == '+' || c == '?';
}

bool IsLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters that end a literal run when they come next.
bool EndsRun(const char* p) {
    // A newline only splits the run: ParseAtom has no case for it, so the next EXACTLY node starts
    // with it as an ordinary character.
    switch (*p) {
    case '\0':
    case '\n':
    case '$':
    case '(':
    case ')':
    case '.':
    case '[':
    case '^':
    case '|':
        return true;
    case '\\':
        // An escaped ordinary character stays in the run, but the word edges need nodes of their
        // own, and a lone trailing backslash must reach ParseAtom, which rejects it.
        return p[1] == '\0' || p[1] == '<' || p[1] == '>';
    default:
        return false;
    }
}

} // namespace

// The case numbers must stay in step with the kErr constants that are passed in. The results are
// string literals, so callers may keep the pointer.
const char* CRegErrorHandler::ErrorText(int number) {
    switch (number) {
    case 1:
        return "NULL argument to regexec";
    case 2:
        return "corrupted regexp";
    case 3:
        return "regexp corruption";
    case 4:
        return "corrupted pointers";
    case 5:
        return "internal error: bad call of regrepeat";
    case 6:
        return "corrupted opcode";
    case 7:
        return "NULL parm to regsub";
    case 8:
        return "damaged regexp fed to regsub";
    case 9:
        return "damaged match string";
    case 10:
        return "NULL argument to regcomp";
    case 11:
        return "regexp too big";
    case 12:
        return "too many ()";
    case 13:
        return "unterminated ()";
    case 14:
        return "unmatched ()";
    case 15:
        return "internal error: junk on end";
    case 16:
        return "*+ operand could be empty";
    case 17:
        return "nested *?+";
    case 18:
        return "invalid [] range";
    case 19:
        return "unmatched []";
    case 20:
        return "internal error: \\0|) unexpected";
    case 21:
        return "?+* follows nothing";
    case 22:
        return "trailing \\\\";
    case 23:
        return "internal error: strcspn 0";
    case 24:
        return "NULL regexp";
    default:
        return "Unknown error";
    }
}

// Zero can mean "no next node" because index 0 holds the magic byte. Offsets are unsigned, so the
// opcode gives the direction: a BACK at 10 with offset 6 leads to 4, another node there to 16. A
// result outside the program also becomes 0, which ends a chain walk.
size_t CRegProgramAccessor::Next(const std::vector<unsigned char>& code, size_t p) {
    if (!HasNode(code, p)) return 0;
    size_t offset = Offset(code, p);
    if (offset == 0) return 0;
    if (Op(code, p) == kBack) return offset < p ? p - offset : 0;
    return p + offset < code.size() ? p + offset : 0;
}

// ---- parser ---------------------------------------------------------------------------------

bool CRegCompilerBase::Parse(const char* pattern, int* flags) {
    // Both passes start here with the same pattern, and the group counter must restart so that
    // they number groups alike.
    parse_ = pattern;
    nextGroup_ = 1;
    *flags = 0;
    return ParseAlternatives(false, flags) != 0;
}

// The top level or the inside of a group: branches separated by '|', then CLOSE+n or END.
size_t CRegCompilerBase::ParseAlternatives(bool group, int* flags) {
    *flags = kHasWidth;
    size_t ret = 0;
    int number = 0;
    if (group) {
        // Groups are numbered from 1 in the order of their opening parentheses, and the number is
        // added to the kOpen and kClose opcodes, so at most kSlots - 1 groups fit.
        if (nextGroup_ > kSlots - 1) return Fail(kErrTooManyParens);
        number = nextGroup_++;
        ret = EmitNode(static_cast<unsigned char>(kOpen + number));
    }

    int branchFlags = 0;
    size_t branch = ParseBranch(&branchFlags);
    if (branch == 0) return 0;
    // A group chains OPEN to its first branch. At the top level the branch itself is the start,
    // which gives Optimise the BRANCH it expects at index 1.
    if (ret != 0)
        LinkTail(ret, branch);
    else
        ret = branch;
    // Width must hold for every alternative, while one branch that starts with a repeat is enough
    // for kSpStart. For a|b* the result is kSpStart without width.
    if (!(branchFlags & kHasWidth)) *flags &= ~kHasWidth;
    *flags |= branchFlags & kSpStart;
    while (*parse_ == '|') {
        ++parse_;
        branch = ParseBranch(&branchFlags);
        if (branch == 0) return 0;
        LinkTail(ret, branch);
        if (!(branchFlags & kHasWidth)) *flags &= ~kHasWidth;
        *flags |= branchFlags & kSpStart;
    }

    size_t ender =
        EmitNode(static_cast<unsigned char>(group ? kClose + number : static_cast<int>(kEnd)));
    LinkTail(ret, ender);
    // Every branch ends at the closing node; the measuring pass has no chain to walk.
    size_t guard = 0;
    // The chain also holds OPEN and the closing node, which LinkOperandTail ignores. For (a|b)
    // both literals end up linked to CLOSE+1.
    for (size_t p = ret; p != 0 && guard <= kMaxProgram; p = NextOf(p), ++guard)
        LinkOperandTail(p, ender);

    if (group) {
        if (*parse_ != ')') return Fail(kErrUnterminatedParen);
        ++parse_;
    } else if (*parse_ != '\0') {
        // ParseBranch stops only at the end, '|' or ')', and the loop above consumes '|', so
        // kErrJunk can only come from a parser mistake.
        return Fail(*parse_ == ')' ? kErrUnmatchedParen : kErrJunk);
    }
    return ret;
}

// One alternative: a sequence of pieces, NOTHING when empty.
size_t CRegCompilerBase::ParseBranch(int* flags) {
    *flags = 0;
    size_t ret = EmitNode(kBranch);
    size_t chain = 0;
    while (*parse_ != '\0' && *parse_ != '|' && *parse_ != ')') {
        int pieceFlags = 0;
        size_t latest = ParsePiece(&pieceFlags);
        if (latest == 0) return 0;
        *flags |= pieceFlags & kHasWidth;
        // Only the first piece decides kSpStart: a*b sets it, ba* does not.
        if (chain == 0)
            *flags |= pieceFlags & kSpStart;
        else
            LinkTail(chain, latest);
        chain = latest;
    }
    // An empty alternative, as in a| or (), still needs an operand for its BRANCH.
    if (chain == 0) EmitNode(kNothing);
    return ret;
}

// An atom with an optional repetition operator.
size_t CRegCompilerBase::ParsePiece(int* flags) {
    int atomFlags = 0;
    size_t ret = ParseAtom(&atomFlags);
    if (ret == 0) return 0;

    char op = *parse_;
    if (!IsRepeat(op)) {
        *flags = atomFlags;
        return ret;
    }
    // Repeating something that can match nothing would let a loop go round without advancing, so
    // (a*)* and ^+ are refused. '?' tries its operand at most once and is exempt.
    if (!(atomFlags & kHasWidth) && op != '?') return Fail(kErrEmptyOperand);
    *flags = op == '*' ? kSpStart : op == '+' ? (kHasWidth | kSpStart) : 0;

    // A simple operand is one node that matches one character, so a STAR in front of it replaces
    // the loop through the chain.
    if (op == '*' && (atomFlags & kSimple)) {
        InsertNode(kStar, ret);
    } else if (op == '*') {
        // x* as a loop: BRANCH(x BACK->BRANCH) BRANCH(NOTHING).
        InsertNode(kBranch, ret);
        // The order matters. This call ends x with BACK; the next walks down x to that BACK and
        // points it at the BRANCH. The last two extend the main chain, where the second BRANCH has
        // NOTHING as both operand and successor, which is the way out of the loop.
        LinkOperandTail(ret, EmitNode(kBack));
        LinkOperandTail(ret, ret);
        LinkTail(ret, EmitNode(kBranch));
        LinkTail(ret, EmitNode(kNothing));
    } else if (op == '+' && (atomFlags & kSimple)) {
        InsertNode(kPlus, ret);
    } else if (op == '+') {
        // x+ as x followed by BRANCH(BACK->x) BRANCH(NOTHING).
        size_t next = EmitNode(kBranch);
        // ret still names x, so x runs once before the choice. BACK is emitted straight after the
        // header of next and so becomes its operand: taking that branch returns to x.
        LinkTail(ret, next);
        LinkTail(EmitNode(kBack), ret);
        LinkTail(next, EmitNode(kBranch));
        LinkTail(ret, EmitNode(kNothing));
    } else {
        // x? as BRANCH(x) BRANCH(NOTHING).
        InsertNode(kBranch, ret);
        LinkTail(ret, EmitNode(kBranch));
        size_t next = EmitNode(kNothing);
        LinkTail(ret, next);
        // Joins the end of x to NOTHING, so both branches meet at the node that the caller links
        // to the following piece.
        LinkOperandTail(ret, next);
    }
    ++parse_;
    if (IsRepeat(*parse_)) return Fail(kErrNested);
    return ret;
}

size_t CRegCompilerBase::ParseAtom(int* flags) {
    *flags = 0;
    char c = *parse_;
    switch (c) {
    case '^':
        ++parse_;
        return EmitNode(kBol);
    case '$':
        ++parse_;
        return EmitNode(kEol);
    case '.':
        ++parse_;
        *flags = kHasWidth | kSimple;
        return EmitNode(kAny);
    case '[':
        ++parse_;
        *flags = kHasWidth | kSimple;
        return ParseSet();
    case '(': {
        ++parse_;
        // A group is never kSimple, even (a), because it spans several nodes; (a)* therefore takes
        // the BRANCH and BACK loop.
        int groupFlags = 0;
        size_t ret = ParseAlternatives(true, &groupFlags);
        if (ret == 0) return 0;
        *flags = groupFlags & (kHasWidth | kSpStart);
        return ret;
    }
    case '\0':
    case '|':
    case ')':
        // ParseBranch tests for these characters before it asks for a piece, so only a parser
        // mistake leads here.
        return Fail(kErrUnexpected);
    case '*':
    case '+':
    case '?':
        return Fail(kErrFollowsNothing);
    case '\\':
        if (parse_[1] == '\0') return Fail(kErrTrailingBackslash);
        if (parse_[1] == '<') {
            parse_ += 2;
            return EmitNode(kWordA);
        }
        if (parse_[1] == '>') {
            parse_ += 2;
            return EmitNode(kWordZ);
        }
        return ParseLiteralRun(flags);
    default:
        return ParseLiteralRun(flags);
    }
}

// After '[': the set up to ']', as ANYOF or (after '^') ANYBUT.
size_t CRegCompilerBase::ParseSet() {
    size_t ret;
    // Backslash has no special meaning between brackets. The operand becomes a plain list of bytes
    // ended by zero.
    if (*parse_ == '^') {
        ret = EmitNode(kAnyBut);
        ++parse_;
    } else {
        ret = EmitNode(kAnyOf);
    }
    // In first place these are ordinary members, so []a] holds ']' and 'a'. Taking them here also
    // gives a later '-' a character to look back at.
    if (*parse_ == ']' || *parse_ == '-') EmitByte(static_cast<unsigned char>(*parse_++));
    while (*parse_ != '\0' && *parse_ != ']') {
        if (*parse_ == '-') {
            ++parse_;
            if (*parse_ == ']' || *parse_ == '\0') {
                EmitByte('-');
                continue;
            }
            // The range starts after the pattern character in front of the '-'.
            unsigned from = static_cast<unsigned char>(parse_[-2]) + 1u;
            unsigned to = static_cast<unsigned char>(*parse_);
            // The left end was already emitted as an ordinary character. For a-c, from is 'b', so
            // b and c are added. For a-a, from equals to + 1 and nothing is added, which is valid.
            // For c-a, 100 > 98 fails.
            if (from > to + 1) return Fail(kErrRange);
            // from is wider than a byte, so a range ending at 255 stops instead of wrapping round.
            for (; from <= to; ++from)
                EmitByte(static_cast<unsigned char>(from));
            ++parse_;
        } else {
            EmitByte(static_cast<unsigned char>(*parse_++));
        }
    }
    EmitByte('\0');
    if (*parse_ != ']') return Fail(kErrUnmatchedBracket);
    ++parse_;
    return ret;
}

// A run of literal characters as one EXACTLY node. When a repetition operator follows, the
// run's last character is left for it, unless the run has only that character.
size_t CRegCompilerBase::ParseLiteralRun(int* flags) {
    size_t ret = EmitNode(kExactly);
    size_t length = 0;
    for (;;) {
        const char* at = parse_;
        const char* next = at;
        unsigned char c;
        // An escaped character spans two bytes. at[1] cannot be the terminator, because ParseAtom
        // and EndsRun both stop at a trailing backslash.
        if (*at == '\\') {
            c = static_cast<unsigned char>(at[1]);
            next = at + 2;
        } else {
            c = static_cast<unsigned char>(*at);
            next = at + 1;
        }
        // For abc*, a and b are emitted, then c is seen to precede '*' and stays unread, so the
        // next atom is c alone. The length test lets a* take its only character.
        if (length > 0 && IsRepeat(*next)) {
            // Leave this character to the operator after it.
            break;
        }
        EmitByte(c);
        ++length;
        parse_ = next;
        if (IsRepeat(*parse_) || EndsRun(parse_)) break;
    }
    // The length counts characters after unescaping, so \.* has a simple operand and becomes a
    // STAR.
    EmitByte('\0');
    *flags = kHasWidth | (length == 1 ? kSimple : 0);
    return ret;
}

// ---- passes ---------------------------------------------------------------------------------

size_t CRegValidator::EmitNode(unsigned char) {
    // The result must not be zero, since the parser reads a zero place as failure.
    size_ += kNodeHeader;
    return 1; // a dummy place: nothing is written in this pass
}

// With the magic byte at index 0, nodes start at 1 and 0 stays free to mean failure or no node.
CRegCompiler::CRegCompiler(size_t reserve) {
    code_.reserve(reserve);
    code_.push_back(kMagic);
}

// The zero offset reads as the end of a chain until LinkTail fills it in. Nodes are named by index
// because pointers would not survive growth of the vector.
size_t CRegCompiler::EmitNode(unsigned char op) {
    size_t place = code_.size();
    code_.push_back(op);
    code_.push_back(0);
    code_.push_back(0);
    return place;
}

// The new node takes the operand's old place, so the caller's index now names the new node. Links
// are relative, so those inside the moved operand stay valid; this needs the operand to be the
// last thing emitted, with no earlier link into or past it.
void CRegCompiler::InsertNode(unsigned char op, size_t operand) {
    const unsigned char node[kNodeHeader] = {op, 0, 0};
    if (operand > code_.size()) operand = code_.size();
    code_.insert(code_.begin() + static_cast<std::ptrdiff_t>(operand), node, node + kNodeHeader);
}

void CRegCompiler::LinkTail(size_t p, size_t target) {
    if (!HasNode(code_, p)) return;
    // Walks to the end of the chain first, so repeated calls append nodes in order instead of
    // replacing a link.
    size_t last = p;
    for (size_t guard = 0; guard <= kMaxProgram; ++guard) {
        size_t next = Next(code_, last);
        if (next == 0) break;
        last = next;
    }
    // The distance is stored as a positive number, low byte first: 300 becomes 44 and 1. BACK
    // alone is measured towards the start, matching Next.
    size_t offset = Op(code_, last) == kBack ? last - target : target - last;
    code_[last + 1] = static_cast<unsigned char>(offset & 0xff);
    code_[last + 2] = static_cast<unsigned char>((offset >> 8) & 0xff);
}

void CRegCompiler::LinkOperandTail(size_t p, size_t target) {
    if (!HasNode(code_, p) || Op(code_, p) != kBranch) return;
    LinkTail(Operand(p), target);
}

// ---- program --------------------------------------------------------------------------------

CRegProgram::CRegProgram(const char* pattern) {
    ClearCaptures();
    if (pattern == nullptr) {
        SetError(kErrNullComp);
        return;
    }
    int flags = 0;
    // The first pass checks the syntax and measures, so nothing is built for a bad or oversized
    // pattern.
    CRegValidator validator;
    if (!validator.Parse(pattern, &flags)) {
        SetErrorText(validator.Error());
        return;
    }
    if (validator.Size() > kMaxProgram) {
        SetError(kErrTooBig);
        return;
    }
    CRegCompiler compiler(validator.Size());
    if (!compiler.Parse(pattern, &flags)) {
        SetErrorText(compiler.Error());
        return;
    }
    code = compiler.TakeCode();
    if (code.size() != validator.Size()) {
        // The passes disagree: never run such a program.
        code.clear();
        SetError(kErrCorruption);
        return;
    }
    programSize = code.size();
    Optimise(flags);
    compiled = true;
}

void CRegProgram::Optimise(int flags) {
    // The budget counts node visits over the whole recursion, so a pattern with many choices loses
    // its lead set instead of slowing the compile.
    int budget = 256;
    hasLead = AddLead(1, &budget);
    // A failed search may have added some bytes already, and a partial set would rule out valid
    // starts.
    if (!hasLead) lead.fill(false);
    onlyLead = -1;
    // Keeps the byte only when it is the sole one: abc gives 'a', while [ab]c finds a second and
    // returns to -1.
    for (int c = 1; hasLead && c < 256; ++c) {
        if (!lead[static_cast<size_t>(c)]) continue;
        if (onlyLead >= 0) {
            onlyLead = -1;
            break;
        }
        onlyLead = c;
    }

    size_t first = 1; // the first BRANCH
    size_t next = Next(code, first);
    if (!HasNode(code, next) || Op(code, next) != kEnd) return; // several alternatives
    size_t scan = Operand(first);
    if (!HasNode(code, scan)) return;
    if (Op(code, scan) == kExactly && Operand(scan) < code.size())
        firstChar = code[Operand(scan)];
    else if (Op(code, scan) == kBol)
        anchored = true;
    if (!(flags & CRegCompilerBase::kSpStart)) return;
    // The longest literal on the main chain must occur in every subject that matches.
    size_t longest = 0;
    size_t length = 0;
    for (size_t guard = 0; scan != 0 && guard <= kMaxProgram; scan = Next(code, scan), ++guard) {
        if (Op(code, scan) != kExactly) continue;
        size_t operand = Operand(scan);
        size_t n = 0;
        while (operand + n < code.size() && code[operand + n] != 0)
            ++n;
        // On a tie the later literal wins: x*ab.cd yields cd. Literals inside groups are operands
        // of a BRANCH, off this chain, and are not considered.
        if (n >= length) {
            longest = operand;
            length = n;
        }
    }
    mustOffset = longest;
    mustLength = length;
}

// Adds the bytes a match from `node` can start with; false when that is not a useful set
// (the node can match without consuming, or any byte will do). `budget` bounds the work.
bool CRegProgram::AddLead(size_t node, int* budget) {
    for (;;) {
        if (--*budget < 0 || !HasNode(code, node)) return false;
        unsigned char op = Op(code, node);
        size_t next = Next(code, node);
        switch (op) {
        case kBranch:
            // A lone BRANCH offers no choice, so the walk enters its operand without recursion.
            // With several, one alternative without a useful set spoils the whole result.
            if (!HasNode(code, next) || Op(code, next) != kBranch) {
                node = Operand(node);
                continue;
            }
            for (size_t alt = node; HasNode(code, alt) && Op(code, alt) == kBranch;
                 alt = Next(code, alt))
                if (!AddLead(Operand(alt), budget)) return false;
            return true;
        case kNothing:
        case kBol:
            // A start-of-subject test consumes nothing: an anchored pattern's match starts with
            // what follows it (which lets anchored tries at many positions skip most of them).
            node = next;
            continue;
        case kExactly:
            if (Operand(node) >= code.size() || code[Operand(node)] == 0) return false;
            lead[code[Operand(node)]] = true;
            return true;
        case kAnyOf:
        case kAnyBut: {
            std::array<bool, 256> in{};
            for (size_t o = Operand(node); o < code.size() && code[o] != 0; ++o)
                in[code[o]] = true;
            for (int c = 1; c < 256; ++c)
                if (in[c] == (op == kAnyOf)) lead[c] = true;
            return true;
        }
        case kPlus:
            // PLUS needs its operand at least once, so nothing after it can come first. STAR may
            // match none: a*b adds a, then goes on to add b.
            return AddLead(Operand(node), budget);
        case kStar:
            if (!AddLead(Operand(node), budget)) return false;
            node = next;
            continue;
        default:
            if ((op > kOpen && op < kOpen + kSlots) || (op > kClose && op < kClose + kSlots)) {
                node = next;
                continue;
            }
            return false; // END, BOL, EOL, word edges, ANY, BACK
        }
    }
}

void CRegProgram::ClearCaptures() {
    // -1 marks an unset slot; CRegPattern's readers test for a negative start.
    for (int i = 0; i < kSlots; ++i)
        starts[i] = ends[i] = -1;
}

void CRegProgram::UpdateLastGroup() {
    // Stops at the first unset slot: starts of 0, 2, -1, 5 give 1, although slot 3 is set.
    int n = 0;
    while (n < kSlots && starts[n] >= 0)
        ++n;
    lastGroup = n - 1;
}

// ---- case-insensitive rewrite -----------------------------------------------------------------

std::string RegCaseInsensitive(const char* pattern) {
    std::string out;
    if (pattern == nullptr) return out;
    out.reserve(std::strlen(pattern) * 4 + 1);
    for (const char* p = pattern; *p != '\0';) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '[') {
            // Copy the bracket expression as it is: "[", an optional "^", a leading "]" or "-",
            // then everything up to the closing "]".
            const char* q = p + 1;
            // These steps mirror ParseSet; if they disagreed about the closing "]", letters inside
            // a set would be rewritten. An unclosed "[" is copied to the end, and the compile then
            // rejects it.
            if (*q == '^') ++q;
            if (*q == ']' || *q == '-') ++q;
            while (*q != '\0' && *q != ']')
                ++q;
            if (*q == ']') ++q;
            out.append(p, q);
            p = q;
        } else if (c == '\\' && p[1] != '\0') {
            unsigned char e = static_cast<unsigned char>(p[1]);
            if (IsLetter(e)) {
                // An escaped letter is a literal letter: it gets both cases as well.
                p += 1;
                continue;
            }
            // Copied as a pair, so an escaped "[" is not taken for the start of a set.
            out.append(p, 2);
            p += 2;
        } else if (IsLetter(c)) {
            char upper = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
            char lower = static_cast<char>(c >= 'a' ? c : c - 'A' + 'a');
            // A set is a simple atom, so a following operator still binds to this letter alone:
            // ab* becomes [Aa][Bb]*.
            out += '[';
            out += upper;
            out += lower;
            out += ']';
            ++p;
        } else {
            out += static_cast<char>(c);
            ++p;
        }
    }
    return out;
}
