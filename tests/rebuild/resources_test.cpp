// Images, forms and colour spaces through pass 4, over documents parsed from small texts: how
// each is carried into the output, what replaces what cannot be, and that nothing of the source's
// numbering is left in the written file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "reader/pdffile.h"
#include "rebuild/writeparsed.h"
#include "stuffer/pdffile.h"
#include "support/test_support.h"
#include "tests/reader/pdf_builder.h"
#include "tests/rebuild/rebuild_support.h"

#include <zlib.h>

namespace {

using testsupport::Count;

using pdfbuild::Obj;
using pdfbuild::Stream;
using rebuildtest::Page;
using rebuildtest::Rebuild;

// Whether qpdf finds the structure sound; the images of these tests hold placeholder bytes.
bool QpdfAccepts(const std::string& bytes) {
    return rebuildtest::QpdfAccepts(bytes, true);
}

// An image stream object: the dictionary entries and the data as given.
std::string Image(int number, const std::string& entries, const std::string& data = "0123456789") {
    // The type entries come first and everything else is the caller's, so a test can leave out an
    // entry such as /Width on purpose. The ten default bytes have nothing to do with the declared
    // size or filter; they are a pattern that is easy to find again in the output.
    return Stream(number, data, " /Type /XObject /Subtype /Image " + entries);
}

// The text of the first object holding `marker`, from its header through endobj.
std::string ObjectWith(const std::string& pdf, const std::string& marker) {
    // Works on the written text alone, without parsing: from the marker it searches back for the
    // object header and forward for endobj. The result begins with the object's number, which the
    // reference tests rely on, and an absent marker gives an empty string.
    const size_t at = pdf.find(marker);
    if (at == std::string::npos) return std::string();
    // The nearest header before the marker belongs to the object that holds it, provided the
    // marker does not stand between objects.
    size_t start = pdf.rfind(" obj\r\n", at);
    // The match begins after the two numbers of the header, so a second backward search finds the
    // start of that line. Where no line feed comes before it, npos + 1 wraps to 0, the start of
    // the file.
    start = start == std::string::npos ? 0 : pdf.rfind('\n', start) + 1;
    const size_t end = pdf.find("endobj", at);
    // With no endobj after the marker, end is npos and the length is larger than what remains, so
    // substr stops at the end of the file instead of failing.
    return pdf.substr(start, end - start);
}

// The file with the dates written at the time of writing zeroed.
std::string WithoutDates(std::string bytes) {
    // Two runs can fall in different seconds, which would make otherwise equal files differ.
    // Digits are overwritten in place, so the length and all offsets stay the same.
    for (size_t p = bytes.find("(D:"); p != std::string::npos; p = bytes.find("(D:", p + 3)) {
        // The three characters of the opening are skipped and the next fourteen looked at, as many
        // as year, month, day, hour, minute and second take. Digits of a time zone after them are
        // left alone.
        for (size_t i = p + 3; i < bytes.size() && i < p + 17; ++i)
            if (bytes[i] >= '0' && bytes[i] <= '9') bytes[i] = '0';
    }
    return bytes;
}

// Fixture for the tests that change process-wide settings. Tests that switch full fidelity or the
// early write bounds do not restore them themselves, so a new test that does the same belongs on
// this fixture too.
class Resources : public ::testing::Test {
protected:
    // Runs after a failed ASSERT as well, which leaves the test body early; a reset at the end of
    // the body would be skipped then and the setting would leak into the next test.
    void TearDown() override {
        settings::SetFullFidelity(false);
        PDFStuffer::CPDFFile::SetEarlyWriteBounds(PDFStuffer::CPDFFile::kEarlyWriteBytes,
                                                  PDFStuffer::CPDFFile::kEarlyWriteObjects);
    }
};

// Each case puts one image, object 20, on a page and looks at the image object written for it.
// Expected and absent strings are compared with the output's exact spacing, such as the blank
// before a closing bracket, so a change in how arrays are written shows up here.
TEST_F(Resources, ImageEntriesAreCarried) {
    struct Case {
        const char* label;
        std::string entries; // of the image dictionary
        std::string objects; // besides the image
        std::vector<std::string> expected;
        // Searched for in the image object alone, since the same key may rightly stand elsewhere
        // in the file. These are plain substrings: Crypt also rules out /Crypt inside a filter
        // array.
        std::vector<std::string> absent;
    } cases[] = {
        {"filters in the source's order, each with its parameters",
         "/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
         "/Filter [/ASCII85Decode /DCTDecode] /DecodeParms [null << /ColorTransform 0 >>]",
         "",
         {"/Filter [/ASCII85Decode /DCTDecode ]", "/DecodeParms [null <<\r\n/ColorTransform 0"},
         {}},
        {"abbreviated filter names are written out",
         "/Width 4 /Height 2 /ColorSpace /DeviceGray "
         "/BitsPerComponent 8 /Filter [/AHx /Fl]",
         "",
         {"/Filter [/ASCIIHexDecode /FlateDecode ]"},
         {}},
        {"run-length data keeps its filter",
         "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /RunLengthDecode",
         "",
         {"/Filter /RunLengthDecode"},
         {}},
        {"JPX: no colour space or bits needed",
         "/Width 4 /Height 2 /Filter /JPXDecode",
         "",
         {"/Filter /JPXDecode", "/Width 4"},
         {"/BitsPerComponent", "/ColorSpace"}},
        {"an identity crypt filter is not declared",
         "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Filter [/Crypt /ASCIIHexDecode] /DecodeParms [<< /Name /Identity >> null]",
         "",
         {"/Filter /ASCIIHexDecode"},
         {"Crypt", "Identity"}},
        {"values given by reference",
         "/Width 30 0 R /Height 31 0 R /ColorSpace 32 0 R /BitsPerComponent 33 0 R",
         Obj(30, "64") + Obj(31, "32") + Obj(32, "/DeviceCMYK") + Obj(33, "4"),
         {"/Width 64", "/Height 32", "/ColorSpace /DeviceCMYK", "/BitsPerComponent 4"},
         {}},
        {"Decode is kept; a mask without bits has one bit",
         "/Width 8 /Height 8 /ImageMask true /Decode [1 0]",
         "",
         {"/ImageMask true", "/BitsPerComponent 1", "/Decode [1 0 ]"},
         {"/ColorSpace"}},
        {"an Adobe CMYK JPEG keeps its inverted Decode",
         "/Width 4 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /DCTDecode "
         "/Decode [1 0 1 0 1 0 1 0]",
         "",
         {"/Decode [1 0 1 0 1 0 1 0 ]"},
         {}},
        {"masks and intents are left out by default",
         "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 34 0 R "
         "/Intent /Perceptual /Interpolate true /Mask [0 0]",
         Image(34, "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
         {"/Width 4"},
         {"/SMask", "/Intent", "/Interpolate", "/Mask"}},
    };
    for (const Case& c : cases) {
        bool written = false;
        const std::string pdf = Rebuild(Page("<< /XObject << /Im1 20 0 R >> >>", "q /Im1 Do Q",
                                             Image(20, c.entries) + c.objects),
                                        &written);
        // An ASSERT ends the whole test, so the cases after a failing one are not run; the EXPECT
        // checks below let the loop go on. The label tells which case it was.
        ASSERT_TRUE(written) << c.label;
        const std::string image = ObjectWith(pdf, "/Subtype /Image");
        ASSERT_FALSE(image.empty()) << c.label;
        // The data must come out byte for byte, even in the cases whose filter could not decode
        // these ten digits. The line ends around the data are part of the check, so no byte may be
        // added or lost.
        EXPECT_NE(image.find("stream\r\n0123456789\r\nendstream"), std::string::npos) << c.label;
        for (const std::string& e : c.expected)
            EXPECT_NE(image.find(e), std::string::npos) << c.label << ": " << e << "\n" << image;
        for (const std::string& e : c.absent)
            EXPECT_EQ(image.find(e), std::string::npos) << c.label << ": " << e;
        EXPECT_NE(pdf.find("/Im1 "), std::string::npos) << c.label;
        EXPECT_TRUE(QpdfAccepts(pdf)) << c.label;
    }
}

// One case each for an unknown filter, a named crypt filter other than Identity, a missing width
// and a missing colour space. The near misses are carried in the test above: an Identity crypt
// filter is dropped from the list, and a JPX image may lack its colour space.
TEST_F(Resources, ImagesThatCannotBeCarriedAreReplacedByAStandIn) {
    const char* cases[] = {
        "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FooDecode",
        "/Width 4 /Height 2 /ColorSpace /DeviceGray /Filter [/FlateDecode /Crypt] "
        "/DecodeParms [null << /Name /StdCF >>]",
        "/Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
        "/Width 4 /Height 2 /BitsPerComponent 8",
    };
    for (const char* entries : cases) {
        bool written = false;
        const std::string pdf = Rebuild(
            Page("<< /XObject << /Im1 20 0 R >> >>", "q /Im1 Do Q", Image(20, entries)), &written);
        ASSERT_TRUE(written) << entries;
        // The search covers the whole file, so the image may not be left behind as an object that
        // nothing refers to either.
        EXPECT_EQ(pdf.find("/Subtype /Image"), std::string::npos) << entries;
        // The name the content draws stays: an empty form stands in for the image.
        EXPECT_NE(pdf.find("/Im1 "), std::string::npos) << entries;
        EXPECT_NE(pdf.find("/BBox [ 0 0 1 1 ]"), std::string::npos) << entries;
        EXPECT_TRUE(QpdfAccepts(pdf)) << entries;
    }
}

TEST_F(Resources, FullFidelityCarriesMasksLikeTheirImages) {
    // Must come before Rebuild, which runs under the setting in force at that moment; the fixture
    // switches it off again.
    settings::SetFullFidelity(true);
    const std::string pdf = Rebuild(Page(
        "<< /XObject << /Im1 20 0 R /Im2 22 0 R >> >>", "q /Im1 Do /Im2 Do Q",
        Image(20, "/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 21 0 R "
                  "/Intent /Perceptual /Interpolate true") +
            Image(21, "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8",
                  "SMASKDATA") +
            Image(22, "/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [1 2 3 "
                      "4 5 6]")));
    // Both images are DeviceRGB and the search takes the first in the file, which has to be the
    // one with the soft mask. The mask itself is DeviceGray and cannot match.
    const std::string image = ObjectWith(pdf, "/ColorSpace /DeviceRGB");
    EXPECT_NE(image.find("/Intent /Perceptual"), std::string::npos) << image;
    EXPECT_NE(image.find("/Interpolate true"), std::string::npos) << image;
    const size_t smask = image.find("/SMask ");
    ASSERT_NE(smask, std::string::npos) << image;
    // The key with its blank is seven characters long, so atoi starts at the object number and
    // stops at the blank before the generation.
    const int number = std::atoi(image.c_str() + smask + 7);
    // A backward search limited to position 0 is a test for a prefix: the object that holds the
    // mask's data must have the very number the image refers to. Comparing with the source's 21
    // would prove nothing, as the output numbers its objects itself.
    EXPECT_EQ(ObjectWith(pdf, "SMASKDATA").rfind(std::to_string(number) + " 0 obj", 0), 0u);
    // The colour-key mask of the other image is carried as numbers.
    EXPECT_NE(pdf.find("/Mask [1 2 3 4 5 6 ]"), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(pdf));
}

TEST_F(Resources, DecodeParmsReferencesBecomeOutputObjects) {
    // The globals stream is object 40 of the source; the output must refer to its copy.
    const std::string pdf =
        Rebuild(Page("<< /XObject << /Im1 20 0 R >> >>", "q /Im1 Do Q",
                     Image(20, "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 "
                               "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 40 0 R >>") +
                         Stream(40, "GLOBALS")));
    // The image is found by its type entry, and the stream with the globals further down by its
    // data, so neither search depends on an object number.
    const std::string image = ObjectWith(pdf, "/Subtype /Image");
    const size_t at = image.find("/JBIG2Globals ");
    ASSERT_NE(at, std::string::npos) << image;
    // Fourteen characters are the key and its blank; the number that follows is the output's. It
    // is checked against the header of the object holding GLOBALS, so a reference copied unchanged
    // from the source fails unless the numbers happen to agree.
    const int number = std::atoi(image.c_str() + at + 14);
    EXPECT_EQ(ObjectWith(pdf, "GLOBALS").rfind(std::to_string(number) + " 0 obj", 0), 0u) << pdf;
    EXPECT_TRUE(QpdfAccepts(pdf));
}

// Covers three outcomes: a space carried over with its parts, one corrected while it is carried,
// and one replaced because a part is unusable. A replacement keeps the number of components where
// it is known: a lost profile with /N 4 becomes DeviceCMYK, not DeviceRGB.
TEST_F(Resources, ColourSpacesKeepTheirComponents) {
    // The Indexed cases follow from the lookup's length. Six bytes over a three-component base
    // make two entries, so the highest index is 1, and a declared 5 is cut to 1. With the base
    // given as an ICC array, three bytes make one entry and the index 0 stays.
    struct Case {
        const char* label;
        std::string space; // the value of /CS0 in the page's ColorSpace resources
        // Cases that name 99 0 R define no such object, which makes the tint transform fail. The
        // fallback must fit the space: four zeros in /C0 for a DeviceCMYK alternate, and for
        // DeviceN one pop for each of the two colorants before the single grey value.
        std::string objects;
        // Looked for in the whole file because a space may be spread over several objects: the
        // array, the profile stream, the functions. Where the array holds a reference, the string
        // stops before the number, which the output chooses.
        std::vector<std::string> expected; // in the written file
    } cases[] = {
        {"a device name stays itself", "/DeviceCMYK", "", {"/CS0 /DeviceCMYK"}},
        {"a direct ICC array",
         "[/ICCBased 30 0 R]",
         Stream(30, "PROFILE", " /N 4 /Alternate /DeviceCMYK"),
         {"[/ICCBased ", "/N 4", "/Alternate /DeviceCMYK", "PROFILE"}},
        {"a profile that cannot be carried: the device space of its N",
         "[/ICCBased 30 0 R]",
         Stream(30, "PROFILE", " /N 4 /Filter /FooDecode"),
         {"/CS0 /DeviceCMYK"}},
        {"a hexadecimal lookup after a blank",
         "[/Indexed /DeviceRGB 1 <FF0000 00ff00>]",
         "",
         {"[/Indexed /DeviceRGB 1 <FF000000FF00> ]"}},
        {"hival beyond the lookup is cut to it",
         "[/Indexed /DeviceRGB 5 <FF000000FF00>]",
         "",
         {"[/Indexed /DeviceRGB 1 <FF000000FF00> ]"}},
        {"a base given as an array",
         "[/Indexed [/ICCBased 30 0 R] 0 <808080>]",
         Stream(30, "PROFILE", " /N 3"),
         {"[/Indexed ", " 0 R 0 <808080> ]", "[/ICCBased "}},
        {"a lookup stream",
         "[/Indexed /DeviceGray 2 31 0 R]",
         Stream(31, "ABC"),
         {"[/Indexed /DeviceGray 2 ", "ABC"}},
        {"the whole colorant name, escapes kept",
         "[/Separation /Spot#20Orange /DeviceCMYK 32 0 R]",
         Obj(32, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.6 0.9 0] /N 1 >>"),
         {"[/Separation /Spot#20Orange /DeviceCMYK ", "/FunctionType 2"}},
        {"a stitching tint transform and its sub-functions",
         "[/Separation /Spot /DeviceGray 32 0 R]",
         Obj(32, "<< /FunctionType 3 /Domain [0 1] /Functions [33 0 R 33 0 R] /Bounds [0.5] "
                 "/Encode [0 1 0 1] >>") +
             Obj(33, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"),
         {"/FunctionType 3", "/Functions [", "/Bounds [", "/FunctionType 2"}},
        {"a sampled tint transform keeps its data and filters in order",
         "[/Separation /Spot /DeviceGray 32 0 R]",
         Stream(32, "SAMPLES",
                " /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] "
                "/BitsPerSample 8 /Filter [/ASCII85Decode /FlateDecode]"),
         {"/Filter [/ASCII85Decode /FlateDecode ]\r\n\r\n/FunctionType 0", "/Size [2\r\n]",
          "SAMPLES"}},
        {"a calculator tint transform",
         "[/Separation /Spot /DeviceGray 32 0 R]",
         Stream(32, "{ 1 exch sub }", " /FunctionType 4 /Domain [0 1] /Range [0 1]"),
         {"/FunctionType 4", "{ 1 exch sub }"}},
        {"a tint transform that fails: a fallback with the alternate's outputs",
         "[/Separation /Spot /DeviceCMYK 99 0 R]",
         "",
         {"[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [ 0 1 ] /C0 [ 0 0 0 0 ]"}},
        {"DeviceN like Separation",
         "[/DeviceN [/Cyan /Spot] /DeviceGray 99 0 R]",
         "",
         {"[/DeviceN [/Cyan /Spot ]", "{ pop pop 0.4 }"}},
        {"CalRGB",
         "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] >>]",
         "",
         {"[/CalRGB <<", "/WhitePoint [", "/Gamma ["}},
        {"an unknown family becomes DeviceRGB", "[/FooSpace 1 2]", "", {"/CS0 /DeviceRGB"}},
    };
    for (const Case& c : cases) {
        bool written = false;
        // The content selects the space by its name, so the resource is one the page uses. The
        // case's value is pasted in as the text of /CS0, directly and not as a reference.
        const std::string pdf = Rebuild(Page("<< /ColorSpace << /CS0 " + c.space + " >> >>",
                                             "/CS0 cs 0 0 10 10 re f", c.objects),
                                        &written);
        ASSERT_TRUE(written) << c.label;
        for (const std::string& e : c.expected)
            EXPECT_NE(pdf.find(e), std::string::npos) << c.label << ": " << e << "\n" << pdf;
        EXPECT_TRUE(QpdfAccepts(pdf)) << c.label;
    }
}

TEST_F(Resources, ContentNamesOutsideTheResources) {
    // The resources are empty on purpose. One operator names a device family, which needs no
    // resource, the other a name that nothing defines.
    const std::string pdf = Rebuild(Page("<< >>", "/DeviceCMYK cs /CS9 CS 0 0 1 1 re f", ""));
    // The undefined name gets an entry in the output's resources, with DeviceRGB as its value, so
    // that the operator in the content finds a space.
    EXPECT_NE(pdf.find("/CS9 /DeviceRGB"), std::string::npos) << pdf;
    // Device families are not resource names; mapping one would change the space.
    EXPECT_EQ(pdf.find("/DeviceCMYK /DeviceRGB"), std::string::npos) << pdf;
}

TEST_F(Resources, OneOutputObjectPerSourceObject) {
    // Two pages and a form use the same image and the same ICC profile; the form draws itself;
    // each page draws a lost form (the stand-in). The same when the objects are written into the
    // file after each page (the images and forms written give their places to their numbers):
    // the later pages refer to the same objects.
    const std::string form =
        Stream(21, "q /Im9 Do /Fm1 Do Q",
               " /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [1 0 0 1 0 0] "
               "/Resources << /XObject << /Im9 20 0 R /Fm1 21 0 R >> /ProcSet [/PDF /ImageC] >>");
    // Object 20 is reached by three names, /Im1 and /Im2 on the page and /Im9 in the form, and its
    // colour space is itself an indirect object. The closing 3 agrees with the counts below, where
    // /Im2 and /Gone are expected three times, once for each page's resources.
    const std::string text =
        Page("<< /XObject << /Im1 20 0 R /Im2 20 0 R /Fm1 21 0 R >> >>",
             "q /Im1 Do /Im2 Do /Fm1 Do /Gone Do Q",
             Image(20, "/Width 4 /Height 2 /ColorSpace 22 0 R /BitsPerComponent 8") + form +
                 Obj(22, "[/ICCBased 23 0 R]") + Stream(23, "PROFILE", " /N 3"),
             3);
    const std::string pdf = Rebuild(text);
    // With both bounds at zero, objects are due for writing as soon as a page is done. The first
    // Rebuild has already run with the normal bounds, so the two results can be compared.
    PDFStuffer::CPDFFile::SetEarlyWriteBounds(0, 0); // restored by TearDown
    // Early writing changes where objects stand in the file but not their numbers or contents,
    // which is why both files are put in number order before they are compared.
    const std::string early = Rebuild(text);
    // The same objects, those written early first.
    EXPECT_TRUE(WithoutDates(testsupport::ObjectsInNumberOrder(early)) ==
                WithoutDates(testsupport::ObjectsInNumberOrder(pdf)));
    // Sharing is proved by counting: a copy made for each name, page or form would raise these
    // numbers, while the output would still look right when drawn.
    EXPECT_EQ(Count(pdf, "/Subtype /Image"), 1u);
    EXPECT_EQ(Count(pdf, "/Subtype /Form"), 2u); // the form and the stand-in
    EXPECT_EQ(Count(pdf, "PROFILE"), 1u);
    EXPECT_EQ(Count(pdf, "[/ICCBased "), 1u);
    // The names, unlike the objects, are repeated: each page keeps its own resource entry for /Im2
    // and for the lost /Gone, all pointing to shared objects.
    EXPECT_EQ(Count(pdf, "/Im2 "), 3u);
    EXPECT_EQ(Count(pdf, "/Gone "), 3u);
    const std::string written = ObjectWith(pdf, "/Subtype /Form");
    EXPECT_NE(written.find("/Resources"), std::string::npos) << written;
    EXPECT_NE(written.find("/Im9 "), std::string::npos) << written;
    EXPECT_NE(written.find("/ProcSet [/PDF /ImageC ]"), std::string::npos) << written;
    EXPECT_NE(written.find("/BBox [0 0 10 10 ]"), std::string::npos) << written;
    EXPECT_TRUE(QpdfAccepts(pdf));
}

// Box, resources and font are all given by reference, so the form is complete in the output only
// if each of them is followed. The transparency group depends on the fidelity setting, hence two
// rebuilds of the same objects.
TEST_F(Resources, FormsWithFontsAndGroups) {
    const std::string font = Obj(30, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    const std::string form =
        Stream(21, "BT /F1 12 Tf (Hi) Tj ET",
               " /Type /XObject /Subtype /Form /BBox 31 0 R /Group << /S /Transparency >> "
               "/Resources 32 0 R");
    const std::string objects =
        font + form + Obj(31, "[0 0 50 50]") + Obj(32, "<< /Font << /F1 30 0 R >> >>");
    const std::string plain = Rebuild(Page("<< /XObject << /Fm1 21 0 R >> >>", "/Fm1 Do", objects));
    const std::string written = ObjectWith(plain, "/Subtype /Form");
    EXPECT_NE(written.find("/F1 "), std::string::npos) << written;
    EXPECT_NE(written.find("/BBox [0 0 50 50 ]"), std::string::npos) << written;
    EXPECT_EQ(written.find("/Group"), std::string::npos) << written;
    // Switched on after the first file is finished, so the plain result above is not affected.
    settings::SetFullFidelity(true);
    const std::string full = Rebuild(Page("<< /XObject << /Fm1 21 0 R >> >>", "/Fm1 Do", objects));
    EXPECT_NE(ObjectWith(full, "/Subtype /Form").find("/Group <<"), std::string::npos);
    EXPECT_TRUE(QpdfAccepts(full));
}

} // namespace

namespace {

// Flate data of the bytes, cut by `cut` bytes at its end (its checksum and the last codes).
std::string Deflated(const std::string& bytes, size_t cut) {
    // compressBound gives room for the worst case; compress2 then sets size to the length really
    // used, and the cut is counted from that.
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
              reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 0);
    // Level 0 stores the bytes as they are: a two-byte header, five bytes for the block, the data
    // and a four-byte checksum. A cut therefore loses a known number of data bytes, the cut less
    // four. A cut as long as the data or longer gives an empty string.
    out.resize(size > cut ? size - cut : 0);
    return out;
}

// The decoded data of an output stream object (its data between the stream keywords).
std::string Inflated(const std::string& object) {
    // The first opening keyword and the last closing one are taken, so packed bytes that happen to
    // look like endstream do not end the data early.
    const size_t begin = object.find("stream\r\n");
    const size_t end = object.rfind("\r\nendstream");
    // Eight is the length of the opening keyword with its line end. In a stream with no line end
    // of its own before endstream the two matches overlap, and the length below would wrap around;
    // such an object counts as empty.
    if (begin == std::string::npos || end == std::string::npos || end < begin + 8) return "";
    const std::string packed = object.substr(begin + 8, end - begin - 8);
    // Room for 64 KiB, far more than these tests need. Longer data would make uncompress fail and
    // be reported as not decoding.
    std::string out(1 << 16, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    // uncompress succeeds on a complete stream with a matching checksum, so damaged source data
    // passed through unchanged would give the failure text and not a shortened result.
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &size,
                   reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK)
        return "(does not decode)";
    out.resize(size);
    return out;
}

// Stored data that fails its Flate filter is not written as stored: an image keeps the rows
// that decode and is padded to its height, a form keeps its well-formed operations.
TEST(DamagedStreams, FlateDataIsDecodedAndWrittenAgain) {
    // Nine bytes survive in both cases, and the row length decides how many are used. Grey rows of
    // three bytes give three whole rows and one of 0xff. CMYK rows of four give two whole rows,
    // the ninth byte is dropped, and eight zeros fill the other two.
    struct Case {
        const char* label;
        std::string entries;
        std::string expected; // the decoded data written
    } cases[] = {
        // Twelve bytes stored (level 0), cut after the ninth: the whole rows among them are kept.
        {"a grey image is padded with white", "/Width 3 /Height 4 /ColorSpace /DeviceGray",
         std::string("abcdefghi") + std::string(3, '\xff')},
        {"a CMYK image is padded without ink, by whole rows",
         "/Width 1 /Height 4 /ColorSpace /DeviceCMYK",
         std::string("abcdefgh") + std::string(8, '\0')},
    };
    for (const Case& c : cases) {
        // Twelve bytes stored at level 0 take 2 + 5 + 12 + 4 = 23 bytes. Cutting seven removes the
        // checksum and three letters, so the data ends after the i.
        const std::string data = Deflated("abcdefghijkl", 7);
        const std::string pdf =
            Rebuild(Page("<< /XObject << /Im1 20 0 R >> >>", "q /Im1 Do Q",
                         Image(20, c.entries + " /BitsPerComponent 8 /Filter /FlateDecode", data)));
        const std::string image = ObjectWith(pdf, "/Subtype /Image");
        ASSERT_FALSE(image.empty()) << c.label;
        EXPECT_EQ(c.expected, Inflated(image)) << c.label;
        EXPECT_TRUE(QpdfAccepts(pdf)) << c.label;
    }

    // The cut of twelve takes the checksum and the last eight characters, so the decoded content
    // breaks off after "0 0 m 2", in the middle of the operands of the line. The text block before
    // it is complete.
    const std::string content = "BT /F1 12 Tf 10 10 Td (kept) Tj ET 1 0 0 RG 0 0 m 20 20 l S";
    const std::string pdf = Rebuild(
        Page("<< /XObject << /Fm1 20 0 R >> >>", "/Fm1 Do",
             Stream(20, Deflated(content, 12),
                    " /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Filter /FlateDecode")));
    const std::string form = ObjectWith(pdf, "/Subtype /Form");
    ASSERT_FALSE(form.empty());
    const std::string decoded = Inflated(form);
    // The text block must stand at the very start and unchanged: repairing the tail may not
    // rewrite the operations before the damage.
    EXPECT_EQ(0u, decoded.find("BT /F1 12 Tf 10 10 Td (kept) Tj ET")) << decoded;
    EXPECT_EQ(std::string::npos, decoded.find("20 l")) << decoded; // cut off with the damage
    EXPECT_TRUE(QpdfAccepts(pdf));
}

} // namespace
