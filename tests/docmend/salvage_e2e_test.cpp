// Cut-off downloads: real twelve-page files written by independent tools (a classic
// cross-reference table, object streams, linearized; tests/fixtures/salvage) cut at 95%, 75%
// and 50% of their length. Every page whose page object and content stream lie before the cut
// comes back with its words, and qpdf accepts every output. A cut that leaves no page with
// readable content is a failure that leaves no file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::Quote;

struct CPageEnd {
    int page = 0;
    size_t end = 0; // the offset after the last byte of its page object and content
};

// pages.txt: "file page end" lines.
std::map<std::string, std::vector<CPageEnd>> PageEnds() {
    std::map<std::string, std::vector<CPageEnd>> ends;
    std::istringstream in(testsupport::ReadFile(testsupport::FixturePath("salvage/pages.txt")));
    std::string file;
    CPageEnd e;
    while (in >> file >> e.page >> e.end)
        ends[file].push_back(e);
    return ends;
}

// The words of the text, counted.
std::map<std::string, int> Words(const std::string& text) {
    std::map<std::string, int> words;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        ++words[word];
    return words;
}

class CutFile : public ::testing::TestWithParam<const char*> {};

TEST_P(CutFile, KeepsEveryPageBeforeTheCut) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "pdfinfo"}))
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    const std::string name = GetParam();
    const std::string original = testsupport::FixturePath("salvage/" + name);
    const std::string bytes = testsupport::ReadFile(original);
    const std::vector<CPageEnd> ends = PageEnds()[name];
    ASSERT_EQ(ends.size(), 12u);
    for (int percent : {95, 75, 50}) {
        SCOPED_TRACE(name + " cut at " + std::to_string(percent) + "%");
        testsupport::TempDir dir;
        const size_t cut = bytes.size() * static_cast<size_t>(percent) / 100;
        const std::string source = dir.File("cut.pdf");
        testsupport::WriteFile(source, bytes.substr(0, cut));
        const std::string out = dir.File("out");
        const int status = docmend::RecoverFile(source.c_str(), out.c_str(), "", e2e::NoText,
                                                e2e::NoPercent, 0, nullptr);
        // The words the surviving pages show in the original.
        std::map<std::string, int> expected;
        int surviving = 0;
        for (const CPageEnd& e : ends) {
            if (e.end > cut) continue;
            ++surviving;
            std::string text;
            e2e::RunTool("pdftotext -f " + std::to_string(e.page) + " -l " +
                             std::to_string(e.page) + " " + Quote(original) + " -",
                         dir, &text);
            for (const auto& w : Words(text))
                expected[w.first] += w.second;
        }
        if (surviving == 0) {
            EXPECT_NE(status, status::kOk);
            EXPECT_TRUE(e2e::FilesIn(out).empty());
            continue;
        }
        ASSERT_EQ(status, status::kOk);
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty());
        std::string report;
        EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &report), 0) << report;
        std::string info;
        e2e::RunTool("pdfinfo " + Quote(result), dir, &info);
        const size_t at = info.find("Pages:");
        ASSERT_NE(at, std::string::npos) << info;
        EXPECT_GE(std::atoi(info.c_str() + at + 6), surviving);
        std::string text;
        e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &text);
        const std::map<std::string, int> found = Words(text);
        int total = 0;
        int kept = 0;
        for (const auto& w : expected) {
            total += w.second;
            auto it = found.find(w.first);
            kept += it == found.end() ? 0 : std::min(it->second, w.second);
        }
        EXPECT_GE(kept * 100, total * 95) << kept << " of " << total << " words";
    }
}

INSTANTIATE_TEST_SUITE_P(Salvage, CutFile,
                         ::testing::Values("classic.pdf", "objstm.pdf", "linearized.pdf"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string n = info.param;
                             return n.substr(0, n.find('.'));
                         });

} // namespace

namespace {

// An RC4 file cut before its encryption dictionary: its content is ciphertext nothing can
// decrypt, so the recovery fails with that reason and writes no file of blank pages.
TEST(Salvage, EncryptedFileCutBeforeItsEncryptionDictionaryFails) {
    testsupport::TempDir dir;
    const std::string source = testsupport::FixturePath("salvage/rc4-cut.pdf");
    const std::string out = dir.File("out");
    const std::string log = dir.File("recover.log");
    EXPECT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), "", e2e::NoText, e2e::NoPercent, 0,
                                   log.c_str()),
              status::kEncryptionLost);
    EXPECT_TRUE(e2e::FilesIn(out).empty());
    EXPECT_NE(testsupport::ReadFile(log).find(status::kEncryptionLostText), std::string::npos);
}

} // namespace
