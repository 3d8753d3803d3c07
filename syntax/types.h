// The type numbers (and names) that the reading side gives a parsed font or colour space and
// that the output side writes from. Both sides use these definitions, so a change is seen by
// both.
#pragma once

// Font types, from the font dictionary's /Subtype (2 is not used).
enum FontType : int {
    kFontUnknown = -1,
    kFontType0 = 0,
    kFontType1 = 1,
    kFontMMType1 = 3,
    kFontType3 = 4,
    kFontTrueType = 5,
    kFontCIDFontType0 = 6,
    kFontCIDFontType2 = 7,
};

// Each font type with its /Subtype name. The reading side compares a /Subtype over the length
// of each name in this order ("Type1C" counts as Type1); the output side writes the names.
struct FontSubtypeName {
    const char* name;
    FontType type;
};
inline constexpr FontSubtypeName kFontSubtypeNames[] = {
    {"Type0", kFontType0},
    {"Type1", kFontType1},
    {"MMType1", kFontMMType1},
    {"Type3", kFontType3},
    {"TrueType", kFontTrueType},
    {"CIDFontType0", kFontCIDFontType0},
    {"CIDFontType2", kFontCIDFontType2},
};

// Indices of the fourteen standard fonts (the output font table adds 14 Arial).
enum StandardFont : int {
    kTimesRoman = 0,
    kTimesBold = 1,
    kTimesItalic = 2,
    kTimesBoldItalic = 3,
    kHelvetica = 4,
    kHelveticaBold = 5,
    kHelveticaOblique = 6,
    kHelveticaBoldOblique = 7,
    kCourier = 8,
    kCourierBold = 9,
    kCourierOblique = 10,
    kCourierBoldOblique = 11,
    kSymbol = 12,
    kZapfDingbats = 13,
};
constexpr int kStandardFontCount = 14;

// The base font of each standard font, by its index.
inline constexpr const char* kStandardFontNames[kStandardFontCount] = {
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Symbol",      "ZapfDingbats",
};

// Colour-space types, from the family name of a colour-space array. Device colour spaces are
// carried as names and have no number.
enum ColorSpaceType : int {
    kColorSpaceCalGray = 3,
    kColorSpaceCalRGB = 4,
    kColorSpaceLab = 5,
    kColorSpaceICCBased = 6,
    kColorSpaceIndexed = 7,
    kColorSpacePattern = 8,
    kColorSpaceSeparation = 9,
    kColorSpaceDeviceN = 10,
    kColorSpaceNone = 11, // none or unknown
};
