/*
 * Builds the colour space arrays and function objects of the output document. Each Build operation
 * of a colour space appends the family name first and then the operands in the order PDF fixes;
 * AddColorSpace hands the finished array to the output. Where a Separation or DeviceN space comes
 * without an alternate or a tint transform, a device space and a white-to-blue function take their
 * place. The function types move their field arrays into their dictionary in Build, which
 * therefore comes after the fields are filled.
 */
#include "stuffer/colorspaces.h"

#include <string>
#include <utility>

#include "Common/logger/logger.h"

namespace PDFStuffer {

const char* ColorSpaceFamily(int type) {
    switch (type) {
    case kColorSpaceCalGray:
        return "CalGray";
    case kColorSpaceCalRGB:
        return "CalRGB";
    case kColorSpaceLab:
        return "Lab";
    case kColorSpaceICCBased:
        return "ICCBased";
    case kColorSpaceIndexed:
        return "Indexed";
    case kColorSpacePattern:
        return "Pattern";
    case kColorSpaceSeparation:
        return "Separation";
    case kColorSpaceDeviceN:
        return "DeviceN";
    default:
        return "UNKNOWN";
    }
}

const char* DeviceSpaceFor(int components) {
    if (components == 1) return "DeviceGray";
    if (components == 4) return "DeviceCMYK";
    return "DeviceRGB";
}

namespace {

// A one-input exponential function, linear because N is 1: with three components, tint 0.5 gives
// about 0.62 0.72 0.85. Counts other than 1 and 4 take the three-component form, just as
// DeviceSpaceFor answers DeviceRGB for them.
std::unique_ptr<CPDFObject> DirectFallback(int components) {
    if (components != 1 && components != 4)
        return std::make_unique<CPDFArray::CPDFArrayItem>(
            "<< /FunctionType 2 /Domain [ 0 1 ] /C0 [ 1 1 1 ] /C1 [ 0.23531 0.4314 0.7059 ] "
            "/Range [ 0 1 0 1 0 1 ] /N 1 >>  ");
    // The same blue in a gray or CMYK alternate.
    const bool gray = components == 1;
    // White is 1 in gray but no ink, 0 0 0 0, in CMYK. Range needs one pair per output component,
    // hence one pair or four.
    return std::make_unique<CPDFArray::CPDFArrayItem>(
        std::string("<< /FunctionType 2 /Domain [ 0 1 ] /C0 [ ") + (gray ? "1" : "0 0 0 0") +
        " ] /C1 [ " + (gray ? "0.4" : "0.7647 0.5686 0.2941 0") + " ] /Range [ " +
        (gray ? "0 1 " : "0 1 0 1 0 1 0 1 ") + "] /N 1 >>  ");
}

} // namespace

std::unique_ptr<CPDFObject> FallbackTintTransform(CPDFFile& output, int components, int inputs) {
    if (inputs <= 1) return DirectFallback(components);
    // Folded the same way as in DeviceSpaceFor, so that the blue and the Range pairs agree in
    // number with a device alternate.
    if (components != 1 && components != 4) components = 3;
    const char* blue = components == 1   ? "0.4"
                       : components == 4 ? "0.7647 0.5686 0.2941 0"
                                         : "0.23531 0.4314 0.7059";
    std::string domain, range;
    // One pair per input here and one per component below: 2 inputs and a gray alternate give
    // Domain [ 0 1 0 1 ] and Range [ 0 1 ].
    for (int i = 0; i < inputs; ++i)
        domain += "0 1 ";
    for (int i = 0; i < components; ++i)
        range += "0 1 ";
    // Several inputs need a calculator function (a stream): it drops the tints and gives the
    // blue.
    std::string program = "{ pop";
    // Each input needs its own pop, or a leftover tint would count as an output. Three inputs and
    // a gray alternate give "{ pop pop pop 0.4 }".
    for (int i = 1; i < inputs; ++i)
        program += " pop";
    program += std::string(" ") + blue + " }";
    auto stream = std::make_unique<CPDFStream>();
    stream->Dictionary().AddInteger("FunctionType", 4);
    stream->Dictionary().AddItem("Domain", std::make_unique<CPDFDestValue>("[ " + domain + "]"));
    stream->Dictionary().AddItem("Range", std::make_unique<CPDFDestValue>("[ " + range + "]"));
    stream->AppendData(program.data(), program.size());
    const CPDFObject* registered = output.Register(std::move(stream));
    // The result is null when the stream cannot be registered, so callers must be ready for it.
    if (!registered) return nullptr;
    return std::make_unique<CPDFIndirectRef>(registered);
}

// Types not named here keep the default of 3, ICCBased among them. Only BuildDeviceN changes the
// count later, once it knows the colorants.
CPDFColorSpace::CPDFColorSpace(int type) : CPDFArray(false), type_(type) {
    if (type == kColorSpaceDeviceN) components = 0;
    if (type == kColorSpaceIndexed || type == kColorSpaceSeparation || type == kColorSpaceCalGray)
        components = 1;
}

void CPDFColorSpace::AppendFamily() {
    // An unsupported type is logged but still gets its UNKNOWN name, so the items keep their
    // places; AddColorSpace then refuses the array.
    if (type_ < kColorSpaceCalGray || type_ > kColorSpaceDeviceN)
        LogInfoF("WOW! unsupported colorspace type: %u", static_cast<unsigned>(type_));
    AppendOwned(std::make_unique<CPDFName>(ColorSpaceFamily(type_)));
}

void CPDFColorSpace::BuildICCBased(const CPDFObject* profile) {
    AppendFamily();
    // The array holds a reference only; the profile stays owned elsewhere.
    AppendOwned(std::make_unique<CPDFIndirectRef>(profile));
}

void CPDFColorSpace::BuildIndexed(std::unique_ptr<CPDFObject> base, int highValue,
                                  std::unique_ptr<CPDFObject> lookup) {
    AppendFamily();
    AppendOwned(std::move(base));
    // This is the highest index, not the number of colours: a palette of 256 entries has 255.
    AppendOwned(CPDFNumber::Integer(highValue));
    AppendOwned(std::move(lookup));
}

void CPDFColorSpace::BuildSeparation(const std::string& colorant,
                                     std::unique_ptr<CPDFObject> alternate, int alternateComponents,
                                     std::unique_ptr<CPDFObject> tintTransform) {
    AppendFamily();
    // The colorant must be a name in second place, so an empty one gets a placeholder instead of
    // being left out.
    AppendOwned(std::make_unique<CPDFName>(colorant.empty() ? "ColorSpaceBadName" : colorant));
    // The alternate and the tint function are both derived from alternateComponents and so fit
    // each other: 4 gives DeviceCMYK and a function with four outputs.
    if (!alternate) alternate = std::make_unique<CPDFName>(DeviceSpaceFor(alternateComponents));
    AppendOwned(std::move(alternate));
    if (!tintTransform) tintTransform = DirectFallback(alternateComponents);
    AppendOwned(std::move(tintTransform));
}

void CPDFColorSpace::BuildDeviceN(std::vector<std::string> colorants,
                                  std::unique_ptr<CPDFObject> alternate, int alternateComponents,
                                  std::unique_ptr<CPDFObject> tintTransform,
                                  std::unique_ptr<CPDFObject> attributes) {
    AppendFamily();
    // Counts the colorants, not the alternate's components: two inks over a CMYK alternate make 2.
    components = static_cast<int>(colorants.size());
    auto names = std::make_unique<CPDFArray>(false);
    for (std::string& name : colorants)
        names->AppendOwned(std::make_unique<CPDFName>(std::move(name)));
    AppendOwned(std::move(names));
    if (!alternate) alternate = std::make_unique<CPDFName>(DeviceSpaceFor(alternateComponents));
    AppendOwned(std::move(alternate));
    if (!tintTransform) tintTransform = DirectFallback(alternateComponents);
    AppendOwned(std::move(tintTransform));
    if (attributes) AppendOwned(std::move(attributes));
}

void CPDFColorSpace::BuildCalibrated(std::unique_ptr<CPDFDictionary> parameters) {
    AppendFamily();
    if (parameters) AppendOwned(std::move(parameters));
}

void CPDFColorSpace::BuildPattern(std::unique_ptr<CPDFObject> base) {
    AppendFamily();
    if (base) AppendOwned(std::move(base));
}

// Ownership passes in with the call, so a refused space is destroyed here and pointers to it must
// not be used afterwards.
CPDFColorSpace* AddColorSpace(CPDFFile& output, std::unique_ptr<CPDFColorSpace> space) {
    if (!space || space->Items().empty() || space->Type() < kColorSpaceCalGray ||
        space->Type() > kColorSpaceDeviceN)
        return nullptr;
    return output.Register(std::move(space));
}

namespace {

// Moves the array into the dictionary; a null one leaves its key out, which is how optional
// entries are skipped.
void AddArray(CPDFDictionary& dictionary, const char* key, std::unique_ptr<CPDFArray>& array) {
    if (array) dictionary.AddItem(key, std::move(array));
}

} // namespace

void CPDFFunctionType0::Build() {
    CPDFDictionary& d = Dictionary();
    d.AddInteger("FunctionType", 0);
    AddArray(d, "Domain", domain);
    AddArray(d, "Range", range);
    AddArray(d, "Size", size);
    d.AddInteger("BitsPerSample", bitsPerSample);
    // Order 0 stands for not given; a reader then assumes 1, linear interpolation.
    if (order != 0) d.AddInteger("Order", order);
    AddArray(d, "Encode", encode);
    AddArray(d, "Decode", decode);
}

void CPDFFunctionType2::Build() {
    AddInteger("FunctionType", 2);
    AddArray(*this, "Domain", domain);
    AddArray(*this, "Range", range);
    AddReal("N", n);
    AddArray(*this, "C0", c0);
    AddArray(*this, "C1", c1);
}

void CPDFFunctionType3::Build() {
    AddInteger("FunctionType", 3);
    AddArray(*this, "Domain", domain);
    AddArray(*this, "Range", range);
    auto list = std::make_unique<CPDFArray>();
    // The functions are written as references, so they must be registered first. Three of them
    // need two Bounds and six Encode numbers; the counts are not checked here.
    for (const CPDFObject* function : functions)
        list->AppendOwned(std::make_unique<CPDFIndirectRef>(function));
    AddItem("Functions", std::move(list));
    AddArray(*this, "Bounds", bounds);
    AddArray(*this, "Encode", encode);
}

// Adds the dictionary entries only; the program text is the stream's data and is set separately.
void CPDFFunctionType4::Build() {
    CPDFDictionary& d = Dictionary();
    d.AddInteger("FunctionType", 4);
    AddArray(d, "Domain", domain);
    AddArray(d, "Range", range);
}

} // namespace PDFStuffer
