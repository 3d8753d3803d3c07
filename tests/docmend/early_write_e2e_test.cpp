// Objects written into the file as pages finish make the same objects as objects written at the
// end: every fixture and corpus file is recovered with the usual bounds of early writing (small
// files write nothing early) and with a write after every page, in both fidelity modes, and the
// two files hold the same objects byte for byte (in another order; the dates written at the
// time of writing aside) with the same trailer, and end with the same status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "Common/logger/settings.h"
#include "docmend/driver.h"
#include "platform/platform.h"
#include "stuffer/pdffile.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"

namespace {

using e2e::NoPercent;
using e2e::NoText;
using e2e::WithoutDates;

struct Recovered {
    int status = 0;
    std::string bytes;
};

Recovered Recover(const std::string& source, const char* password, const std::string& out) {
    Recovered r;
    r.status =
        docmend::RecoverFile(source.c_str(), out.c_str(), password, NoText, NoPercent, 0, nullptr);
    const std::string result = e2e::OnlyFile(out);
    if (!result.empty())
        r.bytes = WithoutDates(testsupport::ObjectsInNumberOrder(testsupport::ReadFile(result)));
    return r;
}

// The PDF files of a fixture folder, sorted.
std::vector<std::string> PdfFiles(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    std::vector<std::string> files;
    if (!platform::ListFolder(testsupport::FixturePath(folder), &entries)) return files;
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        if (entry.kind == platform::EntryKind::kFile && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".pdf") == 0)
            files.push_back(folder + "/" + name);
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct EarlyCase {
    const char* folder;
    const char* password;
};

class EarlyWrite : public ::testing::TestWithParam<EarlyCase> {
protected:
    void TearDown() override {
        PDFStuffer::CPDFFile::SetEarlyWriteBounds(PDFStuffer::CPDFFile::kEarlyWriteBytes,
                                                  PDFStuffer::CPDFFile::kEarlyWriteObjects);
        settings::SetFullFidelity(false);
    }
};

TEST_P(EarlyWrite, WritingPagesAsTheyFinishMakesTheSameFile) {
    const EarlyCase& c = GetParam();
    const std::vector<std::string> files = PdfFiles(c.folder);
    ASSERT_FALSE(files.empty()) << c.folder;
    testsupport::TempDir dir;
    unsigned n = 0;
    for (const std::string& file : files) {
        for (bool full : {false, true}) {
            settings::SetFullFidelity(full);
            const std::string source = testsupport::FixturePath(file);
            const std::string tag = std::to_string(n++);
            PDFStuffer::CPDFFile::SetEarlyWriteBounds(PDFStuffer::CPDFFile::kEarlyWriteBytes,
                                                      PDFStuffer::CPDFFile::kEarlyWriteObjects);
            const Recovered atEnd = Recover(source, c.password, dir.File("end-" + tag));
            PDFStuffer::CPDFFile::SetEarlyWriteBounds(0, 0);
            const Recovered early = Recover(source, c.password, dir.File("early-" + tag));
            EXPECT_EQ(atEnd.status, early.status) << file << (full ? " full" : "");
            EXPECT_TRUE(atEnd.bytes == early.bytes) << file << (full ? " full" : "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EarlyWrite,
                         ::testing::Values(EarlyCase{"corpus/good", ""},
                                           EarlyCase{"corpus/damaged", ""},
                                           EarlyCase{"annots", "user"}, EarlyCase{"e2e", ""},
                                           EarlyCase{"fonts", ""}, EarlyCase{"graphics", ""},
                                           EarlyCase{"images", ""}, EarlyCase{"salvage", ""},
                                           EarlyCase{"encrypted", "secret"}),
                         [](const ::testing::TestParamInfo<EarlyCase>& info) {
                             std::string name;
                             for (const char* p = info.param.folder; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

} // namespace
