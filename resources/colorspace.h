// Colour spaces of the source: a colour-space array parsed into its family's class, and the
// conversion of colour spaces (names, arrays, references to either) into output colour spaces.
//
// Every converted colour space keeps its number of components. What cannot be rebuilt becomes
// the device space with as many components (known from /N, the alternate or the base), or
// DeviceRGB when even that is unknown. Everything a colour space refers to (an ICC profile, a
// lookup stream, a tint transform, an alternate or base space) is carried into the output, so
// no number of the source is written.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/functions.h"
#include "resources/valuecopy.h"
#include "stuffer/colorspaces.h"
#include "syntax/objects.h"

namespace PDFParser {
class CColorSpaceConverter;
} // namespace PDFParser

namespace PDFColorSpace {

using PDFParser::CArray;
using PDFParser::CPDFDocument;
using PDFParser::Pos;

// A parsed colour space: a copy of the colour-space array and what its family's Parse read.
class Base : public CArray {
public:
    explicit Base(int type) : type_(type) {}
    ~Base() override = default;

    // A new colour space of the type (3 to 10), null for any other.
    static std::unique_ptr<Base> CreateColorSpace(int type);

    // The type of the base colour space (Indexed), 11 for the others.
    virtual int GetBaseType() const { return PDFStuffer::kCSUnknown; }
    // Reads the family's values from the array (this object's own copy of it). Malformed
    // values raise a format fault.
    virtual void Parse(CPDFDocument& document) = 0;
    // Fills the output colour space (not yet registered); false when it cannot be rebuilt.
    virtual bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                             PDFParser::CColorSpaceConverter& converter) = 0;
    // The number of components, as far as Parse learned it (0: unknown).
    virtual int Components() const { return 0; }

    int Type() const { return type_; }
    // The positions of the array's items (the family name first).
    const std::vector<Pos>& Items() const { return items_; }
    void ReadItems();

    // The object the array was found in, for strings of an encrypted document (-1: direct).
    int holderNumber = -1;
    int holderGeneration = 0;

private:
    int type_;
    std::vector<Pos> items_;
};

// CalGray, CalRGB and Lab.
class CalColorSpace : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
    int Components() const override { return Type() == PDFStuffer::kCSCalGray ? 1 : 3; }

    std::vector<double> whitePoint, blackPoint, gammaArray, matrix, range;
    double gamma = -1.0; // -1: absent
};

class ICCBased : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
    int Components() const override { return n; }

    int n = 0;
    int profileNumber = -1;
    int profileGeneration = 0;
};

class Indexed : public Base {
public:
    using Base::Base;
    int GetBaseType() const override { return baseType; }
    void Parse(CPDFDocument& document) override;
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
    int Components() const override { return 1; }

    int baseType = PDFStuffer::kCSUnknown;
    int highValue = 255;
    std::string lookupBytes; // the lookup table when it is a string
    int lookupNumber = -1;   // the lookup stream's object when it is a stream
    int lookupGeneration = 0;
};

class Separation : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
    int Components() const override { return 1; }

    std::string colorant; // the whole name, # escapes as written
};

class DeviceN : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
    int Components() const override { return static_cast<int>(colorants.size()); }

    std::vector<std::string> colorants;
};

class Pattern : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument&) override {}
    bool SerializeTo(PDFStuffer::CPDFColorSpace& target,
                     PDFParser::CColorSpaceConverter& converter) override;
};

// The family type of a name ("ICCBased" 6, ...), compared over the family's length; 11 when
// none matches.
int FamilyType(const std::string& name);

} // namespace PDFColorSpace

namespace PDFParser {

// Parses a colour-space array; null (logged) when its first element is not a known family.
std::unique_ptr<PDFColorSpace::Base> ParseColorSpaceProperties(const CArray& array,
                                                               CPDFDocument& document);

class CColorSpaceConverter {
public:
    explicit CColorSpaceConverter(CValueCopier& copier) : copier_(copier), functions_(copier) {}

    // The colour space at the position of the element (a name, an array, or a reference to
    // either) as an output value: a device or Pattern name, a reference to a registered output
    // colour space, or the device fallback. *components receives its number of components (0
    // when unknown). A name that is not a colour-space family (a resource name) is kept as it
    // is. Null only when there is no value at all.
    std::unique_ptr<PDFStuffer::CPDFObject> Convert(const CPDFSyntax& element, Pos position,
                                                    int* components = nullptr);

    // One parsed colour space as a registered output colour space; null when it cannot be
    // rebuilt.
    PDFStuffer::CPDFColorSpace* ConvertColorSpace(PDFColorSpace::Base& space);

    CValueCopier& Copier() { return copier_; }
    CFunctionsParser& Functions() { return functions_; }

private:
    std::unique_ptr<PDFStuffer::CPDFObject> ConvertValue(const CValueAt& value, int* components);

    CValueCopier& copier_;
    CFunctionsParser functions_;
    // Components of the colour spaces converted from source objects (the output objects are in
    // the copier's cache).
    std::unordered_map<const PDFStuffer::CPDFObject*, int> components_;
    int depth_ = 0;
};

} // namespace PDFParser
