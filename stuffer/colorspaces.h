// Output colour spaces and functions.
//
// A colour space is an array written with one blank between its items ([/ICCBased 13 0 R ]);
// the converters build its items through the Build operations, which fix their order. A
// registered colour space is written as an indirect object, a direct one where it is used.
//
// Functions are written as the PDF function objects of their type: sampled (0) and PostScript
// calculator (4) functions as streams whose data is carried as stored, exponential (2) and
// stitching (3) functions as dictionaries. Each is filled through its fields and then built
// once (Build), before it is registered.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stuffer/pdffile.h"
#include "stuffer/pdfobject.h"
#include "syntax/types.h"

namespace PDFStuffer {

// The family name of a type; "UNKNOWN" for any other.
const char* ColorSpaceFamily(int type);

// The device colour space with this number of components (DeviceGray, DeviceRGB, DeviceCMYK);
// DeviceRGB for any other count.
const char* DeviceSpaceFor(int components);

// The function that stands in for a tint transform that cannot be carried: it maps the tint
// from white to a mid blue in an alternate space of `components` components. With one input
// (a Separation) it is a direct exponential function; with several (a DeviceN) a calculator
// function registered with the output, and the result is a reference to it.
std::unique_ptr<CPDFObject> FallbackTintTransform(CPDFFile& output, int components, int inputs = 1);

class CPDFColorSpace : public CPDFArray {
public:
    explicit CPDFColorSpace(int type = kColorSpaceNone);

    // [/ICCBased profile].
    void BuildICCBased(const CPDFObject* profile);
    // [/Indexed base hival lookup]: base a name, an array or a reference; lookup a string or a
    // reference to a stream.
    void BuildIndexed(std::unique_ptr<CPDFObject> base, int highValue,
                      std::unique_ptr<CPDFObject> lookup);
    // [/Separation /colorant alternate tint]; a null alternate is the device space of
    // `alternateComponents` components, a null tint transform the direct fallback for them.
    void BuildSeparation(const std::string& colorant, std::unique_ptr<CPDFObject> alternate,
                         int alternateComponents, std::unique_ptr<CPDFObject> tintTransform);
    // [/DeviceN [names] alternate tint attributes?]; the tint transform must be given.
    void BuildDeviceN(std::vector<std::string> colorants, std::unique_ptr<CPDFObject> alternate,
                      int alternateComponents, std::unique_ptr<CPDFObject> tintTransform,
                      std::unique_ptr<CPDFObject> attributes);
    // [/CalGray dict], [/CalRGB dict], [/Lab dict]; without a dictionary the bare family.
    void BuildCalibrated(std::unique_ptr<CPDFDictionary> parameters);
    // [/Pattern] or [/Pattern base].
    void BuildPattern(std::unique_ptr<CPDFObject> base);

    int Type() const { return type_; }
    // The number of colour components of the space (1 for Indexed and Separation).
    int components = 3;

private:
    void AppendFamily();
    int type_;
};

// Registers a colour space that has been built; refused (null, nothing registered) for one
// without items or whose type is not a colour-space family.
CPDFColorSpace* AddColorSpace(CPDFFile& output, std::unique_ptr<CPDFColorSpace> space);

// The parts every function has.
class CPDFFunctionBase {
public:
    virtual ~CPDFFunctionBase() = default;
    // Adds the function's entries to its dictionary, in their fixed order. Once.
    virtual void Build() = 0;
    virtual CPDFObject& Object() = 0;

    int functionType = -1;
    std::unique_ptr<CPDFArray> domain;
    std::unique_ptr<CPDFArray> range;
};

// Sampled function: the stream dictionary's Filter (set by the parser) comes first, then
// FunctionType, Domain, Range, Size, BitsPerSample, Order (when not 0), Encode, Decode.
class CPDFFunctionType0 : public CPDFStream, public CPDFFunctionBase {
public:
    CPDFFunctionType0() { functionType = 0; }
    void Build() override;
    CPDFObject& Object() override { return *this; }

    std::unique_ptr<CPDFArray> size;
    int bitsPerSample = 0;
    int order = 0;
    std::unique_ptr<CPDFArray> encode;
    std::unique_ptr<CPDFArray> decode;
};

// Exponential function: FunctionType, Domain, Range (when set), N, C0, C1 (when set).
class CPDFFunctionType2 : public CPDFDictionaryObj, public CPDFFunctionBase {
public:
    CPDFFunctionType2() { functionType = 2; }
    void Build() override;
    CPDFObject& Object() override { return *this; }

    double n = 0.0;
    std::unique_ptr<CPDFArray> c0;
    std::unique_ptr<CPDFArray> c1;
};

// Stitching function: FunctionType, Domain, Range (when set), Functions, Bounds, Encode.
class CPDFFunctionType3 : public CPDFDictionaryObj, public CPDFFunctionBase {
public:
    CPDFFunctionType3() { functionType = 3; }
    void Build() override;
    CPDFObject& Object() override { return *this; }

    std::vector<const CPDFObject*> functions; // registered
    std::unique_ptr<CPDFArray> bounds;
    std::unique_ptr<CPDFArray> encode;
};

// PostScript calculator function: FunctionType, Domain, Range; the program as stored.
class CPDFFunctionType4 : public CPDFStream, public CPDFFunctionBase {
public:
    CPDFFunctionType4() { functionType = 4; }
    void Build() override;
    CPDFObject& Object() override { return *this; }
};

} // namespace PDFStuffer
