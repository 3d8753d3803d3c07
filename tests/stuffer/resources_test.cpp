// The output colour spaces, functions and XObjects: one of each kind in a written file (golden
// bytes), the order of their entries, and what the colour-space factory refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "logger/log_fixture.h"
#include "stuffer/colorspaces.h"
#include "stuffer/pdffile.h"
#include "stuffer/stuffer_support.h"
#include "stuffer/xobjects.h"

using namespace PDFStuffer;
using stuffertest::ExpectGolden;

namespace {

// Adds nothing of its own to WriterTest; it only groups these tests under one name.
class StufferResources : public stuffertest::WriterTest {};

// Each value goes through CPDFNumber::Real, even whole ones such as 0 and 1; where an integer is
// wanted, as for Size, the tests build the array by hand. The array owns the numbers and the
// caller owns the array.
std::unique_ptr<CPDFArray> Reals(std::initializer_list<double> values) {
    auto array = std::make_unique<CPDFArray>();
    for (double v : values)
        array->AppendOwned(CPDFNumber::Real(v));
    return array;
}

// Each string becomes one element as it stands, so the caller writes PDF syntax itself: names need
// their slash, and a whole dictionary can be one element.
std::unique_ptr<CPDFArray> Tokens(std::initializer_list<const char*> tokens) {
    auto array = std::make_unique<CPDFArray>(false);
    for (const char* t : tokens)
        array->AppendOwned(std::make_unique<CPDFDestValue>(t));
    return array;
}

} // namespace

// Object numbers follow the order of registration and are noted at the line ends. The golden file
// and the search for 18 0 R depend on them, so a new object in the middle shifts every later
// number.
TEST_F(StufferResources, OneObjectOfEachKind) {
    CPDFFile doc;
    CPDFPage* page = doc.CreatePage("", nullptr); // 3, content 4
    ASSERT_NE(page, nullptr);

    // An ICC profile carried as stored, and its colour space.
    auto profile = std::make_unique<CPDFStream>();
    profile->Dictionary().AddName("Filter", "FlateDecode");
    profile->Dictionary().AddItem("N", CPDFNumber::Integer(3));
    CPDFMemBlock packed;
    // The stream is given its data already packed, so the bytes must be deflated here to agree
    // with the /Filter entry set above. The length 7 leaves out the terminating zero.
    ASSERT_TRUE(DeflateAppend(packed, "PROFILE", 7));
    profile->AppendData(packed.Data(), packed.Size());
    // Register takes the unique_ptr, which is null afterwards; the raw pointer it returns is what
    // later objects refer to.
    const CPDFObject* profileObject = doc.Register(std::move(profile)); // 5
    auto icc = std::make_unique<CPDFColorSpace>(kColorSpaceICCBased);
    icc->BuildICCBased(profileObject);
    CPDFColorSpace* iccSpace = AddColorSpace(doc, std::move(icc)); // 6
    ASSERT_NE(iccSpace, nullptr);

    // Indexed over the ICC space with a hexadecimal lookup.
    auto indexed = std::make_unique<CPDFColorSpace>(kColorSpaceIndexed);
    // A highest index of 1 means two entries; with three components each (N is 3) that is 6 bytes,
    // or 12 hexadecimal digits.
    indexed->BuildIndexed(std::make_unique<CPDFIndirectRef>(iccSpace), 1,
                          std::make_unique<CPDFDestValue>("<FF000000FF00>"));
    AddColorSpace(doc, std::move(indexed)); // 7

    // Functions: exponential, sampled, calculator, and a stitching of two.
    auto exponential = std::make_unique<CPDFFunctionType2>();
    exponential->domain = Reals({0, 1});
    exponential->n = 1;
    // Four values in C0 and C1 give four outputs, as the Separation that uses this function below
    // needs. With an exponent of 1 the result is linear: tint 0.5 gives 0, 0.3, 0.45, 0.
    exponential->c0 = Reals({0, 0, 0, 0});
    exponential->c1 = Reals({0, 0.6, 0.9, 0});
    exponential->Build();
    const CPDFObject* type2 = doc.Register(std::move(exponential)); // 8
    auto sampled = std::make_unique<CPDFFunctionType0>();
    sampled->Dictionary().AddName("Filter", "ASCIIHexDecode");
    // Decodes to the two bytes 00 and FF, which is one output at 8 bits for each of the two
    // samples in Size. The > ends the hexadecimal data.
    sampled->AppendData("00FF>", 5);
    sampled->domain = Reals({0, 1});
    sampled->range = Reals({0, 1});
    sampled->size = std::make_unique<CPDFArray>();
    sampled->size->AppendOwned(CPDFNumber::Integer(2));
    sampled->bitsPerSample = 8;
    sampled->Build();
    const CPDFObject* type0 = doc.Register(std::move(sampled)); // 9
    auto calculator = std::make_unique<CPDFFunctionType4>();
    // One input is duplicated into two outputs, hence the two pairs in the range.
    calculator->AppendData("{ dup }", 7);
    calculator->domain = Reals({0, 1});
    calculator->range = Reals({0, 1, 0, 1});
    calculator->Build();
    doc.Register(std::move(calculator)); // 10
    auto stitching = std::make_unique<CPDFFunctionType3>();
    stitching->domain = Reals({0, 1});
    // The same function may appear twice. Two functions need one bound and two encode pairs: 0.25
    // lies in the first half and 0.75 in the second, and both are mapped to 0.5.
    stitching->functions = {type0, type0};
    stitching->bounds = Reals({0.5});
    stitching->encode = Reals({0, 1, 0, 1});
    stitching->Build();
    doc.Register(std::move(stitching)); // 11

    // Separation with a parsed tint transform, and one with the fallback for CMYK.
    auto separation = std::make_unique<CPDFColorSpace>(kColorSpaceSeparation);
    // The name is passed already escaped; #20 stands for a space in a PDF name.
    separation->BuildSeparation("Spot#20Orange", nullptr, 4,
                                std::make_unique<CPDFIndirectRef>(type2));
    AddColorSpace(doc, std::move(separation)); // 12
    auto fallback = std::make_unique<CPDFColorSpace>(kColorSpaceSeparation);
    fallback->BuildSeparation("Spot", nullptr, 3, nullptr);
    AddColorSpace(doc, std::move(fallback)); // 13
    // DeviceN with the calculator fallback (registered, 14).
    auto deviceN = std::make_unique<CPDFColorSpace>(kColorSpaceDeviceN);
    // The fallback is registered while the arguments are evaluated, before the colour space is
    // added, so it takes 14 and the space 15. Its last argument, 2, matches the two colorant
    // names.
    deviceN->BuildDeviceN({"Cyan", "Spot"}, nullptr, 1, FallbackTintTransform(doc, 1, 2), nullptr);
    AddColorSpace(doc, std::move(deviceN)); // 15
    // CalGray with its gamma; Pattern.
    auto cal = std::make_unique<CPDFColorSpace>(kColorSpaceCalGray);
    auto parameters = std::make_unique<CPDFDictionary>();
    parameters->AddItem("WhitePoint", Reals({0.9505, 1, 1.089}));
    parameters->AddItem("Gamma", CPDFNumber::Real(2.2));
    cal->BuildCalibrated(std::move(parameters));
    AddColorSpace(doc, std::move(cal)); // 16
    auto pattern = std::make_unique<CPDFColorSpace>(kColorSpacePattern);
    pattern->BuildPattern(nullptr);
    AddColorSpace(doc, std::move(pattern)); // 17

    // An image with filters in order and its soft mask; a form; a thumbnail.
    auto mask = std::make_unique<CPDFXObjectImage>();
    mask->width = 2;
    mask->height = 1;
    mask->colorSpaceName = "DeviceGray";
    // The length must be explicit because the first byte is zero. Two grey pixels take one byte
    // each.
    mask->AppendData("\x00\xff", 2);
    mask->Build();
    const CPDFObject* maskObject = doc.Register(std::move(mask)); // 18
    auto image = std::make_unique<CPDFXObjectImage>();
    image->filter = Tokens({"/ASCII85Decode", "/DCTDecode"});
    // Runs parallel to the filter array: null for ASCII85Decode, the dictionary for DCTDecode.
    image->decodeParms = Tokens({"null", "<< /ColorTransform 0 >>"});
    image->width = 2;
    image->height = 1;
    image->colorSpace = std::make_unique<CPDFIndirectRef>(iccSpace);
    // One reversed pair for each of the three components of the ICC space.
    image->decode = Tokens({"1", "0", "1", "0", "1", "0"});
    image->intent = "Perceptual";
    image->interpolate = true;
    image->smask = std::make_unique<CPDFIndirectRef>(maskObject);
    image->AppendData("IMAGE~>", 7);
    image->Build();
    const CPDFObject* imageObject = doc.Register(std::move(image)); // 19
    auto stencil = std::make_unique<CPDFXObjectImage>();
    stencil->width = 8;
    stencil->height = 1;
    stencil->imageMask = true;
    stencil->colorSpaceName = "DeviceRGB"; // not written: a mask has no colour space
    stencil->bitsPerComponent = 1;
    stencil->decode = Tokens({"1", "0"});
    // Eight one-bit pixels fit in one byte. With Decode 1 0 the set bits paint, so 0x0f marks the
    // right half.
    stencil->AppendData("\x0f", 1);
    stencil->Build();
    doc.Register(std::move(stencil)); // 20
    auto form = std::make_unique<CPDFXObjectImage>();
    form->kind = CPDFXObjectImage::kForm;
    // A single name here, where the image above used an array of filters.
    form->filter = std::make_unique<CPDFName>("ASCIIHexDecode");
    auto resources = std::make_unique<CPDFDictionary>();
    auto xobjects = std::make_unique<CPDFDictionary>();
    xobjects->AddReference("Im1", imageObject);
    resources->AddItem("XObject", std::move(xobjects));
    resources->AddItem("ProcSet", Tokens({"/PDF", "/ImageC"}));
    form->resources = std::move(resources);
    form->formType = CPDFNumber::Integer(1);
    form->matrix = Tokens({"1", "0", "0", "1", "0", "0"});
    form->bbox = Tokens({"0", "0", "10", "10"});
    form->name = "Fm1";
    auto group = std::make_unique<CPDFDictionary>();
    group->AddName("S", "Transparency");
    form->group = std::move(group);
    // Eleven content bytes make 22 digits, plus the closing >. Im1 must match the key in the
    // form's XObject resources.
    form->AppendData("71202F496D3120446F2051>", 23); // q /Im1 Do Q
    form->Build();
    const CPDFObject* formObject = doc.Register(std::move(form)); // 21
    auto thumb = std::make_unique<CPDFXObjectImage>();
    thumb->typeName = "Thumb";
    thumb->width = 1;
    thumb->height = 1;
    thumb->colorSpaceName = "DeviceRGB";
    thumb->AppendData("abc", 3);
    thumb->Build();
    const CPDFObject* thumbObject = doc.Register(std::move(thumb)); // 22

    // The name must be the one the page content invokes below.
    page->AddXObjectResource("Fm1", formObject);
    page->AddThumb(thumbObject);
    page->AddContent("/Fm1 Do");
    // 22 is the number of the last object registered above.
    const std::string pdf = Write(doc, 22);
    ExpectGolden(pdf, "resources.pdf");

    // The entries an image writes come in their fixed order.
    const size_t filter = pdf.find("/Filter [/ASCII85Decode /DCTDecode ]");
    // Searching on from the filter skips the soft mask, which also has a width of 2 and is
    // registered earlier.
    const size_t width = pdf.find("/Width 2", filter);
    const size_t smask = pdf.find("/SMask 18 0 R", width);
    // A missing filter fails here, since both positions are then npos. A missing width passes here
    // but makes the next search fail.
    EXPECT_LT(filter, width);
    EXPECT_NE(smask, std::string::npos);
    EXPECT_EQ(pdf.find("/ImageMask true\r\n/ColorSpace"), std::string::npos);
}

TEST_F(StufferResources, TheFactoryRefusesWhatIsNotAColourSpace) {
    CPDFFile doc;
    // Taken after construction, so that objects the file may already hold do not count; a refusal
    // must leave the registry at this size.
    const size_t before = doc.Registry().size();
    EXPECT_EQ(AddColorSpace(doc, nullptr), nullptr);
    // The kind is known, but BuildICCBased was never called.
    EXPECT_EQ(AddColorSpace(doc, std::make_unique<CPDFColorSpace>(kColorSpaceICCBased)), nullptr);
    auto unknown = std::make_unique<CPDFColorSpace>(2);
    // Given an element, so that being empty cannot be the reason for the refusal.
    unknown->AppendOwned(std::make_unique<CPDFName>("X"));
    EXPECT_EQ(AddColorSpace(doc, std::move(unknown)), nullptr);
    EXPECT_EQ(doc.Registry().size(), before);
}

TEST_F(StufferResources, FallbackTintTransformsHaveTheAlternatesOutputs) {
    CPDFFile doc;
    // C1 must hold as many values as the alternate has components. The first three values for 4
    // components are about one minus those for 3, as in 1 - 0.2353 = 0.7647, with black at 0.
    struct Case {
        int components;
        const char* c1;
    } cases[] = {{1, "/C1 [ 0.4 ]"},
                 {3, "/C1 [ 0.23531 0.4314 0.7059 ]"},
                 {4, "/C1 [ 0.7647 0.5686 0.2941 0 ]"}};
    for (const Case& c : cases) {
        std::unique_ptr<CPDFObject> f = FallbackTintTransform(doc, c.components);
        ASSERT_NE(f, nullptr);
        CPDFMemBlock block;
        // Writes the function itself, not a reference to it, so its C1 entry can be searched for
        // in the text.
        f->GetPDF(block);
        EXPECT_NE(block.Text().find(c.c1), std::string::npos) << block.Text();
    }
}
