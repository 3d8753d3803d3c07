// One input of the stream fuzz target, shared by the libFuzzer target and by the test that runs
// the seed corpus.
//
// The input is a file image: objects "n g obj" are entered into an object table, every stream
// dictionary found is parsed and decoded, the decoded data goes through the content check, and
// every /Contents value is gathered with FillStream and checked. The first byte also selects a
// decoder that is run directly over the whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/logger/errors.h"
#include "syntax/content.h"
#include "syntax/contentclean.h"
#include "syntax/filters.h"
#include "syntax/objects.h"
#include "syntax/stream.h"

namespace streamfuzz {

// The first occurrence of the needle in [text, text + size), or null.
inline const char* Find(const char* text, size_t size, const char* needle) {
    const size_t n = std::strlen(needle);
    for (size_t i = 0; i + n <= size; ++i) {
        const void* hit = std::memchr(text + i, needle[0], size - i - n + 1);
        if (!hit) return nullptr;
        i = static_cast<size_t>(static_cast<const char*>(hit) - text);
        if (std::memcmp(text + i, needle, n) == 0) return text + i;
    }
    return nullptr;
}

inline void CheckDecoded(const char* data, size_t length) {
    PDFParser::CContentStream content;
    content.AppendData(data, length);
    try {
        content.CheckContent();
    } catch (const CStatusError&) {
    }
    for (const auto* list :
         {&content.FontNames(), &content.GraphicStateNames(), &content.ColorSpaceNames()})
        for (const auto& name : *list)
            if (name.empty()) __builtin_trap();
    // Cleaning is idempotent: cleaned content keeps every operation when cleaned again.
    const PDFParser::CCleanedContent cleaned = PDFParser::CleanContent(data, length);
    PDFParser::CleanContent(data, length, false);
    const PDFParser::CCleanedContent again =
        PDFParser::CleanContent(cleaned.text.data(), cleaned.text.size());
    if (again.droppedOperations != 0 || again.cut) __builtin_trap();
}

inline void RunOne(const uint8_t* bytes, size_t size) {
    // The image: exactly the input and the zero byte the document's image ends with.
    std::vector<char> image(bytes, bytes + size);
    image.push_back('\0');
    const char* text = image.data();

    if (size > 0) {
        std::unique_ptr<PDFFilter::Base> filter =
            PDFParser::CStream::CreateFilter(1 << (bytes[0] % 8));
        if (filter) {
            filter->SetOutputLimit(size_t(4) << 20);
            std::vector<char> out;
            filter->Decode(text + 1, size - 1, &out);
            if (out.size() > (size_t(4) << 20)) __builtin_trap();
        }
    }

    PDFParser::CPDFDocument document;
    document.SetImage(text, size);
    // Object headers: a number, a blank, a number, a blank, obj; the value after it.
    const size_t kMaxObjects = 64;
    for (size_t at = 0; at + 5 < size && document.Objects().Size() < kMaxObjects;) {
        const char* hit = Find(text + at, size - at, " obj");
        if (!hit) break;
        const size_t obj = static_cast<size_t>(hit - text);
        at = obj + 4;
        size_t g = obj;
        while (g > 0 && text[g - 1] >= '0' && text[g - 1] <= '9')
            --g;
        if (g == obj || g < 2 || text[g - 1] != ' ') continue;
        size_t n = g - 1;
        while (n > 0 && text[n - 1] >= '0' && text[n - 1] <= '9')
            --n;
        if (n == g - 1) continue;
        const int number = PDFParser::DecimalValue(text + n, g - 1 - n);
        const int generation = PDFParser::DecimalValue(text + g, obj - g);
        size_t v = at;
        while (v < size && PDFParser::CPDFSyntax::IsWhite(static_cast<unsigned char>(text[v])))
            ++v;
        try {
            if (v + 1 < size && text[v] == '<' && text[v + 1] == '<') {
                document.Objects().Add(
                    number, generation,
                    std::make_unique<PDFParser::CDictionary>(text + v, size - v));
            } else if (v < size && text[v] == '[') {
                document.Objects().Add(number, generation,
                                       std::make_unique<PDFParser::CArray>(text + v, size - v));
            }
        } catch (const CStatusError&) {
        }
    }

    // Every stream dictionary: a "<<" that a stream keyword follows somewhere.
    size_t tries = 0;
    for (size_t at = 0; at + 1 < size && tries < 48; ++at) {
        if (text[at] != '<' || text[at + 1] != '<') continue;
        if (!Find(text + at, size - at, "stream")) break;
        ++tries;
        try {
            PDFParser::CStream stream(text + at, size - at, &document);
            if (stream.GetLength() > size - at) __builtin_trap();
            if (stream.RawStart() < 0 ||
                static_cast<size_t>(stream.RawStart()) + stream.RawLength() > stream.GetLength())
                __builtin_trap();
            (void)stream.GetFilterTypes();
            if (stream.DecodedData()) CheckDecoded(stream.DecodedData(), stream.DecodedLength());
            at += stream.GetLength() - 1;
        } catch (const CStatusError&) {
        }
    }

    // Page contents, gathered through arrays and references.
    size_t pages = 0;
    for (size_t i = 0; i < document.Objects().Size() && pages < 8; ++i) {
        const PDFParser::CPDFSyntax* object = document.Objects().At(i).object.get();
        const PDFParser::Pos value = object->ValuePos("/Contents");
        if (value < 0) continue;
        ++pages;
        PDFParser::CContentStream content;
        try {
            object->FillStream(value, content, &document);
            content.CheckContent();
        } catch (const CStatusError&) {
        }
    }
}

} // namespace streamfuzz
