// Copying parsed arrays of the source into output arrays. The source's text is read through the
// tokenizer and every value is written by the output's own value classes (numbers as numbers,
// names escaped), so that a copied array can never carry a broken token or a source object
// number into the output. A reference is followed to the value of its object when that is a
// number; the output never refers to a source object.
#pragma once

#include <memory>
#include <vector>

#include "stuffer/pdfobject.h"
#include "syntax/objects.h"

namespace PDFParser {

// The numbers (and booleans) of the array, in order, appended to target: a number written as
// a real, a boolean as a boolean. A reference stands for the number its object holds. Every
// other element (names, strings, nested arrays and dictionaries, null) is passed over whole.
// False, with a log line naming what (the array's key), and target left as it was when a
// reference does not give a number.
bool CopyNumberArray(const CArray& array, PDFStuffer::CPDFArray& target, CPDFDocument* source,
                     const char* what);

// A /Differences array: its codes (integers) and glyph names, in order. A reference stands for
// the number its object holds; any other value has no place in the array and is passed over,
// with one log line for the array.
void CopyDifferences(const CArray& array, PDFStuffer::CPDFArray& target, CPDFDocument* source);

// A composite font's /W array: numbers (integers as integers) and arrays of numbers, in order,
// a reference standing for the number its object holds. False, with a log line, and target
// left as it was when the array holds anything else: the widths of such an array cannot be
// told apart, so the array is left out whole.
bool CopyCIDWidths(const CArray& array, PDFStuffer::CPDFArray& target, CPDFDocument* source);

// The direct value at the position of the element (white space skipped first) as an output
// value: a name, number, string, boolean or null, or an array or dictionary of such values (at
// most 16 levels deep). Null when there is no value there, or it holds a reference (which
// would name a source object) or a token that is no value.
std::unique_ptr<PDFStuffer::CPDFObject> CopyDirectValue(const CPDFSyntax& element, Pos position);

// The numbers of the array as CopyNumberArray finds them (booleans and references left out).
std::vector<double> ReadNumberArray(const CArray& array);

} // namespace PDFParser
