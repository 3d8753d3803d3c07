// A small document for the resource tests: numbered objects written one after another into
// an image, with the object table filled as the object scan fills it, and its own log stream
// so that a test can read the lines it caused.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Common/logger/control.h"
#include "Common/logger/logger.h"
#include "logger/log_fixture.h"
#include "resources/pdffont.h"
#include "resources/resdict.h"
#include "support/test_support.h"
#include "syntax/objects.h"

namespace resourcetest {

// A document whose encryption hook can be switched on: DecryptString then reverses the bytes
// and records the object numbers it was given.
class CTestDocument : public PDFParser::CPDFDocument {
public:
    bool encrypted = false;
    std::vector<std::pair<int, int>> decrypted;
    bool IsEncrypted() const override { return encrypted; }
    void DecryptString(std::string& bytes, int number, int generation) override {
        decrypted.emplace_back(number, generation);
        bytes.assign(bytes.rbegin(), bytes.rend());
    }
};

struct CObjectText {
    int number;
    std::string text;
};

class ResourcesTest : public logtest::LogTest {
protected:
    // Writes "n 0 obj\n<text>\nendobj\n" for each object and records the dictionaries and
    // arrays in the table (an element that does not close is left out, as the scan leaves it).
    void Build(const std::vector<CObjectText>& objects) {
        doc_.Objects().Clear();
        doc_.SetCompositeFont(false);
        std::vector<std::pair<int, size_t>> starts;
        std::string image;
        for (const CObjectText& o : objects) {
            image += std::to_string(o.number) + " 0 obj\n";
            starts.emplace_back(o.number, image.size());
            image += o.text + "\nendobj\n";
        }
        image_.assign(image.begin(), image.end());
        image_.push_back('\0');
        doc_.SetImage(image_.data(), image.size());
        for (const auto& s : starts) {
            const char* text = image_.data() + s.second;
            const size_t limit = image.size() - s.second;
            try {
                if (text[0] == '<' && text[1] == '<') {
                    auto d = std::make_unique<PDFParser::CDictionary>(text, limit);
                    d->SetOffset(static_cast<PDFParser::Pos>(s.second));
                    doc_.Objects().Add(s.first, 0, std::move(d));
                } else if (text[0] == '[') {
                    auto a = std::make_unique<PDFParser::CArray>(text, limit);
                    a->SetOffset(static_cast<PDFParser::Pos>(s.second));
                    doc_.Objects().Add(s.first, 0, std::move(a));
                }
            } catch (...) {
            }
        }
    }
    // The dictionary of object n in the table (null when it is not a dictionary).
    const PDFParser::CDictionary* Dict(int number) {
        return dynamic_cast<const PDFParser::CDictionary*>(doc_.Objects().Find(number, 0));
    }
    // A resource dictionary read from the first object (the page's resources).
    std::unique_ptr<PDFParser::CResourceDictionary> Resources() {
        const PDFParser::CPDFSyntax* first = doc_.Objects().Find(1, 0);
        EXPECT_NE(nullptr, first);
        if (!first) return nullptr;
        return PDFParser::CResourceDictionary::Read(*first, 0, &doc_);
    }

    std::vector<char> image_;
    CTestDocument doc_;
};

} // namespace resourcetest
