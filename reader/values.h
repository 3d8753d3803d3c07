// Small readers over parsed elements that the page tree and the document information need
// (the tokenizer's own readers come with it). Everything stays inside the element's window.
#pragma once

#include <string>

#include "syntax/lexer.h"

namespace PDFParser {

// The bytes at [position, end) of the element's window as a text (clamped to the window).
std::string WindowText(const CPDFSyntax& element, Pos position, Pos end);

// Parses a non-negative decimal number of at most 10 digits at [text, text + length) into
// *value; false when there are no digits or the value does not fit an int.
bool ParseDecimal(const char* text, size_t length, int* value);

} // namespace PDFParser
