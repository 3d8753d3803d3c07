// The operating-system layer, on POSIX and on Windows (under wine as well).
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

using platform::EntryKind;
using platform::OpenMode;
using testsupport::TempDir;

namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

std::string ReadAll(platform::File& f) {
    std::string data;
    char buf[7]; // small on purpose: several calls per file
    for (;;) {
        int64_t got = f.Read(buf, sizeof buf);
        EXPECT_GE(got, 0);
        if (got <= 0) break;
        data.append(buf, static_cast<size_t>(got));
    }
    return data;
}

TEST(PlatformPath, Separators) {
    EXPECT_EQ(platform::kPathSeparator, kWindows ? '\\' : '/');
    EXPECT_TRUE(platform::IsPathSeparator('/'));
    EXPECT_EQ(platform::IsPathSeparator('\\'), kWindows);
    EXPECT_FALSE(platform::IsPathSeparator(':'));
    EXPECT_FALSE(platform::IsPathSeparator('a'));
}

TEST(PlatformFile, CreateNewRefusesAnExistingEntry) {
    TempDir dir;
    std::string path = dir.File("new.bin");
    {
        auto f = platform::OpenFile(path, OpenMode::kCreateNew);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->Write("abc", 3));
    }
    platform::ClearLastError();
    EXPECT_FALSE(platform::OpenFile(path, OpenMode::kCreateNew));
    EXPECT_NE(platform::LastError(), 0u);
    EXPECT_EQ(testsupport::ReadFile(path), "abc"); // left as it was

    ASSERT_TRUE(platform::CreateFolder(dir.File("sub"), false));
    EXPECT_FALSE(platform::OpenFile(dir.File("sub"), OpenMode::kCreateNew));
}

TEST(PlatformFile, WriteFlushSeekReadRoundTrip) {
    TempDir dir;
    std::string path = dir.File("data.bin");
    const std::string content("0123456789\0\r\nxyz", 16); // a zero byte and CR LF stay as they are
    {
        auto f = platform::OpenFile(path, OpenMode::kTruncate);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->Write(content.data(), content.size()));
        EXPECT_TRUE(f->Flush());
        EXPECT_EQ(f->Tell(), 16);
        EXPECT_EQ(f->Size(), 16);
    }
    auto f = platform::OpenFile(path, OpenMode::kReadShared);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Size(), 16);
    EXPECT_EQ(ReadAll(*f), content);
    EXPECT_EQ(f->Read(nullptr, 0), 0);

    // A read across the end returns what is left, the next one 0.
    EXPECT_EQ(f->Seek(12), 12);
    EXPECT_EQ(f->Tell(), 12);
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(f->Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "\nxyz");
    EXPECT_EQ(buf[4], '#');
    EXPECT_EQ(f->Read(buf, sizeof buf), 0);
    // A position past the end is allowed and reads nothing.
    EXPECT_EQ(f->Seek(100), 100);
    EXPECT_EQ(f->Read(buf, sizeof buf), 0);
    EXPECT_EQ(f->Seek(UINT64_MAX), -1);

    // A second reader while the first is open; reading does not allow writing.
    auto g = platform::OpenFile(path, OpenMode::kReadShared);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->Write("x", 1));
}

TEST(PlatformFile, TruncateEmptiesAndAppendWritesAtTheEnd) {
    TempDir dir;
    std::string path = dir.File("log.txt");
    testsupport::WriteFile(path, "old content");
    testsupport::WriteFile(path, "one\n");
    EXPECT_EQ(testsupport::ReadFile(path), "one\n");

    auto f = platform::OpenFile(path, OpenMode::kAppend);
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(*f), "one\n"); // readable from the start
    ASSERT_EQ(f->Seek(0), 0);
    ASSERT_TRUE(f->Write("two\n", 4)); // still goes to the end
    EXPECT_EQ(f->Size(), 8);
    ASSERT_EQ(f->Seek(0), 0);
    EXPECT_EQ(ReadAll(*f), "one\ntwo\n");
    f.reset();

    // Append creates a missing file.
    auto g = platform::OpenFile(dir.File("fresh.txt"), OpenMode::kAppend);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Size(), 0);
}

TEST(PlatformFile, ReadSharedRefusesMissingFilesAndFolders) {
    TempDir dir;
    platform::ClearLastError();
    EXPECT_FALSE(platform::OpenFile(dir.File("missing"), OpenMode::kReadShared));
    uint32_t code = platform::LastError();
    EXPECT_NE(code, 0u);
    std::string text;
    ASSERT_TRUE(platform::ErrorText(code, &text));
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);

    EXPECT_FALSE(platform::OpenFile(dir.Path(), OpenMode::kReadShared));
    EXPECT_FALSE(platform::OpenFile("", OpenMode::kReadShared));

    platform::ClearLastError();
    EXPECT_EQ(platform::LastError(), 0u);
    EXPECT_FALSE(platform::ErrorText(0, &text));
}

TEST(PlatformFolder, InspectKinds) {
    TempDir dir;
    testsupport::WriteFile(dir.File("file"), "x");
    ASSERT_TRUE(platform::CreateFolder(dir.File("folder"), true));
    struct Case {
        std::string path;
        EntryKind kind;
    } cases[] = {
        {dir.File("missing"), EntryKind::kNone},
        {dir.File("missing") + platform::kPathSeparator + "below", EntryKind::kNone},
        {dir.File("file"), EntryKind::kFile},
        {dir.File("folder"), EntryKind::kFolder},
        {dir.Path(), EntryKind::kFolder},
        {"", EntryKind::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(platform::Inspect(c.path), c.kind);
        EXPECT_EQ(platform::Exists(c.path), c.kind != EntryKind::kNone);
        EXPECT_EQ(platform::IsFolder(c.path), c.kind == EntryKind::kFolder);
    }
}

TEST(PlatformFolder, CreateListRenameRemove) {
    TempDir dir;
    std::string sub = dir.File("sub");
    ASSERT_TRUE(platform::CreateFolder(sub, true));
    EXPECT_FALSE(platform::CreateFolder(sub, true)); // exists already
    EXPECT_FALSE(platform::CreateFolder(dir.File("no") + platform::kPathSeparator + "deep", false));

    std::string inner = sub + platform::kPathSeparator;
    testsupport::WriteFile(inner + "a.dat", "a");
    testsupport::WriteFile(inner + "b.dat", "b");
    ASSERT_TRUE(platform::CreateFolder(inner + "child", false));

    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(sub, &entries));
    std::sort(entries.begin(), entries.end(),
              [](const auto& x, const auto& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.dat");
    EXPECT_EQ(entries[0].kind, EntryKind::kFile);
    EXPECT_EQ(entries[1].name, "b.dat");
    EXPECT_EQ(entries[2].name, "child");
    EXPECT_EQ(entries[2].kind, EntryKind::kFolder);
    EXPECT_FALSE(platform::ListFolder(dir.File("missing"), &entries));
    EXPECT_TRUE(entries.empty());

    // Renaming replaces the file at the destination.
    ASSERT_TRUE(platform::RenameReplace(inner + "a.dat", inner + "b.dat"));
    EXPECT_FALSE(platform::Exists(inner + "a.dat"));
    EXPECT_EQ(testsupport::ReadFile(inner + "b.dat"), "a");

    EXPECT_FALSE(platform::RemoveFolder(sub));           // not empty
    EXPECT_FALSE(platform::DeleteFile(inner + "child")); // a folder, not a file
    EXPECT_TRUE(platform::IsFolder(inner + "child"));
    EXPECT_TRUE(platform::RemoveFolder(inner + "child"));
    EXPECT_FALSE(platform::RemoveFolder(inner + "b.dat")); // a file, not a folder
    EXPECT_TRUE(platform::DeleteFile(inner + "b.dat"));
    EXPECT_FALSE(platform::DeleteFile(inner + "b.dat"));
    EXPECT_TRUE(platform::RemoveFolder(sub));
    EXPECT_EQ(platform::Inspect(sub), EntryKind::kNone);
}

TEST(PlatformFolder, FreeSpaceAndDefaultLogFolders) {
    TempDir dir;
    testsupport::WriteFile(dir.File("f"), "x");
    uint64_t folderBytes = 0, fileBytes = 0;
    ASSERT_TRUE(platform::FreeSpace(dir.Path(), &folderBytes));
    EXPECT_GT(folderBytes, 0u);
    ASSERT_TRUE(platform::FreeSpace(dir.File("f"), &fileBytes)); // the volume that holds it
    EXPECT_GT(fileBytes, 0u);
    EXPECT_FALSE(
        platform::FreeSpace(dir.File("missing") + platform::kPathSeparator + "x", &fileBytes));

    std::vector<std::string> folders;
    ASSERT_TRUE(platform::DefaultLogFolders(&folders));
    EXPECT_FALSE(folders.empty());
    for (size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(folders[i]);
        EXPECT_TRUE(platform::IsFolder(folders[i]));
        EXPECT_EQ(std::count(folders.begin(), folders.end(), folders[i]), 1);
        if (kWindows) {
            ASSERT_EQ(folders[i].size(), 3u);
            EXPECT_EQ(folders[i].substr(1), ":\\");
        }
    }
}

TEST(PlatformMachine, EnvironmentFoldersAndNames) {
    std::string value;
    ASSERT_TRUE(platform::GetEnv("PATH", &value));
    EXPECT_FALSE(value.empty());
    EXPECT_FALSE(platform::GetEnv("DOCMEND_TEST_SURELY_UNSET_VARIABLE", &value));

    std::string temp;
    ASSERT_TRUE(platform::TempFolder(&temp));
    ASSERT_FALSE(temp.empty());
    EXPECT_TRUE(platform::IsFolder(temp));
    if (temp.size() > 1 && temp[temp.size() - 2] != ':') {
        EXPECT_FALSE(platform::IsPathSeparator(temp.back()));
    }

    std::string current;
    ASSERT_TRUE(platform::CurrentFolder(&current));
    EXPECT_TRUE(platform::IsFolder(current));

    std::string system, windows;
    EXPECT_EQ(platform::SystemFolder(&system), kWindows);
    EXPECT_EQ(platform::WindowsFolder(&windows), kWindows);
    if (kWindows) {
        EXPECT_TRUE(platform::IsFolder(system));
        EXPECT_TRUE(platform::IsFolder(windows));
    }

    std::string name;
    ASSERT_TRUE(platform::ComputerName(&name));
    EXPECT_FALSE(name.empty());
    EXPECT_GT(platform::ProcessId(), 0ul);
}

TEST(PlatformTime, LocalTimeIsSane) {
    platform::LocalTime t;
    ASSERT_TRUE(platform::ToLocalTime(platform::Now(), &t));
    EXPECT_GE(t.year, 2020);
    EXPECT_LE(t.year, 9999);
    EXPECT_GE(t.month, 1);
    EXPECT_LE(t.month, 12);
    EXPECT_GE(t.day, 1);
    EXPECT_LE(t.day, 31);
    EXPECT_GE(t.hour, 0);
    EXPECT_LE(t.hour, 23);
    EXPECT_GE(t.minute, 0);
    EXPECT_LE(t.minute, 59);
    EXPECT_GE(t.second, 0);
    EXPECT_LE(t.second, 60);

    // Noon of 1970-01-01 UTC is that day or the next in every time zone; the seconds agree
    // with UTC in all zones of whole or half hours.
    ASSERT_TRUE(platform::ToLocalTime(static_cast<std::time_t>(12 * 3600 + 7), &t));
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_TRUE(t.day == 1 || t.day == 2);
    EXPECT_EQ(t.second, 7);
}

TEST(PlatformLock, RecursiveLockIsReentrantAndReleased) {
    platform::RecursiveLock lock;
    int value = 0;
    {
        platform::LockGuard outer(lock);
        platform::LockGuard inner(lock); // the same thread may take it again
        value = 1;
    }
    // Fully released: another thread can take it.
    std::thread other([&] {
        platform::LockGuard guard(lock);
        value = 2;
    });
    other.join();
    EXPECT_EQ(value, 2);
}

TEST(PlatformLibrary, LoadsByFullPathOnly) {
    EXPECT_EQ(platform::LibraryFileName("tvcmn"), kWindows ? "tvcmn.dll" : "libtvcmn.so");

    for (const char* bare : {"kernel32.dll", "libc.so.6", "./libc.so.6", "", "c:kernel32.dll"}) {
        SCOPED_TRACE(bare);
        EXPECT_FALSE(platform::LoadLibraryAt(bare));
    }

    // A library that is surely there, by its full path.
    std::string path;
#ifdef _WIN32
    ASSERT_TRUE(platform::SystemFolder(&path));
    path += "\\kernel32.dll";
    const char* entry = "GetCurrentProcessId";
#else
    ASSERT_TRUE(platform::ModulePath(reinterpret_cast<const void*>(&std::difftime), &path));
    const char* entry = "difftime";
#endif
    auto lib = platform::LoadLibraryAt(path);
    ASSERT_TRUE(lib) << path;
    EXPECT_NE(lib->Entry(entry), nullptr);
    EXPECT_EQ(lib->Entry("NoSuchEntryPoint"), nullptr);
}

TEST(PlatformLibrary, ModulePathOfThisProgram) {
    std::string path;
    ASSERT_TRUE(platform::ModulePath(reinterpret_cast<const void*>(&ReadAll), &path));
    EXPECT_EQ(platform::Inspect(path), EntryKind::kFile);
    std::string name = path.substr(path.find_last_of(kWindows ? "\\/" : "/") + 1);
    EXPECT_EQ(name, kWindows ? "test_platform.exe" : "test_platform");
}

// Links are reported as such and never followed. Creating one on Windows needs a privilege
// that ordinary users lack, so this runs on POSIX only.
TEST(PlatformFolder, LinksAreNotFollowed) {
    if (kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    namespace fs = std::filesystem;
    TempDir dir;
    testsupport::WriteFile(dir.File("target"), "keep");
    ASSERT_TRUE(platform::CreateFolder(dir.File("folder"), false));
    fs::create_symlink(dir.File("target"), dir.File("to-file"));
    fs::create_directory_symlink(dir.File("folder"), dir.File("to-folder"));
    fs::create_symlink(dir.File("nowhere"), dir.File("dangling"));

    for (const char* link : {"to-file", "to-folder", "dangling"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(platform::Inspect(dir.File(link)), EntryKind::kLink);
        EXPECT_FALSE(platform::IsFolder(dir.File(link)));
        EXPECT_TRUE(platform::Exists(dir.File(link)));
    }
    // A new file is never created through a link.
    EXPECT_FALSE(platform::OpenFile(dir.File("dangling"), OpenMode::kCreateNew));
    EXPECT_FALSE(platform::Exists(dir.File("nowhere")));

    std::vector<platform::FolderEntry> entries;
    ASSERT_TRUE(platform::ListFolder(dir.Path(), &entries));
    int links = 0;
    for (const auto& e : entries)
        links += e.kind == EntryKind::kLink;
    EXPECT_EQ(links, 3);

    EXPECT_FALSE(platform::RemoveFolder(dir.File("to-folder")));
    EXPECT_TRUE(platform::DeleteFile(dir.File("to-folder")));
    EXPECT_TRUE(platform::DeleteFile(dir.File("to-file")));
    EXPECT_TRUE(platform::IsFolder(dir.File("folder")));
    EXPECT_EQ(testsupport::ReadFile(dir.File("target")), "keep");
}

} // namespace
