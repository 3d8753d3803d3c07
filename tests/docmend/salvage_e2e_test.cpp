// Cut-off downloads: real twelve-page files written by independent tools (a classic
// cross-reference table, object streams, linearized; tests/fixtures/salvage) cut at 95%, 75%
// and 50% of their length. Every page whose page object and content stream lie before the cut
// comes back with its words, and qpdf accepts every output. A cut that leaves no page with
// readable content is a failure that leaves no file.
#include <gtest/gtest.h>

#include <cctype>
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
            for (const auto& w : e2e::WordCounts(text))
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
        const std::map<std::string, int> found = e2e::WordCounts(text);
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

namespace {

// What a recovery gave: its status, and for a written file qpdf's verdict, the page count and
// the words pdftotext finds.
struct CRecovered {
    int status = 0;
    bool checked = false;
    int pages = 0;
    std::map<std::string, int> words;
};

CRecovered RecoverBytes(const std::string& bytes, const testsupport::TempDir& dir) {
    static int calls = 0;
    CRecovered r;
    const std::string source = dir.File("damaged.pdf");
    testsupport::WriteFile(source, bytes);
    const std::string out = dir.File("out" + std::to_string(++calls));
    r.status = docmend::RecoverFile(source.c_str(), out.c_str(), "", e2e::NoText, e2e::NoPercent, 0,
                                    nullptr);
    const std::string result = e2e::OnlyFile(out);
    if (result.empty()) return r;
    std::string report;
    r.checked = e2e::RunTool("qpdf --check " + Quote(result), dir, &report) == 0;
    std::string info;
    e2e::RunTool("pdfinfo " + Quote(result), dir, &info);
    const size_t at = info.find("Pages:");
    if (at != std::string::npos) r.pages = std::atoi(info.c_str() + at + 6);
    std::string text;
    e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &text);
    r.words = e2e::WordCounts(text);
    return r;
}

std::map<std::string, int> WordsOf(const std::string& pdf, const testsupport::TempDir& dir) {
    std::string text;
    e2e::RunTool("pdftotext " + Quote(pdf) + " -", dir, &text);
    return e2e::WordCounts(text);
}

// Replaces every occurrence of from.
std::string Replace(std::string bytes, const std::string& from, const std::string& to) {
    size_t at = bytes.find(from);
    while (at != std::string::npos) {
        bytes.replace(at, from.size(), to);
        at = bytes.find(from, at + to.size());
    }
    return bytes;
}

// Every "/Length N" with a direct N set to "/Length 0".
std::string ZeroLengths(std::string bytes) {
    const std::string key = "/Length ";
    for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        size_t digits = at + key.size();
        size_t end = digits;
        while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
            ++end;
        if (end > digits) bytes.replace(digits, end - digits, "0");
    }
    return bytes;
}

struct CShape {
    const char* name;
    std::string (*damage)(const std::string& classic);
};

// Shapes of damage peers recover from, each applied to the whole twelve-page classic file:
// every page comes back with all its words.
const CShape kShapes[] = {
    {"comment after obj",
     [](const std::string& b) { return Replace(b, " 0 obj\n", " 0 obj % entry point\n"); }},
    {"blanks and a line break in headers",
     [](const std::string& b) { return Replace(b, " 0 obj", "  0\nobj"); }},
    {"tab and CR LF in headers",
     [](const std::string& b) { return Replace(b, " 0 obj", "\t0\r\nobj"); }},
    {"comment between the parts of headers",
     [](const std::string& b) { return Replace(b, " 0 obj", " 0 % x\nobj"); }},
    {"no endobj", [](const std::string& b) { return Replace(b, "endobj", ""); }},
    {"endstream misspelt",
     [](const std::string& b) { return Replace(b, "endstream", "endstraem"); }},
    {"no endstream", [](const std::string& b) { return Replace(b, "endstream", ""); }},
    {"Length 0 with the data behind it", [](const std::string& b) { return ZeroLengths(b); }},
    {"binary junk after %%EOF",
     [](const std::string& b) {
         std::string junk;
         for (int i = 0; i < 4096; ++i)
             junk.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
         return b + junk;
     }},
    // The copy's last object is cut: its whole earlier definition is kept.
    {"a second copy cut off after %%EOF",
     [](const std::string& b) { return b + b.substr(0, b.size() / 2); }},
};

TEST(Salvage, ShapesOfDamageKeepEveryPage) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "pdfinfo"}))
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    testsupport::TempDir dir;
    const std::string classic = testsupport::FixturePath("salvage/classic.pdf");
    const std::string bytes = testsupport::ReadFile(classic);
    const std::map<std::string, int> expected = WordsOf(classic, dir);
    for (const CShape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        const std::string damaged = shape.damage(bytes);
        ASSERT_NE(damaged, bytes);
        const CRecovered r = RecoverBytes(damaged, dir);
        ASSERT_EQ(r.status, status::kOk);
        EXPECT_TRUE(r.checked);
        EXPECT_EQ(r.pages, 12);
        EXPECT_EQ(r.words, expected);
    }
}

// Two files concatenated read as a file and its update: the later file's catalog wins, and
// with it its pages alone (the earlier file's pages are not appended to them).
TEST(Salvage, ConcatenatedFilesGiveTheLaterDocument) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "pdfinfo"}))
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    testsupport::TempDir dir;
    const std::string classic = testsupport::FixturePath("salvage/classic.pdf");
    const std::string other = testsupport::FixturePath("salvage/other.pdf");
    const std::string first = testsupport::ReadFile(classic);
    const std::string second = testsupport::ReadFile(other);
    struct {
        std::string bytes;
        int pages;
        std::map<std::string, int> words;
    } cases[] = {
        {first + second, 3, WordsOf(other, dir)},
        {second + first, 12, WordsOf(classic, dir)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pages);
        const CRecovered r = RecoverBytes(c.bytes, dir);
        ASSERT_EQ(r.status, status::kOk);
        EXPECT_TRUE(r.checked);
        EXPECT_EQ(r.pages, c.pages);
        EXPECT_EQ(r.words, c.words);
    }
}

} // namespace

namespace {

// Strings and streams under /Identity, only the embedded file encrypted (/EFF): the page is
// recovered whatever the password; the attachment comes out decrypted with the password that
// opens it, and is left out (with a log line) without it or when its key cannot be made.
TEST(Salvage, EncryptionOfAttachmentsOnlyLeavesThePagesReadable) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "pdfdetach"}))
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    const std::string bytes =
        testsupport::ReadFile(testsupport::FixturePath("encrypted/attachments-only.pdf"));
    std::string noId = bytes;
    const size_t id = noId.find("/ID [");
    ASSERT_NE(id, std::string::npos);
    noId.erase(id, noId.find(']', id) + 1 - id);
    ASSERT_NE(noId, bytes);
    const struct {
        const char* name;
        const std::string& bytes;
        const char* password;
        bool attachment;
    } cases[] = {
        {"no password", bytes, "", false},
        {"a wrong password", bytes, "wrong", false},
        {"the user password", bytes, "secret", true},
        {"the owner password", bytes, "owner", true},
        {"the password, /ID lost", noId, "secret", false},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string source = dir.File("attachments.pdf");
        testsupport::WriteFile(source, c.bytes);
        const std::string out = dir.File("out" + std::to_string(++run));
        const std::string log = dir.File("recover.log");
        ASSERT_EQ(docmend::RecoverFile(source.c_str(), out.c_str(), c.password, e2e::NoText,
                                       e2e::NoPercent, 0, log.c_str()),
                  status::kOk);
        const std::string result = e2e::OnlyFile(out);
        ASSERT_FALSE(result.empty());
        std::string report;
        EXPECT_EQ(e2e::RunTool("qpdf --check " + Quote(result), dir, &report), 0) << report;
        std::string text;
        e2e::RunTool("pdftotext " + Quote(result) + " -", dir, &text);
        EXPECT_NE(text.find("Identity filters keep this page readable"), std::string::npos);
        std::string list;
        e2e::RunTool("pdfdetach -list " + Quote(result), dir, &list);
        const std::string saved = dir.File("notes.txt");
        if (c.attachment) {
            EXPECT_NE(list.find("notes.txt"), std::string::npos) << list;
            e2e::RunTool("pdfdetach -save 1 -o " + Quote(saved) + " " + Quote(result), dir, &list);
            EXPECT_EQ(testsupport::ReadFile(saved),
                      "The attached notes: kept under the password.\n");
        } else {
            EXPECT_EQ(list.find("notes.txt"), std::string::npos) << list;
            EXPECT_EQ(testsupport::ReadFile(result).find("/EmbeddedFile"), std::string::npos);
            EXPECT_NE(testsupport::ReadFile(log).find(
                          "Embedded file 8 0 is encrypted and the password does not open it"),
                      std::string::npos);
        }
    }
}

} // namespace

namespace {

// A file whose object stream (every page object, the page tree, the fonts) comes after the
// content streams, cut at every few bytes across that stream: each cut keeps the members whose
// data decodes (the last one with its whole entries), so the words kept never fall as the cut
// moves later, some come back before the stream is whole, and qpdf accepts every output.
TEST(Salvage, CutsAcrossAnObjectStreamKeepWhatDecodes) {
    if (!e2e::HaveTools({"qpdf", "pdftotext", "pdfinfo"}))
        GTEST_SKIP() << "qpdf or poppler-utils missing";
    testsupport::TempDir dir;
    const std::string original = testsupport::FixturePath("salvage/objstm-last.pdf");
    const std::string bytes = testsupport::ReadFile(original);
    const std::map<std::string, int> all = WordsOf(original, dir);
    const size_t type = bytes.find("/Type /ObjStm");
    ASSERT_NE(type, std::string::npos);
    const size_t begin = bytes.rfind(" obj", type);
    const size_t end = bytes.find("endstream", type);
    ASSERT_NE(end, std::string::npos);
    int previous = 0;
    int before = 0; // the most words a cut inside the stream kept
    for (size_t cut = begin; cut < end + 24; cut += 8) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const CRecovered r = RecoverBytes(bytes.substr(0, cut), dir);
        int kept = 0;
        if (r.status == status::kOk) {
            EXPECT_TRUE(r.checked);
            for (const auto& w : r.words) {
                auto it = all.find(w.first);
                ASSERT_NE(it, all.end()) << w.first;
                EXPECT_LE(w.second, it->second) << w.first;
                kept += w.second;
            }
        } else {
            EXPECT_TRUE(r.status == status::kFormat || r.status == status::kNoContent) << r.status;
            EXPECT_EQ(r.pages, 0);
        }
        EXPECT_GE(kept, previous);
        previous = kept;
        if (cut < end) before = std::max(before, kept);
    }
    int total = 0;
    for (const auto& w : all)
        total += w.second;
    EXPECT_EQ(previous, total);
    EXPECT_GT(before, 0);
}

} // namespace
