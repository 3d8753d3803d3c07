/*
 * Cuts clamped text out of an element and reads decimal numbers without overflow.
 */
#include "reader/values.h"

#include <climits>
#include <cstring>

namespace PDFParser {

std::string WindowText(const CPDFSyntax& element, Pos position, Pos end) {
    const Pos length = static_cast<Pos>(element.GetLength());
    if (position < 0) position = 0;
    if (end > length) end = length;
    if (end <= position) return std::string();
    return std::string(element.Text() + position, static_cast<size_t>(end - position));
}

bool ParseDecimal(const char* text, size_t length, int* value) {
    long long result = 0;
    size_t i = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        result = result * 10 + (text[i] - '0');
        // Tested after every digit, so result cannot outgrow long long.
        if (result > INT_MAX) return false;
    }
    // Text after the digits is ignored: "12 R" gives 12.
    if (i == 0) return false;
    *value = static_cast<int>(result);
    return true;
}

} // namespace PDFParser
