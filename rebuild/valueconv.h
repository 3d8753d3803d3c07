// The two ways of copying a parsed array of the source into an output array: as numbers (and
// booleans), or token by token as it was written.
#pragma once

#include <vector>

#include "stuffer/pdfobject.h"
#include "syntax/objects.h"

namespace PDFParser {

// Appends a real number for each number element of the array and a boolean for each boolean
// element, in order; every other element (names, strings, nested arrays and dictionaries,
// references, null) is passed over whole.
void CopyNumberArray(const CArray& source, PDFStuffer::CPDFArray& target);

// Appends a verbatim item for each piece of the array's text between white-space bytes (tab,
// line feed, carriage return, space), in order; two adjacent white-space bytes give an empty
// item. The pieces are not split at other delimiters, so the items written one after another
// give the array's text back with its white space changed. The source is not changed.
void CopyArrayTokens(const CArray& source, PDFStuffer::CPDFArray& target);

// The numbers of the array as CopyNumberArray finds them (booleans left out).
std::vector<double> ReadNumberArray(const CArray& source);

} // namespace PDFParser
