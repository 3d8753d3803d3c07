// Small readers over parsed elements that the page tree and the document information need:
// the value of a key at a dictionary's own level, and the end of the element at a position.
// Everything stays inside the element's window.
#pragma once

#include <string>

#include "syntax/syntax.h"

namespace PDFParser {

// The position just after the element that starts at the position (a name, number or other
// token, a literal or hexadecimal string, an array or dictionary with everything nested in it,
// or a comment); at least position + 1, at most the window's length.
Pos SkipElement(const CPDFSyntax& element, Pos position);

// For a dictionary window ("<<" at 0): the value position of the key (given without its
// slash) among the dictionary's own entries, -1 when it has no such entry. Nested dictionaries
// and arrays are stepped over, never searched.
Pos OwnValuePos(const CPDFSyntax& dictionary, const char* key);

// The bytes at [position, end) of the element's window as a text (clamped to the window).
std::string WindowText(const CPDFSyntax& element, Pos position, Pos end);

// Parses a non-negative decimal number of at most 10 digits at [text, text + length) into
// *value; false when there are no digits or the value does not fit an int.
bool ParseDecimal(const char* text, size_t length, int* value);

} // namespace PDFParser
