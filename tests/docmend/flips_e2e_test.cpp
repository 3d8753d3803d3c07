// Flipped bytes inside compressed streams: real multi-page files by independent tools (text by
// Ghostscript and qpdf, embedded fonts, images by img2pdf, patterns and shadings) with four
// bits flipped in the second half of one Flate stream, a table of seeds for each. Every output
// passes qpdf --check, every stream of it decodes, no page names a resource it lacks
// (output_check.py), every undamaged page keeps all its words, and a page whose content stream
// was damaged keeps the words that its complete text operations before the first flip show.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::Quote;

struct CFlateStream {
    size_t begin = 0; // its data
    size_t end = 0;
    int number = 0; // its object
};

// The Flate streams of a file, found by their dictionaries' /FlateDecode.
std::vector<CFlateStream> FlateStreams(const std::string& pdf) {
    std::vector<CFlateStream> streams;
    for (size_t at = pdf.find("/FlateDecode"); at != std::string::npos;
         at = pdf.find("/FlateDecode", at + 1)) {
        size_t begin = pdf.find("stream", at);
        const size_t header = pdf.rfind(" obj", at);
        if (begin == std::string::npos || header == std::string::npos) continue;
        if (!streams.empty() && streams.back().end > at) continue; // one stream, two filters
        begin += 6;
        if (pdf.compare(begin, 2, "\r\n") == 0) {
            begin += 2;
        } else if (pdf[begin] == '\n' || pdf[begin] == '\r') {
            ++begin;
        }
        const size_t end = pdf.find("endstream", begin);
        if (end == std::string::npos || end < begin + 32) continue;
        // "N G obj": the first number before the generation.
        size_t p = header;
        while (p > 0 && (pdf[p - 1] >= '0' && pdf[p - 1] <= '9'))
            --p; // the generation
        while (p > 0 && pdf[p - 1] == ' ')
            --p;
        size_t q = p;
        while (q > 0 && (pdf[q - 1] >= '0' && pdf[q - 1] <= '9'))
            --q;
        CFlateStream s;
        s.begin = begin;
        s.end = end;
        s.number = std::atoi(pdf.substr(q, p - q).c_str());
        streams.push_back(s);
    }
    return streams;
}

// The page numbers (from 1) whose content streams are each object, from qpdf --show-pages.
std::map<int, int> ContentPages(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string out;
    e2e::RunTool("qpdf --show-pages " + Quote(pdf), dir, &out);
    std::map<int, int> pages;
    std::istringstream in(out);
    std::string line;
    int page = 0;
    bool content = false;
    while (std::getline(in, line)) {
        if (line.compare(0, 5, "page ") == 0) {
            page = std::atoi(line.c_str() + 5);
            content = false;
        } else if (line.find("content:") != std::string::npos) {
            content = true;
        } else if (content) {
            const int number = std::atoi(line.c_str());
            if (number > 0) pages[number] = page;
        }
    }
    return pages;
}

// The text of each page (pdftotext ends each with a form feed).
std::vector<std::string> PageTexts(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string text;
    e2e::RunTool("pdftotext " + Quote(pdf) + " -", dir, &text);
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
        pages.push_back(text.substr(start, ff - start));
        start = ff + 1;
    }
    return pages;
}

size_t Occurrences(const std::string& text, const std::string& word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + word.size()))
        ++n;
    return n;
}

// What the stored data before `cut` inflates to (zlib gives out what those bytes determine).
std::string InflatedPrefix(const std::string& pdf, size_t begin, size_t cut) {
    z_stream z{};
    std::string out;
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(pdf.data() + begin));
    z.avail_in = static_cast<uInt>(cut - begin);
    char buffer[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_SYNC_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        if (z.avail_out != 0) break;
    }
    inflateEnd(&z);
    return out;
}

// The content before its damage, through its last complete text-showing operation (an
// operator after which white space follows), with the text object closed; empty when it has
// none.
std::string ContentBeforeDamage(const std::string& prefix) {
    size_t end = std::string::npos;
    for (size_t i = 1; i + 2 < prefix.size(); ++i) {
        const char before = prefix[i - 1];
        if (!(std::isspace(static_cast<unsigned char>(before)) || before == ')' || before == ']' ||
              before == '>'))
            continue;
        size_t n = 0;
        if (prefix.compare(i, 2, "Tj") == 0 || prefix.compare(i, 2, "TJ") == 0) {
            n = 2;
        } else if (prefix[i] == '\'' || prefix[i] == '"') {
            n = 1;
        }
        if (n > 0 && std::isspace(static_cast<unsigned char>(prefix[i + n]))) end = i + n;
    }
    return end == std::string::npos ? std::string() : prefix.substr(0, end) + "\nET\n";
}

// The original with an update that replaces the content stream `number` by `content`.
std::string WithContent(const std::string& pdf, int number, const std::string& content) {
    const size_t trailer = pdf.rfind("trailer");
    const size_t startxref = pdf.rfind("startxref");
    std::string dictionary = pdf.substr(trailer + 7, startxref - trailer - 7);
    const size_t close = dictionary.rfind(">>");
    const std::string prev = pdf.substr(startxref + 9);
    dictionary =
        dictionary.substr(0, close) + " /Prev " + std::to_string(std::atoll(prev.c_str())) + " >>";
    std::string update = "\n";
    const size_t offset = pdf.size() + update.size();
    update += std::to_string(number) + " 0 obj\n<< /Length " + std::to_string(content.size()) +
              " >>\nstream\n" + content + "\nendstream\nendobj\n";
    const size_t xref = pdf.size() + update.size();
    std::string entry = std::to_string(offset);
    entry = std::string(10 - std::min<size_t>(10, entry.size()), '0') + entry + " 00000 n \n";
    update += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(number) + " 1\n" + entry +
              "trailer\n" + dictionary + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf + update;
}

struct CFlipCase {
    const char* fixture;
    int seeds;
};
void PrintTo(const CFlipCase& c, std::ostream* os) {
    *os << c.fixture;
}

class FlippedBytes : public ::testing::TestWithParam<CFlipCase> {};

TEST_P(FlippedBytes, EveryPageKeepsItsWordsBeforeTheDamage) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "python3"}))
        GTEST_SKIP() << "qpdf, poppler-utils or python3 missing";
    const CFlipCase& c = GetParam();
    testsupport::TempDir dir;
    const std::string original = testsupport::FixturePath(c.fixture);
    const std::string bytes = testsupport::ReadFile(original);
    const std::vector<CFlateStream> streams = FlateStreams(bytes);
    ASSERT_FALSE(streams.empty());
    const std::map<int, int> contentPages = ContentPages(original, dir);
    const std::vector<std::string> originalPages = PageTexts(original, dir);
    ASSERT_FALSE(originalPages.empty());
    const std::string checker = std::string(DOCMEND_SOURCE_DIR) + "/tests/docmend/output_check.py";

    for (int seed = 1; seed <= c.seeds; ++seed) {
        // std::mt19937 gives the same numbers everywhere; the distributions would not.
        std::mt19937 random(static_cast<uint32_t>(seed));
        const CFlateStream& s = streams[random() % streams.size()];
        std::string damaged = bytes;
        size_t first = s.end;
        const size_t half = (s.begin + s.end) / 2;
        for (int k = 0; k < 4; ++k) {
            const size_t at = half + random() % (s.end - 1 - half);
            damaged[at] = static_cast<char>(damaged[at] ^ (1 << (random() % 8)));
            first = std::min(first, at);
        }
        const auto page = contentPages.find(s.number);
        const int damagedPage = page == contentPages.end() ? 0 : page->second;
        SCOPED_TRACE(std::string(c.fixture) + " seed " + std::to_string(seed) + ": object " +
                     std::to_string(s.number) +
                     (damagedPage ? ", content of page " + std::to_string(damagedPage) : ""));

        const std::string source = dir.File("damaged.pdf");
        testsupport::WriteFile(source, damaged);
        const std::string out = dir.File("out-" + std::to_string(seed));
        ASSERT_EQ(status::kOk, docmend::RecoverFile(source.c_str(), out.c_str(), "", e2e::NoText,
                                                    e2e::NoPercent, 0, nullptr));
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty());
        std::string report;
        EXPECT_EQ(0, e2e::RunTool("qpdf --check " + Quote(result), dir, &report, nullptr, true))
            << report;
        EXPECT_EQ(0, e2e::RunTool("python3 " + Quote(checker) + " " + Quote(result), dir, &report,
                                  nullptr, true))
            << report;

        const std::vector<std::string> pages = PageTexts(result, dir);
        ASSERT_EQ(originalPages.size(), pages.size());
        for (size_t i = 0; i < pages.size(); ++i) {
            const int number = static_cast<int>(i) + 1;
            if (number != damagedPage) {
                const std::map<std::string, int> found = e2e::WordCounts(pages[i]);
                for (const auto& w : e2e::WordCounts(originalPages[i])) {
                    auto it = found.find(w.first);
                    EXPECT_GE(it == found.end() ? 0 : it->second, w.second)
                        << "page " << number << ": " << w.first;
                }
                continue;
            }
            // The damaged page: the words of the original's content before the first flip.
            // Damaged content may show its garbage next to them, so a word counts where it
            // stands inside the page's text.
            const std::string before = ContentBeforeDamage(InflatedPrefix(bytes, s.begin, first));
            if (before.empty()) continue;
            const std::string expectedFile = dir.File("expected.pdf");
            testsupport::WriteFile(expectedFile, WithContent(bytes, s.number, before));
            const std::vector<std::string> expected = PageTexts(expectedFile, dir);
            ASSERT_EQ(originalPages.size(), expected.size());
            for (const auto& w : e2e::WordCounts(expected[i]))
                EXPECT_GE(Occurrences(pages[i], w.first), static_cast<size_t>(w.second))
                    << "damaged page " << number << ": " << w.first;
        }
        platform::DeleteFile(result);
    }
}

INSTANTIATE_TEST_SUITE_P(Salvage, FlippedBytes,
                         ::testing::Values(CFlipCase{"salvage/classic.pdf", 12},
                                           CFlipCase{"fonts/type1-original.pdf", 10},
                                           CFlipCase{"images/photos-original.pdf", 12},
                                           CFlipCase{"graphics/graphics-original.pdf", 12}),
                         [](const ::testing::TestParamInfo<CFlipCase>& info) {
                             std::string n = info.param.fixture;
                             n = n.substr(n.find('/') + 1);
                             n = n.substr(0, n.find_first_of("-."));
                             return n;
                         });

} // namespace
