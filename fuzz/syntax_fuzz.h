// One input of the syntax fuzz target, shared by the libFuzzer target and by the test that runs
// the seed corpus.
//
// The input is a file image. Every object header "n g obj" enters its dictionary, array or name
// into an object table; then elements are detected and built at candidate positions, and the
// key search, key walk, value readers, verbatim copies and array walks run over every element
// built, on a plain and on an encrypted document. Results that leave their window trap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "regex/regex.h"
#include "syntax/objects.h"
#include "syntax/syntax.h"

namespace syntaxfuzz {

using PDFParser::Pos;

class Document : public PDFParser::CPDFDocument {
public:
    explicit Document(bool encrypted) : encrypted_(encrypted) {}
    bool IsEncrypted() const override { return encrypted_; }
    void DecryptString(std::string& bytes, int number, int generation) override {
        for (char& c : bytes)
            c = static_cast<char>(c ^ (number + generation));
    }
    void DecryptWithKey(std::string& bytes, const unsigned char* key, size_t length) override {
        for (size_t i = 0; i < bytes.size() && length; ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ key[i % length]);
    }

private:
    bool encrypted_;
};

inline void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// A position result must be -1 or inside the window.
inline void CheckPos(const PDFParser::CPDFSyntax& e, Pos p) {
    Check(p == -1 || (p >= 0 && static_cast<uint64_t>(p) <= e.GetLength()));
}

inline void Exercise(PDFParser::CPDFSyntax& e, Document& doc) {
    static const char* const kKeys[] = {"/Type", "Type", "/F1", "\\/Kids", "/MediaBox", "/C"};
    const Pos n = static_cast<Pos>(e.GetLength());
    for (const char* key : kKeys) {
        try {
            size_t length = 0;
            Pos k = e.KeyPos(key, &length);
            CheckPos(e, k);
            if (k >= 0) Check(static_cast<uint64_t>(k) + length <= e.GetLength());
            Pos v = e.ValuePos(key);
            CheckPos(e, v);
            e.IsKeyValue(key, "/Page");
            if (v < 0) continue;
            e.GetElementType(v);
            auto dictionary = e.ReadDictionary(v, &doc);
            if (dictionary) Check(dictionary->GetLength() <= dictionary->Extent());
            auto array = e.ReadArray(v);
            if (array) Check(array->GetLength() <= array->Extent());
            PDFParser::CArray gathered;
            e.AppendArray(v, gathered, &doc);
            int box[4] = {0, 0, 0, 0};
            if (e.ReadRect(v, box, &doc)) Check(box[0] <= box[2] && box[1] <= box[3]);
            std::string text;
            const unsigned char key5[] = {1, 2, 3, 4, 5};
            e.ReadString(v, text, &doc, key5, sizeof key5);
            e.ResolveReference(v, &doc);
            static const char kOpen[] = "([</";
            static const char kClose[] = ")]>]";
            for (int i = 0; i < 4; ++i) {
                PDFParser::CCopyLengths lengths;
                doc.CopyBracketed(e, v, kOpen[i], kClose[i], text, nullptr,
                                  i == 0 ? &lengths : nullptr);
                doc.CopyBracketed(e, v, kOpen[i], kClose[i], text);
            }
            e.ReadInteger(v);
            e.ReadLetters(v);
        } catch (const CStatusError&) {
        }
    }
    if (auto* dictionary = dynamic_cast<PDFParser::CDictionary*>(&e)) {
        Pos key = 0, value = 0, length = 0;
        for (int i = 0; i < 64; ++i) {
            dictionary->NextKey(&key, &value, &length);
            if (key < 0) break;
            CheckPos(e, key);
            CheckPos(e, value);
        }
    }
    if (e.Type() == PDFParser::kElementArray) {
        try {
            for (Pos p = e.NextElement(1), steps = 0; p >= 0 && steps < 256; ++steps) {
                CheckPos(e, p);
                p = e.NextElement(p + 1);
            }
        } catch (const CStatusError&) {
        }
    }
    static const char* const kPatterns[] = {"[0-9]+ [0-9]+ obj", "trailer", "(R|obj)"};
    for (const char* pattern : kPatterns) {
        size_t length = 0;
        Pos f = e.FindPattern(pattern, 0, n, +1, &length);
        CheckPos(e, f);
        if (f >= 0) Check(static_cast<uint64_t>(f) + length <= e.GetLength());
        CheckPos(e, e.FindPattern(pattern, n - 1, 0, -1));
    }
    CheckPos(e, e.SkipWhite(0, n, +1));
    CheckPos(e, e.SkipWhite(n - 1, -1, -1));
}

// Builds the element of the type found at the position, or null.
inline std::unique_ptr<PDFParser::CPDFSyntax> Build(const char* text, size_t size, Pos p,
                                                    int type) {
    const char* at = text + p;
    const size_t rest = size - static_cast<size_t>(p);
    std::unique_ptr<PDFParser::CPDFSyntax> element;
    switch (type) {
    case PDFParser::kElementDictionary:
        element = std::make_unique<PDFParser::CDictionary>(at, rest);
        break;
    case PDFParser::kElementArray:
        element = std::make_unique<PDFParser::CArray>(at, rest);
        break;
    case PDFParser::kElementName:
        element = std::make_unique<PDFParser::CName>(at, rest);
        break;
    case PDFParser::kElementReference:
        element = std::make_unique<PDFParser::CReference>(at, rest);
        break;
    default:
        return nullptr;
    }
    Check(element->GetLength() <= rest);
    element->SetOffset(p);
    return element;
}

inline void RunOnce(const char* text, size_t size, bool encrypted) {
    Document doc(encrypted);
    doc.SetImage(text, size);
    const Pos n = static_cast<Pos>(size);

    // The object table, as the object scan fills it.
    static CFixedPattern header("^([0-9]+)[ \t\r\n]+([0-9]+)");
    for (Pos p = doc.FindPattern("[0-9]+ [0-9]+ obj", 0, n, +1);
         p >= 0 && doc.Objects().Size() < 64;
         p = doc.FindPattern("[0-9]+ [0-9]+ obj", p + 1, n, +1)) {
        Pos v = doc.FindPattern("obj", p, n, +1);
        if (v < 0) break;
        v = doc.SkipWhite(v + 3, n, +1);
        if (v < 0) break;
        CRegPattern& numbers = header.Get();
        if (!doc.MatchRegex(&numbers, p)) continue;
        int number = PDFParser::DecimalValue(text + p + numbers.GroupOffset(1),
                                             static_cast<size_t>(numbers.GetGroupLength(1)));
        int generation = PDFParser::DecimalValue(text + p + numbers.GroupOffset(2),
                                                 static_cast<size_t>(numbers.GetGroupLength(2)));
        int type = doc.GetElementType(v);
        if (type == PDFParser::kElementReference) continue;
        try {
            auto element = Build(text, size, v, type);
            if (!element) continue;
            element->SetDocument(&doc);
            doc.Objects().Add(number, generation, std::move(element));
        } catch (const CStatusError&) {
        }
    }

    // Elements at candidate positions (bounded in number so that one input stays quick).
    int built = 0;
    for (Pos p = 0; p < n && built < 48; ++p) {
        const char c = text[p];
        if (c != '<' && c != '[' && c != '/' && !(c >= '0' && c <= '9')) continue;
        if (p > 0 && text[p - 1] == c) continue; // "<<" and runs: the first only
        int type = doc.GetElementType(p);
        try {
            auto element = Build(text, size, p, type);
            if (!element) continue;
            ++built;
            element->SetDocument(&doc);
            Exercise(*element, doc);
        } catch (const CStatusError&) {
        }
    }
    for (size_t i = 0; i < doc.Objects().Size(); ++i) {
        PDFParser::CPDFSyntax* object = doc.GetObjectAt(i);
        Check(object != nullptr);
        Exercise(*object, doc);
    }
    Check(doc.GetObjectAt(doc.Objects().Size()) == nullptr);
}

inline void RunOne(const uint8_t* bytes, size_t size) {
    // The image: exactly the input and the zero byte the document's image ends with.
    std::vector<char> image(bytes, bytes + size);
    image.push_back('\0');
    RunOnce(image.data(), size, size > 0 && (bytes[0] & 1));
}

} // namespace syntaxfuzz
