// The seed corpus of the syntax fuzz target, run as an ordinary test: every seed must go
// through element detection, construction, key search and the value readers without a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/syntax_fuzz.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace {

TEST(SyntaxSeedsTest, EverySeedRuns) {
    const std::string folder = testsupport::FixturePath("syntax-seeds");
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(folder, &entries));
    std::vector<std::string> names;
    for (const auto& entry : entries)
        if (entry.kind == platform::EntryKind::kFile) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    EXPECT_GE(names.size(), 20u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string data = testsupport::ReadFile(folder + "/" + name);
        syntaxfuzz::RunOne(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
}

} // namespace
