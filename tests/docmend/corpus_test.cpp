// Every file of the corpus (damaged, hostile and good PDF files made by others, kept under
// tests/fixtures/corpus) goes through a whole recovery: no crash, no hang, a known status code,
// and a recovered file that an independent reader accepts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

#include "docmend/driver.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;

struct CorpusFile {
    std::string path; // relative to the corpus folder
    std::string userPassword;
    std::string pagesPdfinfo;
    bool encrypted = false;
};

// Test listings name the file, not the bytes of the record.
void PrintTo(const CorpusFile& file, std::ostream* os) {
    *os << file.path;
}

// One CSV record: fields separated by commas, quoted fields may hold commas and "" quotes.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<CorpusFile> LoadManifest() {
    std::vector<CorpusFile> files;
    std::string text;
    auto file = platform::OpenFile(testsupport::CorpusPath("manifest.csv"),
                                   platform::OpenMode::kReadShared);
    if (!file) return files;
    char buffer[8192];
    int64_t got;
    while ((got = file->Read(buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(got));
    size_t pos = text.find('\n'); // the header line
    while (pos != std::string::npos && pos + 1 < text.size()) {
        size_t end = text.find('\n', pos + 1);
        std::vector<std::string> f = SplitCsv(
            text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
        pos = end;
        if (f.size() < 6 || f[0].empty()) continue;
        files.push_back({f[0], f[3], f[5], f.size() > 6 && f[6] == "yes"});
    }
    return files;
}

bool KnownStatus(int status) {
    switch (status) {
    case 0:
    case -2:
    case -3:
    case -5:
    case -10:
    case -11:
    case -20:
    case -27:
    case -26:
    case 5:
    case 7:
        return true;
    default:
        return status > 0; // public-key handler
    }
}

bool IsGood(const CorpusFile& entry) {
    return entry.path.rfind("good/", 0) == 0;
}

// Whether object `number` of the file is an image XObject or a page thumbnail (an image without
// Type and Subtype); qpdf shows its dictionary.
bool IsImageObject(const std::string& pdf, const std::string& number,
                   const testsupport::TempDir& dir) {
    std::string shown;
    e2e::RunTool("qpdf --show-object=" + number + " '" + pdf + "'", dir, &shown, nullptr, true);
    if (shown.find("/Subtype /Image") != std::string::npos) return true;
    return shown.find("/Subtype") == std::string::npos &&
           shown.find("/Width") != std::string::npos && shown.find("/Height") != std::string::npos;
}

// qpdf's warnings only concern page contents or image data: a damaged content stream is carried
// over as it was, and so is an image whose data was damaged in the source (images are copied as
// stored, never decoded); the structure of the file around them is sound.
bool OnlyContentWarnings(const std::string& report, const std::string& pdf,
                         const testsupport::TempDir& dir) {
    size_t pos = 0;
    bool any = false;
    bool afterImage = false; // qpdf's follow-up lines of an image's decoding warning
    while (pos < report.size()) {
        size_t end = report.find('\n', pos);
        if (end == std::string::npos) end = report.size();
        std::string line = report.substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind("WARNING: ", 0) != 0) continue;
        any = true;
        if (line.find("WARNING: page object ") == 0 && line.find(" stream ") != std::string::npos)
            continue;
        const std::string decoding = "error decoding stream data for object ";
        const size_t at = line.find(decoding);
        if (at != std::string::npos) {
            const size_t number = at + decoding.size();
            afterImage =
                IsImageObject(pdf, line.substr(number, line.find(' ', number) - number), dir);
            if (afterImage) continue;
            return false;
        }
        if (afterImage &&
            (line.find("stream will be re-processed without filtering") != std::string::npos ||
             line.find("input stream is complete but output may still be valid") !=
                 std::string::npos))
            continue;
        return false;
    }
    return any;
}

class CorpusRecovery : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(CorpusRecovery, RecoversWithoutFault) {
    const CorpusFile& entry = GetParam();
    testsupport::TempDir out;
    std::string source = testsupport::CorpusPath(entry.path);
    int status = docmend::RecoverFile(source.c_str(), out.Path().c_str(),
                                      entry.userPassword.c_str(), NoText, NoPercent, 0, nullptr);
    EXPECT_TRUE(KnownStatus(status)) << entry.path << ": status " << status;

    std::vector<platform::FolderEntry> written;
    ASSERT_TRUE(platform::ListFolder(out.Path(), &written));
    if (status != 0 && status != -26) {
        EXPECT_TRUE(written.empty()) << entry.path << ": a failed recovery left a file";
        // A good file must recover, unless it needs a password nobody knows.
        bool unknownPassword = entry.encrypted && entry.userPassword.empty() && status == -10;
        if (IsGood(entry)) {
            EXPECT_TRUE(unknownPassword) << entry.path << ": status " << status;
        }
        return;
    }
    ASSERT_EQ(written.size(), 1u) << entry.path;
    std::string result = out.File(written[0].name);
    if (!e2e::HaveTools({"qpdf"}) || !e2e::HaveTools({"pdfinfo"})) return;
    std::string report;
    int qpdf = e2e::RunTool("qpdf --check '" + result + "'", out, &report, nullptr, true);
    EXPECT_TRUE(qpdf == 0 || (qpdf == 3 && OnlyContentWarnings(report, result, out)))
        << entry.path << ": qpdf --check fails:\n"
        << report;

    if (entry.pagesPdfinfo.empty()) return;
    std::string info;
    e2e::RunTool("pdfinfo '" + result + "'", out, &info, nullptr, true);
    size_t at = info.find("Pages:");
    // pdfinfo refuses a document without pages.
    int pages = at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
    int expected = std::atoi(entry.pagesPdfinfo.c_str());
    if (pages == expected) return;
    if (IsGood(entry)) {
        ADD_FAILURE() << entry.path << ": " << pages << " pages recovered, pdfinfo finds "
                      << expected << " in the source";
    } else {
        std::printf("[   NOTE   ] %s: %d pages recovered, pdfinfo finds %d in the source\n",
                    entry.path.c_str(), pages, expected);
    }
}

std::string TestName(const ::testing::TestParamInfo<CorpusFile>& info) {
    std::string name;
    for (char c : info.param.path)
        name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRecovery, ::testing::ValuesIn(LoadManifest()), TestName);

// The corpus is part of the repository: a missing or cut manifest is a fault, not a skip.
TEST(Corpus, ManifestListsEveryFile) {
    const std::vector<CorpusFile> files = LoadManifest();
    EXPECT_EQ(files.size(), 200u);
    for (const CorpusFile& file : files)
        EXPECT_TRUE(platform::Exists(testsupport::CorpusPath(file.path))) << file.path;
}

} // namespace
