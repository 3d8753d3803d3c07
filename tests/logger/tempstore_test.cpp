#include <gtest/gtest.h>

#include <string>

#include "Common/logger/tempstore.h"
#include "platform/platform.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::string Join(const std::string& a, const std::string& b) {
    return a + platform::kPathSeparator + b;
}

std::string Expected(const TempDir& dir, int index) {
    return Join(Join(dir.File("tmp_G"), "tmp_" + std::to_string(index / 100)),
                "tmp_" + std::to_string(platform::ProcessId()) + "_" + std::to_string(index) +
                    ".dat");
}

void Create(const std::string& path) {
    ASSERT_NE(platform::OpenFile(path, platform::OpenMode::kCreateNew), nullptr) << path;
}

} // namespace

TEST(TempStorage, NumbersFilesAHundredToASubfolderAndCleansUp) {
    TempDir dir;
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    EXPECT_EQ(storage.ProductFolder(), dir.File("tmp_G"));
    EXPECT_TRUE(platform::IsFolder(storage.ProductFolder()));
    for (int index = 1; index <= 201; ++index) {
        std::string path = storage.NewTempFile();
        ASSERT_EQ(path, Expected(dir, index));
        if (index == 1 || index == 99 || index == 100 || index == 201) Create(path);
    }
    EXPECT_TRUE(platform::IsFolder(dir.File("tmp_G/tmp_2")));
    EXPECT_EQ(storage.Created().size(), 201u);
    storage.CleanUp();
    for (int index : {1, 99, 100, 201})
        EXPECT_FALSE(platform::Exists(Expected(dir, index)));
    for (const char* sub : {"tmp_0", "tmp_1", "tmp_2"})
        EXPECT_FALSE(platform::Exists(Join(storage.ProductFolder(), sub))) << sub;
    EXPECT_TRUE(platform::IsFolder(storage.ProductFolder()));
}

TEST(TempStorage, ExistingFolderNumbersOnFromTheHighestOldFile) {
    TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.File("tmp_G"), true));
    WriteFile(dir.File("tmp_G/tmp_41.dat"), "old");
    WriteFile(dir.File("tmp_G/tmp_7.dat"), "old");
    WriteFile(dir.File("tmp_G/notes.txt"), "kept");
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    EXPECT_EQ(storage.NextIndex(), 42);
    EXPECT_FALSE(platform::Exists(dir.File("tmp_G/tmp_41.dat")));
    EXPECT_FALSE(platform::Exists(dir.File("tmp_G/tmp_7.dat")));
    EXPECT_TRUE(platform::Exists(dir.File("tmp_G/notes.txt")));
    // The subfolder of a hundred entered in the middle is created all the same.
    std::string path = storage.NewTempFile();
    EXPECT_EQ(path, Expected(dir, 42));
    Create(path);
    storage.CleanUp();
}

TEST(TempStorage, SomethingAlreadyAtANewPathIsRemoved) {
    TempDir dir;
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    // Predict the first two paths and put a file and a filled folder there.
    ASSERT_TRUE(platform::CreateFolder(dir.File("tmp_G/tmp_0"), true));
    std::string first = Expected(dir, 1);
    std::string second = Expected(dir, 2);
    std::string got = storage.NewTempFile(); // index 1 makes the subfolder anew (it is empty)
    ASSERT_EQ(got, first);
    WriteFile(second, "stale");
    ASSERT_TRUE(platform::CreateFolder(Expected(dir, 3), true));
    WriteFile(Join(Expected(dir, 3), "inner"), "x");
    EXPECT_EQ(storage.NewTempFile(), second);
    EXPECT_FALSE(platform::Exists(second));
    EXPECT_EQ(storage.NewTempFile(), Expected(dir, 3));
    EXPECT_FALSE(platform::Exists(Expected(dir, 3)));
}

TEST(TempStorage, EmptyFolderRemovesEverythingInside) {
    TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.File("a"), true));
    ASSERT_TRUE(platform::CreateFolder(dir.File("a/b"), true));
    WriteFile(dir.File("a/b/c.txt"), "c");
    WriteFile(dir.File("d.txt"), "d");
    CTempStorage storage;
    storage.EmptyFolder(dir.Path());
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path(), &entries));
    EXPECT_TRUE(entries.empty());
    storage.EmptyFolder(dir.File("missing")); // nothing to do, no failure
    storage.EmptyFolder("");
}

TEST(TempStorage, ProductFolderThatIsNotAFolderIsRefused) {
    TempDir dir;
    WriteFile(dir.File("tmp_G"), "file");
    CTempStorage storage;
    EXPECT_THROW(storage.Prepare(33, dir.Path()), std::runtime_error);
    EXPECT_FALSE(storage.Prepared());
    EXPECT_EQ(storage.NewTempFile(), "");
}

TEST(TempStorage, LinksAreRemovedNotFollowed) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
    TempDir dir;
    TempDir outside;
    WriteFile(outside.File("precious.txt"), "precious");
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    // A link planted where the first subfolder goes, one where the second file goes, and one
    // inside a folder that is emptied.
    ASSERT_EQ(::symlink(outside.Path().c_str(), dir.File("tmp_G/tmp_0").c_str()), 0);
    std::string first = storage.NewTempFile();
    EXPECT_EQ(platform::Inspect(dir.File("tmp_G/tmp_0")), platform::EntryKind::kFolder);
    ASSERT_EQ(::symlink(outside.File("precious.txt").c_str(), Expected(dir, 2).c_str()), 0);
    std::string second = storage.NewTempFile();
    EXPECT_FALSE(platform::Exists(second));
    ASSERT_TRUE(platform::CreateFolder(dir.File("box"), true));
    ASSERT_EQ(::symlink(outside.Path().c_str(), dir.File("box/into").c_str()), 0);
    ASSERT_EQ(::symlink(outside.File("precious.txt").c_str(), dir.File("box/file").c_str()), 0);
    storage.EmptyFolder(dir.File("box"));
    EXPECT_FALSE(platform::Exists(dir.File("box/into")));
    EXPECT_FALSE(platform::Exists(dir.File("box/file")));
    // Clean up meets a link at a handed-out path.
    ASSERT_EQ(::symlink(outside.File("precious.txt").c_str(), first.c_str()), 0);
    storage.CleanUp();
    EXPECT_FALSE(platform::Exists(first));
    EXPECT_EQ(ReadFile(outside.File("precious.txt")), "precious");
    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(outside.Path(), &entries));
    EXPECT_EQ(entries.size(), 1u);
#endif
}
