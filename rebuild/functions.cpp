/*
 * Converts PDF function dictionaries of the source document into output function objects of types
 * 0, 2, 3 and 4. Parse hands back an unregistered function that the caller owns, while
 * ParseReference registers it and returns an indirect reference. Both go through ParseValue, which
 * picks the branch by FunctionType, and a stitching function comes back through Reference for its
 * sub-functions. The copier supplies the source, the output document and the cache that lets one
 * source object be converted once and shared. Bad input is raised as CFormatFault from wherever it
 * is found, and ParseReference is where it is contained.
 */
#include "rebuild/functions.h"

#include <cstdint>
#include <string>

#include "Common/logger/errors.h"
#include "Common/logger/logger.h"
#include "rebuild/valueconv.h"

namespace PDFParser {

namespace {

// Nesting is counted from 0 at the outermost function. Stitching functions at depths 0 to 3 pass
// and one at depth 4 is refused, though a type 0, 2 or 4 function at depth 4 is still accepted.
// The limit also ends the recursion of a stitching function that names itself, because the cache
// learns of a function only after its conversion.
constexpr int kMaxFunctionDepth = 4;

// The numbers of the array value of key as an output array; null when the key is absent or not
// an array.
std::unique_ptr<PDFStuffer::CPDFArray> NumberArray(const CDictionary& dictionary, const char* key,
                                                   CPDFDocument& document) {
    CValueAt value = KeyValue(dictionary, key, document);
    std::unique_ptr<CArray> array = ValueArray(value);
    if (!array) {
        // A value that is present but is no array is a fault, not an absence. Null therefore means
        // a missing key, and the caller decides whether that is allowed.
        if (value) throw CFormatFault(std::string("CFunctionsParser: ") + key + " is not an array");
        return nullptr;
    }
    auto out = std::make_unique<PDFStuffer::CPDFArray>();
    if (!CopyNumberArray(*array, *out, &document, key))
        throw CFormatFault(std::string("CFunctionsParser: ") + key +
                           " holds a value that is not a number");
    return out;
}

// The integers of the array value of key (a sampled function's Size), null when absent.
std::unique_ptr<PDFStuffer::CPDFArray> IntegerArray(const CDictionary& dictionary, const char* key,
                                                    CPDFDocument& document) {
    std::unique_ptr<CArray> array = ValueArray(KeyValue(dictionary, key, document));
    if (!array) return nullptr;
    auto out = std::make_unique<PDFStuffer::CPDFArray>();
    for (Pos item : ArrayItems(*array)) {
        long long n = 0;
        // The range is checked on the long long, before the cast to 32 bits: 0 and 2147483648 are
        // both refused, 1 and 2147483647 pass.
        if (!ValueInteger(ResolveValue(*array, item, document), &n) || n < 1 || n > INT32_MAX)
            throw CFormatFault("CFunctionsParser::Parse0: a Size that is not a positive integer");
        out->AppendOwned(PDFStuffer::CPDFNumber::Integer(static_cast<int32_t>(n)));
    }
    return out;
}

} // namespace

// Reads the two entries shared by the function types. Domain is demanded for all of them; Range is
// demanded for types 0 and 4, and for types 2 and 3 it stays null when absent.
void CFunctionsParser::ParseCommon(const CDictionary& dictionary,
                                   PDFStuffer::CPDFFunctionBase& function, bool rangeRequired) {
    CPDFDocument& document = copier_.Source();
    function.domain = NumberArray(dictionary, "Domain", document);
    if (!function.domain) throw CFormatFault("CFunctionsParser::ParseCommon: requred Domain");
    function.range = NumberArray(dictionary, "Range", document);
    if (!function.range && rangeRequired)
        throw CFormatFault("CFunctionsParser::ParseCommon: requred Range");
}

// Does not look the outer function up in the cache and does not contain faults, so the caller must
// be ready for CFormatFault. Sub-functions of a stitching function are still registered in the
// output on the way.
std::unique_ptr<PDFStuffer::CPDFFunctionBase> CFunctionsParser::Parse(const CPDFSyntax& element,
                                                                      Pos position) {
    return ParseValue(ResolveValue(element, position, copier_.Source()), 0);
}

std::unique_ptr<PDFStuffer::CPDFFunctionBase> CFunctionsParser::ParseValue(const CValueAt& value,
                                                                           int depth) {
    CPDFDocument& document = copier_.Source();
    std::unique_ptr<CDictionary> dictionary = ValueDictionary(value);
    if (!dictionary) throw CFormatFault("CFunctionsParser::Parse: not a function dictionary");
    long long type = -1;
    if (!ValueInteger(KeyValue(*dictionary, "FunctionType", document), &type))
        throw CFormatFault("FunctionType attribut missed");

    if (type == 0 || type == 4) {
        // A stream: only an object of the table can be one.
        if (value.number < 0 || value.position != 0 || !IsStreamObject(*value.holder))
            throw CFormatFault("CFunctionsParser::Parse: the function is not a stream");
        // The stream is built over the holder's whole text, which is why the value had to start at
        // position 0 of a numbered object. The data is then passed on raw, with the source's
        // filters declared again on the output, so an unknown filter or parameters that cannot be
        // carried must stop the conversion: the bytes would no longer match their dictionary.
        CStream stream(value.holder->Text(), value.holder->Extent(), &document, CStream::RawOnly{});
        const CFilterChain chain = ReadFilters(*stream.Dictionary(), document);
        if (!chain.known)
            throw CFormatFault("CFunctionsParser::Parse: unknown filter " + chain.unknown);
        const char* data = nullptr;
        size_t length = 0;
        StreamRawData(stream, document, &data, &length);
        const CDictionary& d = *stream.Dictionary();
        if (type == 0) {
            auto function = std::make_unique<PDFStuffer::CPDFFunctionType0>();
            if (!copier_.DeclareFilters(chain, function->Dictionary()))
                throw CFormatFault("CFunctionsParser::Parse: DecodeParms cannot be carried");
            function->AppendData(data, length);
            ParseCommon(d, *function, true);
            function->size = IntegerArray(d, "Size", document);
            if (!function->size) throw CFormatFault("CFunctionsParser::Parse0: requred Size");
            long long bits = 0;
            if (!ValueInteger(KeyValue(d, "BitsPerSample", document), &bits))
                throw CFormatFault("CFunctionsParser::Parse0: requred BitsPerSample");
            function->bitsPerSample = static_cast<int>(bits);
            long long order = 0;
            // Order is optional; without it the field keeps the value the output object was
            // constructed with.
            if (ValueInteger(KeyValue(d, "Order", document), &order))
                function->order = static_cast<int>(order);
            function->encode = NumberArray(d, "Encode", document);
            function->decode = NumberArray(d, "Decode", document);
            // Build is the last step of each branch, after the fields are filled; read any further
            // entry above it.
            function->Build();
            return function;
        }
        auto function = std::make_unique<PDFStuffer::CPDFFunctionType4>();
        if (!copier_.DeclareFilters(chain, function->Dictionary()))
            throw CFormatFault("CFunctionsParser::Parse: DecodeParms cannot be carried");
        function->AppendData(data, length);
        ParseCommon(d, *function, true);
        function->Build();
        return function;
    }
    if (type == 2) {
        auto function = std::make_unique<PDFStuffer::CPDFFunctionType2>();
        ParseCommon(*dictionary, *function, false);
        double n = 0;
        if (!ValueNumber(KeyValue(*dictionary, "N", document), &n))
            throw CFormatFault("CFunctionsParser::Parse0: requred N");
        function->n = n;
        // C0 and C1 may be missing and then stay null; the PDF standard gives them the defaults 0
        // and 1.
        function->c0 = NumberArray(*dictionary, "C0", document);
        function->c1 = NumberArray(*dictionary, "C1", document);
        function->Build();
        return function;
    }
    if (type == 3) {
        if (depth >= kMaxFunctionDepth)
            throw CFormatFault("CFunctionsParser::Parse: stitching nested too deep");
        auto function = std::make_unique<PDFStuffer::CPDFFunctionType3>();
        ParseCommon(*dictionary, *function, false);
        std::unique_ptr<CArray> functions =
            ValueArray(KeyValue(*dictionary, "Functions", document));
        if (!functions) throw CFormatFault("CFunctionsParser::Parse3: requred Functions");
        for (Pos item : ArrayItems(*functions)) {
            std::unique_ptr<PDFStuffer::CPDFObject> reference =
                Reference(*functions, item, depth + 1);
            if (!reference) throw CFormatFault("CFunctionsParser::Parse3: a sub-function fails");
            // The cast holds because Reference returns either null or a CPDFIndirectRef. That
            // wrapper dies at the end of the iteration, while its target lives on in the output
            // document.
            function->functions.push_back(
                static_cast<PDFStuffer::CPDFIndirectRef*>(reference.get())->target);
        }
        function->bounds = NumberArray(*dictionary, "Bounds", document);
        function->encode = NumberArray(*dictionary, "Encode", document);
        // Bounds must be present even for a single sub-function, where the standard has it as an
        // empty array.
        if (!function->bounds || !function->encode)
            throw CFormatFault("CFunctionsParser::Parse3: requred Bounds and Encode");
        function->Build();
        return function;
    }
    throw CFormatFault("Unsupported func type " + std::to_string(type));
}

// Turns the function at position into a registered output object and returns a reference to it. A
// function named by reference is cached under its number and generation, so a second use finds the
// same output object, without a new depth check. One written in place has no number and is
// converted anew each time.
std::unique_ptr<PDFStuffer::CPDFObject> CFunctionsParser::Reference(const CPDFSyntax& element,
                                                                    Pos position, int depth) {
    int number = -1;
    int generation = 0;
    const bool byReference = ReferenceNumbers(element, position, &number, &generation);
    if (byReference) {
        if (const PDFStuffer::CPDFObject* done = copier_.Cache().Find(number, generation))
            return std::make_unique<PDFStuffer::CPDFIndirectRef>(done);
    }
    std::unique_ptr<PDFStuffer::CPDFFunctionBase> function =
        ParseValue(ResolveValue(element, position, copier_.Source()), depth);
    // Object() gives the same object seen as a CPDFObject. The function pointer must let go before
    // Register receives its own unique_ptr, or two owners would delete one object.
    PDFStuffer::CPDFObject& object = function->Object();
    // The output document owns the object from here; the function part goes with it.
    (void)function.release();
    const PDFStuffer::CPDFObject* registered =
        copier_.Output().Register(std::unique_ptr<PDFStuffer::CPDFObject>(&object));
    // A refused registration is not cached. The null becomes a fault in a stitching parent and is
    // passed on by ParseReference.
    if (!registered) return nullptr;
    if (byReference) copier_.Cache().Add(number, generation, registered);
    return std::make_unique<PDFStuffer::CPDFIndirectRef>(registered);
}

std::unique_ptr<PDFStuffer::CPDFObject> CFunctionsParser::ParseReference(const CPDFSyntax& element,
                                                                         Pos position) {
    std::unique_ptr<PDFStuffer::CPDFObject> out;
    // out is assigned only if Reference returns, so a contained fault leaves it null and the
    // caller sees a function that could not be converted.
    ContainFault("CFunctionsParser::Parse: traps", [&] { out = Reference(element, position, 0); });
    return out;
}

} // namespace PDFParser
