// The regression fixtures of the whole-recovery fuzz target: every file in
// tests/fixtures/recover-seeds goes through a whole recovery with the fuzz target's checks (a
// documented status, no file left by a failure, a written file whose cross-reference table,
// trailer and page tree are sound and which the reader loads again with all its pages), and
// ends with the status recorded for it here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "fuzz/recover_fuzz.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

struct Seed {
    const char* name; // in tests/fixtures/recover-seeds
    int status;
};

void PrintTo(const Seed& seed, std::ostream* os) {
    *os << seed.name;
}

// Inputs the fuzz target made, each ending one way.
const Seed kSeeds[] = {
    {"fuzz-generation-1.pdf", status::kFormat},     // generation 1 throughout, and no page
    {"fuzz-nul-run.pdf", status::kOk},              // a run of zero bytes inside the page tree
    {"fuzz-type0-font.pdf", status::kType0Font},    // written, with a composite font
    {"fuzz-damaged-aes.pdf", status::kBadPassword}, // an AES dictionary with damaged keys
    {"fuzz-no-object.bin", status::kFormat},        // no object header at all
    // a page colour space [/Separation] with no colorant, alternate or tint transform
    {"fuzz-separation-one-item.pdf", status::kOk},
    // /W arrays with references to numbers, to nothing and to a dictionary
    {"fuzz-cid-widths-references.pdf", status::kType0Font},
    // /Differences holding a "<" and other delimiters, /Widths with a reference
    {"fuzz-differences-delimiters.pdf", status::kOk},
    // streams without endstream whose data, copied as stored, holds the headers of later
    // objects: the written file's exact /Length keeps them data when it is read again
    {"fuzz-headers-in-stream-data.pdf", status::kOk},
    // a form whose data holds another file's "1 0 obj" page
    {"fuzz-page-header-in-form-data.pdf", status::kOk},
    // a copied stream holds an old trailer with /Encrypt: when the written file is read again,
    // that trailer is stream data, not the file's
    {"fuzz-trailer-in-stream-data.pdf", status::kOk},
    // the trailer names an encryption dictionary that is lost
    {"fuzz-encryption-dictionary-lost.pdf", status::kEncryptionLost},
    // a page whose content cannot be read: no file of blank pages
    {"fuzz-content-unreadable.pdf", status::kNoContent},
};

class RecoverSeed : public ::testing::TestWithParam<Seed> {};

TEST_P(RecoverSeed, RecoversWithItsStatusIntoASoundFile) {
    const Seed& seed = GetParam();
    testsupport::TempDir out;
    int result = 0;
    std::string problem = recoverfuzz::RecoverAndCheck(
        testsupport::FixturePath(std::string("recover-seeds/") + seed.name), out.Path(), &result);
    EXPECT_EQ(problem, "") << seed.name;
    EXPECT_EQ(result, seed.status) << seed.name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RecoverSeed, ::testing::ValuesIn(kSeeds),
                         [](const ::testing::TestParamInfo<Seed>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Every fixture in the folder has its entry, so a new finding cannot be left out of the run.
TEST(RecoverSeeds, EveryFixtureIsListed) {
    std::vector<platform::FolderEntry> files;
    ASSERT_TRUE(platform::ListFolder(testsupport::FixturePath("recover-seeds"), &files));
    std::vector<std::string> listed;
    for (const Seed& seed : kSeeds)
        listed.push_back(seed.name);
    for (const platform::FolderEntry& file : files)
        EXPECT_NE(std::find(listed.begin(), listed.end(), file.name), listed.end())
            << file.name << " has no entry in kSeeds";
    EXPECT_EQ(files.size(), listed.size());
}

// The checks find what they are there for: each change of one recovered file breaks it.
TEST(RecoverSeeds, StructureCheckFindsBrokenFiles) {
    testsupport::TempDir out;
    std::string source = testsupport::FixturePath("e2e/original.pdf");
    ASSERT_EQ(
        docmend::RecoverFile(source.c_str(), out.Path().c_str(), "", nullptr, nullptr, 0, nullptr),
        status::kOk);
    std::vector<platform::FolderEntry> written;
    ASSERT_TRUE(platform::ListFolder(out.Path(), &written));
    ASSERT_EQ(written.size(), 1u);
    const std::string good = testsupport::ReadFile(out.File(written[0].name));
    uint64_t pages = 0;
    ASSERT_EQ(recoverfuzz::CheckStructure(good, &pages), "");
    EXPECT_EQ(pages, 3u);
    EXPECT_EQ(recoverfuzz::Reread(good, pages), "");
    EXPECT_NE(recoverfuzz::Reread(good, pages + 1), "");

    // Replacements of the same length, so that every offset stays where it was.
    const struct {
        const char* from;
        const char* to;
    } breaks[] = {
        {"\r\n2 0 obj", "\r\n2 0 obk"},       // an entry that points at no header
        {"/Size ", "/Size 1"},                // /Size is not the entry count
        {"/Root 1 0 R", "/Root 0 0 R"},       // the trailer's root outside the table
        {"/Pages 2 0 R", "/Pages 2 1 R"},     // a reference of another generation
        {"/Count 3", "/Count 2"},             // the count and the kids disagree
        {"/Type /Catalog", "/Type (Catalog"}, // a string that never ends
        {"/Type /Catalog", "/Type [Catalog"}, // an array that never closes
    };
    for (const auto& change : breaks) {
        std::string bytes = good;
        size_t at = bytes.find(change.from);
        ASSERT_NE(at, std::string::npos) << change.from;
        bytes.replace(at, std::strlen(change.from), change.to);
        EXPECT_NE(recoverfuzz::CheckStructure(bytes, &pages), "") << change.to;
    }
}

} // namespace
