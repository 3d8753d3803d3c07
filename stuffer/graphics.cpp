/*
 * Fills in a fixed tiling pattern and turns graphic states into dictionary text. The pattern does
 * all its work in its constructor, as entries and content held by the base stream. A graphic state
 * instead keeps plain members and makes short-lived PDF objects from them while GetPDF runs, so
 * what counts is their value at the time of writing.
 */
#include "stuffer/graphics.h"

namespace PDFStuffer {

CPDFPatternStub::CPDFPatternStub(int paintType) {
    CPDFDictionary& d = Dictionary();
    d.AddName("Type", "Pattern");
    d.AddInteger("PatternType", 1);
    // Any argument other than 2, such as 0 or 3, becomes 1, so the entry is always one of the two
    // defined paint types.
    d.AddInteger("PaintType", paintType == 2 ? 2 : 1);
    d.AddInteger("TilingType", 2);
    d.AddItem("BBox", std::make_unique<CPDFDestValue>("[0 0 100 100]"));
    d.AddInteger("XStep", 100);
    d.AddInteger("YStep", 100);
    d.AddItem("Resources", std::make_unique<CPDFDestValue>("<< /Font << >> >>"));
    d.AddItem("Matrix", std::make_unique<CPDFDestValue>("[0.4 0.0 0.0 0.4 0.0 0.0]"));
    // The length 6 counts B, T, CR, LF, E and T, without the terminating zero.
    AppendData("BT\r\nET", 6);
}

CPDFGraphicState::CPDFGraphicState()
    : SA(false), SM(0.02), OP(false), op(false), OPM(1), BG2("Default"), UCR2("Default"),
      TR2("Default") {}

void CPDFGraphicState::GetPDF(CPDFMemBlock& block) const {
    BeginDictionary(block);
    WriteOwnPairs(block);
    const CPDFName type(typeName);
    WritePair(block, "Type", &type);
    // Being set decides, not the value: SA holding false is written, an unset AIS is not. The
    // number helpers below work the same way, so a set 0 is written too.
    auto boolean = [&](const char* key, const std::optional<bool>& value) {
        if (!value) return;
        const CPDFBool v(*value);
        WritePair(block, key, &v);
    };
    auto real = [&](const char* key, const std::optional<double>& value) {
        if (!value) return;
        std::unique_ptr<CPDFNumber> v = CPDFNumber::Real(*value);
        WritePair(block, key, v.get());
    };
    auto integer = [&](const char* key, const std::optional<int>& value) {
        if (!value) return;
        std::unique_ptr<CPDFNumber> v = CPDFNumber::Integer(*value);
        WritePair(block, key, v.get());
    };
    auto name = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        const CPDFName v(value);
        WritePair(block, key, &v);
    };
    boolean("SA", SA);
    real("SM", SM);
    boolean("OP", OP);
    boolean("op", op);
    integer("OPM", OPM);
    name("BG2", BG2);
    name("UCR2", UCR2);
    name("TR2", TR2);
    real("LW", LW);
    integer("LC", LC);
    integer("LJ", LJ);
    real("ML", ML);
    if (D) WritePair(block, "D", D.get());
    name("RI", RI);
    real("FL", FL);
    real("CA", CA);
    real("ca", ca);
    boolean("AIS", AIS);
    boolean("TK", TK);
    if (BM) WritePair(block, "BM", BM.get());
    if (SMask) WritePair(block, "SMask", SMask.get());
    if (Font) WritePair(block, "Font", Font.get());
    EndDictionary(block);
}

} // namespace PDFStuffer
