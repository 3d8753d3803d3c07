// Colour spaces of the source: a colour-space array parsed into its family's class, which knows
// its number of components and where its parts (profile, base, lookup, alternate, tint
// transform) are. The rebuild turns them into output colour spaces.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "resources/valueread.h"
#include "syntax/objects.h"
#include "syntax/types.h"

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
    virtual int GetBaseType() const { return kColorSpaceNone; }
    // Reads the family's values from the array (this object's own copy of it). Malformed
    // values raise a format fault.
    virtual void Parse(CPDFDocument& document) = 0;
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
    int Components() const override { return Type() == kColorSpaceCalGray ? 1 : 3; }

    std::vector<double> whitePoint, blackPoint, gammaArray, matrix, range;
    double gamma = -1.0; // -1: absent
};

class ICCBased : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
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
    int Components() const override { return 1; }

    int baseType = kColorSpaceNone;
    int highValue = 255;
    std::string lookupBytes; // the lookup table when it is a string
    int lookupNumber = -1;   // the lookup stream's object when it is a stream
    int lookupGeneration = 0;
};

class Separation : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    int Components() const override { return 1; }

    std::string colorant; // the whole name, # escapes as written
};

class DeviceN : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument& document) override;
    int Components() const override { return static_cast<int>(colorants.size()); }

    std::vector<std::string> colorants;
};

class Pattern : public Base {
public:
    using Base::Base;
    void Parse(CPDFDocument&) override {}
};

// The family type of a name ("ICCBased" 6, ...), compared over the family's length; 11 when
// none matches.
int FamilyType(const std::string& name);

} // namespace PDFColorSpace

namespace PDFParser {

// Parses a colour-space array; null (logged) when its first element is not a known family.
std::unique_ptr<PDFColorSpace::Base> ParseColorSpaceProperties(const CArray& array,
                                                               CPDFDocument& document);

} // namespace PDFParser
