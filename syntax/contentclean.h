// The cleaning of damaged page content: the content is read operation by operation, and only
// the operations whose operands have the count and the types their operator takes are kept.
//
// Dropped are: operations with a malformed token among their operands (a stray ")" or ">", a
// bad hexadecimal string, a name with a bad "#" escape, an array or dictionary holding
// something else than operands); operators that are not content operators, except inside a
// BX/EX compatibility section; a Q without its q, an ET without its BT, a BT inside a text
// object, an EMC or EX without its opening operator; text showing and positioning outside a
// text object; operands without an operator at the end. A literal string that does not close
// ends the content (what follows is taken as its body by readers), and so does inline image
// data without its EI. What is open at the end (a text object, marked content, saved states)
// is closed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace PDFParser {

struct CCleanedContent {
    // The operations kept, each as it stands in the source (white space and comments between
    // kept operations kept too), and the closing operators.
    std::string text;
    size_t keptOperations = 0;
    size_t droppedOperations = 0;
    // Whether the content ended early (an unclosed string, inline image data without EI).
    bool cut = false;
    // The resource names the kept operations select, each once, in order of first use:
    // Tf, gs, CS / cs (their name operand), SCN / scn (a name as last operand), Do, sh, and
    // BDC / DP (a name as property list).
    std::vector<std::string> fonts;
    std::vector<std::string> graphicStates;
    std::vector<std::string> colorSpaces;
    std::vector<std::string> patterns;
    std::vector<std::string> xObjects;
    std::vector<std::string> shadings;
    std::vector<std::string> properties; // BDC, DP: a name as property list
};

// What the check of a content's decoded data found (see CheckContentData in syntax/content.h).
struct CContentCheck {
    // Made for data gathered from a stream that did not decode to its end.
    bool unclean = false;
    // Whether an operator was found ("Empty stream" when not).
    bool anyOperator = false;
    // The names the scan found, in one buffer (a copy is one allocation): each is its kind's
    // byte (1 graphic states, 2 colour spaces, 3 fonts, 4 patterns, 5 XObjects, 6 shadings,
    // 7 property lists), its text and a zero byte (a name holds none), in the order found.
    std::string found;
    // Whether the cleaning replaces the content by `cleaned` (and, when `strict`, the names
    // found by those of the kept operations). `cleaned` is empty when it does not.
    bool cleans = false;
    bool strict = false;
    CCleanedContent cleaned;
};

// At most this many open saved states, marked-content sequences and compatibility sections
// are closed at the end; a deeper q is dropped.
constexpr size_t kMaxCleanDepth = 1024;

// The cleaned form of the content [data, data + length). Linear in the length. Not strict,
// only malformed tokens, unclosed strings and inline images cut off count: every other
// operation is kept as it stands, nothing is closed and no name is recorded (for content that
// is not known to be damaged); when it drops nothing and nothing is cut, `text` stays empty (the
// content is its own cleaned form).
CCleanedContent CleanContent(const char* data, size_t length, bool strict = true);

} // namespace PDFParser
