// A page's content, gathered from its content streams into one stream, and the check that it
// holds content operators. The check records the names the content selects with gs (graphics
// states), Tf (fonts), CS / cs (colour spaces), SCN / scn (patterns), Do (XObjects) and sh
// (shadings), BDC / DP (property lists); the resource code carries over only the first four,
// and puts stand-ins for the XObjects, shadings and property lists that the output lacks.
#pragma once

#include <string>
#include <vector>

#include "syntax/contentclean.h"
#include "syntax/stream.h"

namespace PDFParser {

// Content operators in the order they are tested; the value is what OperatorAt returns.
enum ContentOperator : int {
    kOpw,
    kOpJ,
    kOpj,
    kOpM,
    kOpd,
    kOpri,
    kOpi,
    kOpgs,
    kOpq,
    kOpQ,
    kOpcm,
    kOpm,
    kOpl,
    kOpc,
    kOpv,
    kOpy,
    kOph,
    kOpre,
    kOpS,
    kOps,
    kOpf,
    kOpF,
    kOpfStar,
    kOpB,
    kOpBStar,
    kOpb,
    kOpbStar,
    kOpn,
    kOpW,
    kOpWStar,
    kOpBT,
    kOpET,
    kOpTc,
    kOpTw,
    kOpTz,
    kOpTL,
    kOpTf,
    kOpTr,
    kOpTs,
    kOpTd,
    kOpTD,
    kOpTm,
    kOpTStar,
    kOpTj,
    kOpTJ,
    kOpQuote,
    kOpDoubleQuote,
    kOpd0,
    kOpd1,
    kOpCS,
    kOpcs,
    kOpSC,
    kOpSCN,
    kOpsc,
    kOpscn,
    kOpG,
    kOpg,
    kOpRG,
    kOprg,
    kOpK,
    kOpk,
    kOpsh,
    kOpBI,
    kOpID,
    kOpEI,
    kOpDo,
    kOpMP,
    kOpDP,
    kOpBMC,
    kOpBDC,
    kOpEMC,
    kOpBX,
    kOpEX,
    kOpNone = 73,
};

class CContentStream : public CStream {
public:
    CContentStream();
    ~CContentStream() override;

    // Makes the window the decoded data and records the name operands of gs, Tf, CS and cs
    // (a name is "/" and the regular bytes after it, e.g. TT1.0). Literal and hexadecimal
    // strings, comments and inline image data are stepped over. Without decoded data nothing
    // happens. Raises -3 after "Empty stream" when the data holds no operator. Content that
    // is damaged (a string that does not close, a hexadecimal string with other bytes, a stray
    // ")"), or gathered from a stream that did not decode to its end, is cleaned
    // (CleanContent): only its well-formed operations are kept, balanced, and the names are
    // those the kept operations select. Raises "Empty stream" when no operation is kept.
    // True when the check of these very bytes made ahead by the worker that decoded them
    // (CDecodedStream::contentCheck) was taken for it.
    bool CheckContent();

    // The operator whose text starts at the position of the decoded data, kOpNone when none.
    // An operator is a whole token: the byte before it is white space, a delimiter other than
    // "/" or the start of the data, and the byte after it is white space, a delimiter, a zero
    // byte or the end of the data.
    int OperatorAt(Pos position) const;
    // The first position at or after the position where an operator starts, or -1.
    Pos FindNextOperator(Pos position) const;

    // Appends the name to the colour-space list unless it is empty or already there.
    void AddColorSpaceName(const std::string& name);
    // AppendFrom the other's data; then its font names are added to this font list (each name
    // once, in order of first use).
    virtual void MergeFrom(const CContentStream& other);
    // Counts the streams gathered and the bytes of their data as stored.
    void NoteGathered(const CStream& other) override;
    size_t GatheredStreams() const { return gatheredStreams_; }
    size_t GatheredSourceBytes() const { return gatheredSourceBytes_; }
    // Gathered streams that did not decode to their end (damaged or cut-off data).
    size_t UncleanStreams() const { return uncleanStreams_; }
    // Gathered streams whose stored data looks like ciphertext rather than damaged content.
    size_t CipheredStreams() const { return cipheredStreams_; }

    const std::vector<std::string>& GraphicStateNames() const { return graphicStates_; }
    const std::vector<std::string>& ColorSpaceNames() const { return colorSpaces_; }
    const std::vector<std::string>& FontNames() const { return fonts_; }
    // The patterns that SCN and scn select (a name as their last operand).
    const std::vector<std::string>& PatternNames() const { return patterns_; }
    // The XObjects that Do draws and the shadings that sh paints.
    const std::vector<std::string>& XObjectNames() const { return xObjects_; }
    const std::vector<std::string>& ShadingNames() const { return shadings_; }
    // The property lists that BDC and DP name (a name as their last operand).
    const std::vector<std::string>& PropertyNames() const { return properties_; }

    // Forgets the names found (a page whose names are kept elsewhere).
    void ForgetNames();

    // How far back from an operator its name operand is looked for.
    static constexpr Pos kOperandReach = 127;

private:
    // Takes the check's names and its cleaning (the log line included) as CheckContent's.
    void Apply(CContentCheck&& check);

    std::vector<std::string> graphicStates_;
    std::vector<std::string> colorSpaces_;
    std::vector<std::string> fonts_;
    std::vector<std::string> patterns_;
    std::vector<std::string> xObjects_;
    std::vector<std::string> shadings_;
    std::vector<std::string> properties_;
    size_t gatheredStreams_ = 0;
    size_t gatheredSourceBytes_ = 0;
    size_t cipheredStreams_ = 0;
    size_t uncleanStreams_ = 0;
};

// CheckContent over the decoded data [data, data + size) without a stream: what it finds and how
// it would clean the data; `unclean` when the data was gathered from a stream that did not
// decode to its end. A pure function of its arguments (it logs nothing): a worker may make it
// ahead of the reading thread, which applies it as its own.
CContentCheck CheckContentData(const char* data, size_t size, bool unclean);

// The names a checked content selects, by kind, kept in one buffer: each name is its kind byte,
// its text and a zero byte (a name holds only regular bytes, never a zero byte), the names of
// a kind in the order the content gave them. What a page keeps of its content's names until
// the page is converted.
class CContentNames {
public:
    enum Kind : char {
        kGraphicStates = 1,
        kColorSpaces,
        kFonts,
        kPatterns,
        kXObjects,
        kShadings,
        kProperties,
    };

    CContentNames() = default;
    explicit CContentNames(const CContentStream& content);

    // The names of the kind, in the content's order.
    std::vector<std::string> Names(Kind kind) const;
    bool Has(Kind kind) const;
    bool Empty() const { return buffer_.empty(); }

private:
    void Add(Kind kind, const std::vector<std::string>& names);

    std::string buffer_;
};

} // namespace PDFParser
