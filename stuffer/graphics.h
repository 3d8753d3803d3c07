// Output patterns and graphic states.
//
// CPDFPatternStub is the fixed empty tiling pattern that stands in for a source pattern that is
// not carried: 100 by 100 units drawn at 0.4 scale, whose content paints nothing. Its PaintType
// follows the source's, so that an uncoloured pattern selected with colour operands stays
// consistent with its colour space.
//
// CPDFGraphicState is an ExtGState dictionary. The default state (CPDFGraphicState()) writes
// Type, SA false, SM 0.02, OP false, op false, OPM 1, BG2, UCR2 and TR2 /Default; a state made
// with kEmpty writes only what its converter sets. Entries are written in a fixed order:
//
//   Type SA SM OP op OPM BG2 UCR2 TR2 LW LC LJ ML D RI FL CA ca AIS TK BM SMask Font
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "stuffer/pdfobject.h"

namespace PDFStuffer {

class CPDFPattern : public CPDFStream {};

class CPDFPatternStub : public CPDFPattern {
public:
    // paintType 2 for an uncoloured pattern; anything else gives a coloured one.
    explicit CPDFPatternStub(int paintType = 1);
};

class CPDFGraphicState : public CPDFDictionary {
public:
    struct Empty {};
    static constexpr Empty kEmpty{};

    CPDFGraphicState(); // the default state
    explicit CPDFGraphicState(Empty) {}

    void GetPDF(CPDFMemBlock& block) const override;

    std::string typeName = "ExtGState";
    std::optional<bool> SA;
    std::optional<double> SM;
    std::optional<bool> OP;
    std::optional<bool> op;
    std::optional<int> OPM;
    std::string BG2;  // a name; empty: not written
    std::string UCR2; // a name
    std::string TR2;  // a name
    std::optional<double> LW;
    std::optional<int> LC;
    std::optional<int> LJ;
    std::optional<double> ML;
    std::unique_ptr<CPDFObject> D;
    std::string RI; // the rendering intent's name
    std::optional<double> FL;
    std::optional<double> CA;
    std::optional<double> ca;
    std::optional<bool> AIS;
    std::optional<bool> TK;
    std::unique_ptr<CPDFObject> BM;    // a name or an array of names
    std::unique_ptr<CPDFObject> SMask; // a name (None) or a soft-mask dictionary
    std::unique_ptr<CPDFObject> Font;  // [font size]
};

} // namespace PDFStuffer
