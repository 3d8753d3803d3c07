// Functions of the source (tint transforms, shading functions) read into output function
// objects: sampled (0), exponential (2), stitching (3, with its sub-functions) and PostScript
// calculator (4) functions. Sampled and calculator data is carried as stored, with its filters
// declared again in the source's order.
#pragma once

#include <memory>

#include "rebuild/valuecopy.h"
#include "stuffer/colorspaces.h"

namespace PDFParser {

class CFunctionsParser {
public:
    explicit CFunctionsParser(CValueCopier& copier) : copier_(copier) {}

    // The function at the position of the element (a dictionary, or a reference to a
    // dictionary or stream) as a built output function, not registered. Malformed input raises
    // a format fault with its reason ("FunctionType attribut missed", ...).
    std::unique_ptr<PDFStuffer::CPDFFunctionBase> Parse(const CPDFSyntax& element, Pos position);

    // The same, registered, as a reference to put where the function is used; the same output
    // function again for the same source object. Null (logged "CFunctionsParser::Parse: traps")
    // when the function cannot be read.
    std::unique_ptr<PDFStuffer::CPDFObject> ParseReference(const CPDFSyntax& element, Pos position);

private:
    std::unique_ptr<PDFStuffer::CPDFFunctionBase> ParseValue(const CValueAt& value, int depth);
    std::unique_ptr<PDFStuffer::CPDFObject> Reference(const CPDFSyntax& element, Pos position,
                                                      int depth);
    void ParseCommon(const CDictionary& dictionary, PDFStuffer::CPDFFunctionBase& function,
                     bool rangeRequired);

    CValueCopier& copier_;
};

} // namespace PDFParser
