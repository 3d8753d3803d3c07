// The operating-system layer, on POSIX and on Windows (under wine as well).
#include "platform/platform.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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

// ---------------------------------------------------------------------------------------------
// Output files

TEST(PlatformOutput, RenameNoReplaceNeverReplaces) {
    TempDir dir;
    testsupport::WriteFile(dir.File("part"), "new");
    testsupport::WriteFile(dir.File("taken"), "old");
    ASSERT_TRUE(platform::CreateFolder(dir.File("folder"), false));
    for (const char* name : {"taken", "folder"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(platform::RenameNoReplace(dir.File("part"), dir.File(name)),
                  platform::ClaimResult::kTaken);
        EXPECT_EQ(testsupport::ReadFile(dir.File("part")), "new");
    }
    EXPECT_EQ(testsupport::ReadFile(dir.File("taken")), "old");
    if (!kWindows) {
        // A link, even one that points nowhere, holds its name too.
        std::filesystem::create_symlink(dir.File("nowhere"), dir.File("dangling"));
        EXPECT_EQ(platform::RenameNoReplace(dir.File("part"), dir.File("dangling")),
                  platform::ClaimResult::kTaken);
        EXPECT_FALSE(platform::Exists(dir.File("nowhere")));
    }
    EXPECT_EQ(platform::RenameNoReplace(dir.File("part"), dir.File("free")),
              platform::ClaimResult::kClaimed);
    EXPECT_FALSE(platform::Exists(dir.File("part")));
    EXPECT_EQ(testsupport::ReadFile(dir.File("free")), "new");
    EXPECT_EQ(platform::RenameNoReplace(dir.File("part"), dir.File("other")),
              platform::ClaimResult::kFailed);
}

TEST(PlatformOutput, NameLimitsAndCharacterCuts) {
    TempDir dir;
    platform::NameLimits limits = platform::NameLimitsIn(dir.Path());
    EXPECT_GE(limits.component, 8u);
    EXPECT_LE(limits.component, 255u);
    EXPECT_LT(limits.path, kWindows ? 260u : 4096u);
    EXPECT_GT(limits.path, 0u);
    // A relative folder leaves less on Windows, where the current folder counts too.
    if (kWindows) {
        EXPECT_LE(platform::NameLimitsIn("rel").path, limits.path);
    }

    EXPECT_EQ(platform::CharacterCut("abcdef", 4), 4u);
    EXPECT_EQ(platform::CharacterCut("abc", 10), 3u);
    EXPECT_EQ(platform::CharacterCut("", 0), 0u);
    if (!kWindows) {
        const std::string text =
            "a\xC3\xA9\xE2\x82\xAC"; // "a", a two-byte and a three-byte character
        EXPECT_EQ(platform::CharacterCut(text, 1), 1u);
        EXPECT_EQ(platform::CharacterCut(text, 2), 1u);
        EXPECT_EQ(platform::CharacterCut(text, 3), 3u);
        EXPECT_EQ(platform::CharacterCut(text, 5), 3u);
        EXPECT_EQ(platform::CharacterCut(text, 6), 6u);
    }
}

TEST(PlatformOutput, ReadRegularRefusesWhatIsNotAFile) {
    TempDir dir;
    testsupport::WriteFile(dir.File("file"), "data");
    auto f = platform::OpenFile(dir.File("file"), OpenMode::kReadRegular);
    ASSERT_TRUE(f);
    EXPECT_EQ(ReadAll(*f), "data");
    EXPECT_FALSE(platform::OpenFile(dir.Path(), OpenMode::kReadRegular));
    EXPECT_FALSE(platform::OpenFile(dir.File("missing"), OpenMode::kReadRegular));
    EXPECT_FALSE(platform::OpenFile(kWindows ? "NUL" : "/dev/null", OpenMode::kReadRegular));
}

TEST(PlatformOutput, DiskFullErrors) {
    EXPECT_FALSE(platform::IsDiskFull(0));
#ifdef _WIN32
    EXPECT_TRUE(platform::IsDiskFull(112)); // ERROR_DISK_FULL
    EXPECT_FALSE(platform::IsDiskFull(5));  // ERROR_ACCESS_DENIED
#else
    // The system's full device answers every write with the full-disk error.
    auto full = platform::OpenFile("/dev/full", OpenMode::kAppend);
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->Write("x", 1));
    EXPECT_TRUE(platform::IsDiskFull(platform::LastError()));
    EXPECT_FALSE(platform::IsDiskFull(13)); // EACCES
#endif
}

TEST(PlatformOutput, LimitPermissionsTakesFromGroupAndOthersOnly) {
    TempDir dir;
    testsupport::WriteFile(dir.File("model"), "m");
    testsupport::WriteFile(dir.File("file"), "f");
#ifndef _WIN32
    EXPECT_FALSE(platform::LimitPermissions(dir.File("missing"), dir.File("model")));
    struct Case {
        mode_t model, before, after;
    } cases[] = {
        {0600, 0644, 0600}, {0640, 0666, 0640}, {0400, 0644, 0600},
        {0777, 0644, 0644}, {0604, 0660, 0600},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(dir.File("model").c_str(), c.model), 0);
        ASSERT_EQ(::chmod(dir.File("file").c_str(), c.before), 0);
        EXPECT_TRUE(platform::LimitPermissions(dir.File("file"), dir.File("model")));
        struct stat st;
        ASSERT_EQ(::stat(dir.File("file").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.after) << std::oct << c.model << " " << c.before;
    }
#else
    EXPECT_TRUE(platform::LimitPermissions(dir.File("file"), dir.File("model")));
#endif
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Folders held open

namespace {

std::vector<std::string> Names(platform::Folder& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(folder.List(&entries));
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
}
#endif

} // namespace

TEST(PlatformFolderHandle, CreatesListsAndRemovesInsideTheFolder) {
    TempDir dir;
    std::unique_ptr<platform::Folder> folder = platform::OpenFolder(dir.Path(), false);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->Path(), dir.Path());
    platform::FolderAccess access;
    ASSERT_TRUE(folder->Access(&access));
    EXPECT_TRUE(access.ownedByUser);
    EXPECT_TRUE(access.ownerOnly);

    ASSERT_TRUE(folder->CreateSubfolder("sub"));
    EXPECT_FALSE(folder->CreateSubfolder("sub"));
    EXPECT_EQ(folder->Kind("sub"), EntryKind::kFolder);
    std::unique_ptr<platform::Folder> sub = folder->OpenSubfolder("sub");
    ASSERT_TRUE(sub);
    ASSERT_TRUE(sub->Access(&access));
    EXPECT_TRUE(access.ownedByUser);
    EXPECT_TRUE(access.ownerOnly);
#ifndef _WIN32
    EXPECT_EQ(Mode(dir.File("sub")), 0700u);
#endif

    {
        std::unique_ptr<platform::File> file = sub->CreateNewFile("a.dat");
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->Write("abc", 3));
    }
    EXPECT_FALSE(sub->CreateNewFile("a.dat")); // exclusive
    EXPECT_EQ(testsupport::ReadFile(dir.File("sub") + platform::kPathSeparator + "a.dat"), "abc");
#ifndef _WIN32
    EXPECT_EQ(Mode(dir.File("sub/a.dat")), 0600u);
#endif
    EXPECT_EQ(Names(*folder), std::vector<std::string>{"sub"});
    EXPECT_EQ(Names(*sub), std::vector<std::string>{"a.dat"});

    // A folder goes only when empty; RemoveEmptyFolder never removes a file.
    EXPECT_FALSE(folder->RemoveEntry("sub"));
    EXPECT_FALSE(folder->RemoveEmptyFolder("sub"));
    EXPECT_FALSE(sub->RemoveEmptyFolder("a.dat"));
    EXPECT_EQ(sub->Kind("a.dat"), EntryKind::kFile);
    EXPECT_TRUE(sub->RemoveEntry("a.dat"));
    EXPECT_EQ(sub->Kind("a.dat"), EntryKind::kNone);
    EXPECT_FALSE(sub->RemoveEntry("a.dat"));
    sub.reset(); // Windows: an open handle keeps its folder
    ASSERT_TRUE(folder->CreateSubfolder("second"));
    EXPECT_TRUE(folder->RemoveEmptyFolder("sub"));
    EXPECT_TRUE(folder->RemoveEntry("second"));
    EXPECT_TRUE(Names(*folder).empty());

    // Only plain names of the folder's own entries are taken.
    testsupport::WriteFile(dir.File("kept"), "kept");
    ASSERT_TRUE(platform::CreateFolder(dir.File("inner"), true));
    for (const char* name : {"", ".", "..", "../kept", "inner/../kept"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(folder->Kind(name), EntryKind::kNone);
        EXPECT_FALSE(folder->OpenSubfolder(name));
        EXPECT_FALSE(folder->CreateSubfolder(name));
        EXPECT_FALSE(folder->RemoveEntry(name));
        EXPECT_FALSE(folder->RemoveEmptyFolder(name));
        EXPECT_FALSE(folder->CreateNewFile(name));
    }
    EXPECT_EQ(testsupport::ReadFile(dir.File("kept")), "kept");
    EXPECT_FALSE(folder->OpenSubfolder("kept")); // a file is no folder
    EXPECT_FALSE(folder->OpenSubfolder("missing"));
    EXPECT_FALSE(platform::OpenFolder(dir.File("kept"), true));
    EXPECT_FALSE(platform::OpenFolder(dir.File("missing"), true));
}

TEST(PlatformFolderHandle, LinksAreRemovedNeverFollowed) {
    if (kWindows) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir victim;
    testsupport::WriteFile(victim.File("precious"), "precious");
    ASSERT_TRUE(platform::CreateFolder(dir.File("box"), true));
    fs::create_directory_symlink(victim.Path(), dir.File("box/to-folder"));
    fs::create_symlink(victim.File("precious"), dir.File("box/to-file"));
    fs::create_symlink(victim.File("new"), dir.File("box/dangling"));
    fs::create_directory_symlink(victim.Path(), dir.File("link"));

    // The folder itself: a link at the path is refused unless followed on purpose.
    EXPECT_FALSE(platform::OpenFolder(dir.File("link"), false));
    std::unique_ptr<platform::Folder> followed = platform::OpenFolder(dir.File("link"), true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(Names(*followed), std::vector<std::string>{"precious"});

    std::unique_ptr<platform::Folder> box = platform::OpenFolder(dir.File("box"), false);
    ASSERT_TRUE(box);
    for (const char* link : {"to-folder", "to-file", "dangling"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(box->Kind(link), EntryKind::kLink);
        EXPECT_FALSE(box->OpenSubfolder(link));
        EXPECT_FALSE(box->CreateNewFile(link));
        EXPECT_FALSE(box->CreateSubfolder(link));
        EXPECT_FALSE(box->RemoveEmptyFolder(link));
        EXPECT_EQ(box->Kind(link), EntryKind::kLink);
        EXPECT_TRUE(box->RemoveEntry(link));
        EXPECT_EQ(box->Kind(link), EntryKind::kNone);
    }
    EXPECT_EQ(Names(*followed), std::vector<std::string>{"precious"});
    EXPECT_EQ(testsupport::ReadFile(victim.File("precious")), "precious");
}

TEST(PlatformFolderHandle, OperationsStayWithTheOpenFolderWhenItsPathIsSwapped) {
    if (kWindows)
        GTEST_SKIP() << "symbolic links need a privilege on Windows; an open folder "
                        "cannot be renamed there";
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir victim;
    testsupport::WriteFile(victim.File("name"), "precious");
    ASSERT_TRUE(platform::CreateFolder(dir.File("ours"), true));
    testsupport::WriteFile(dir.File("ours/name"), "ours");
    std::unique_ptr<platform::Folder> ours = platform::OpenFolder(dir.File("ours"), false);
    ASSERT_TRUE(ours);
    // The folder is moved away and a link to the victim put at its path.
    fs::rename(dir.File("ours"), dir.File("moved"));
    fs::create_directory_symlink(victim.Path(), dir.File("ours"));

    EXPECT_EQ(Names(*ours), std::vector<std::string>{"name"});
    EXPECT_TRUE(ours->RemoveEntry("name"));
    EXPECT_TRUE(ours->CreateNewFile("new"));
    EXPECT_TRUE(ours->CreateSubfolder("sub"));
    EXPECT_EQ(testsupport::ReadFile(victim.File("name")), "precious");
    EXPECT_FALSE(platform::Exists(victim.File("new")));
    EXPECT_FALSE(platform::Exists(victim.File("sub")));
    EXPECT_TRUE(platform::Exists(dir.File("moved/new")));
    EXPECT_TRUE(platform::IsFolder(dir.File("moved/sub")));
}

TEST(PlatformFolderHandle, AccessReportsOwnerAndPermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "owner and mode bits are POSIX; Windows folders inherit their ACL";
#else
    TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.File("wide"), false));
    ASSERT_EQ(::chmod(dir.File("wide").c_str(), 0777), 0);
    std::unique_ptr<platform::Folder> wide = platform::OpenFolder(dir.File("wide"), false);
    ASSERT_TRUE(wide);
    platform::FolderAccess access;
    ASSERT_TRUE(wide->Access(&access));
    EXPECT_TRUE(access.ownedByUser);
    EXPECT_FALSE(access.ownerOnly);
    ASSERT_TRUE(wide->MakeOwnerOnly());
    ASSERT_TRUE(wide->Access(&access));
    EXPECT_TRUE(access.ownerOnly);
    EXPECT_EQ(Mode(dir.File("wide")), 0700u);

    if (::geteuid() != 0) GTEST_SKIP() << "planting a folder of another user needs root";
    ASSERT_TRUE(platform::CreateFolder(dir.File("theirs"), true));
    ASSERT_EQ(::chown(dir.File("theirs").c_str(), 65534, 65534), 0);
    std::unique_ptr<platform::Folder> theirs = platform::OpenFolder(dir.File("theirs"), false);
    ASSERT_TRUE(theirs);
    ASSERT_TRUE(theirs->Access(&access));
    EXPECT_FALSE(access.ownedByUser);
    EXPECT_TRUE(access.ownerOnly);
#endif
}

TEST(PlatformMachine, ProcessAlive) {
    EXPECT_TRUE(platform::ProcessAlive(platform::ProcessId()));
    EXPECT_FALSE(platform::ProcessAlive(0));
    EXPECT_FALSE(platform::ProcessAlive(999999999UL)); // beyond any system's identifiers
#ifndef _WIN32
    EXPECT_TRUE(platform::ProcessAlive(static_cast<unsigned long>(::getppid())));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(platform::ProcessAlive(static_cast<unsigned long>(child)));
#endif
}

namespace {

// What args_child wrote to a file, without the carriage returns of a Windows text stream.
std::string ChildText(const std::string& path) {
    std::string text = testsupport::ReadFile(path);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

} // namespace

// A child gets its arguments exactly as given, whatever they hold (the Windows command line is
// one string that the child splits again), its standard output and error replace the files
// named, and its exit status comes back, again on a second wait.
TEST(PlatformProcess, ArgumentsOutputAndStatusReachTheCaller) {
    const std::vector<std::string> arguments = {
        "plain",
        "",
        "two words",
        "tab\there",
        "a \"quoted\" word",
        "back\\slash",
        "trailing backslash\\",
        "\\\\server\\share\\",
        "backslashes before a quote\\\\\"",
        "\"",
        "\\",
        "C:\\Recovered files\\report 25-12-2026.pdf",
        "--output=out dir",
    };
    TempDir dir;
    testsupport::WriteFile(dir.File("out"), "older and longer content, to be replaced\n");
    std::vector<std::string> argv = {"args_child", "3"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::unique_ptr<platform::Process> child =
        platform::StartProcess(DOCMEND_ARGS_CHILD, argv, dir.File("out"), dir.File("err"));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(), 3);
    EXPECT_EQ(child->Wait(), 3);
    std::string expected;
    for (const std::string& argument : arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(ChildText(dir.File("out")), expected);
    EXPECT_EQ(ChildText(dir.File("err")), std::to_string(arguments.size()) + "\n");
}

// A program that tunes the allocator starts again once with the setting added to what
// GLIBC_TUNABLES held, its arguments unchanged, and never when the user set the count (nor
// on systems without glibc, nor behind LD_PRELOAD).
TEST(PlatformProcess, TuneAllocatorStartsAgainOnceWithTheSetting) {
    std::string saved;
    const bool wasSet = platform::GetEnv("GLIBC_TUNABLES", &saved);
    std::string preload;
    bool tunes = !kWindows && !(platform::GetEnv("LD_PRELOAD", &preload) && !preload.empty());
#if !defined(__GLIBC__)
    tunes = false;
#endif
    const std::string count = "glibc.malloc.tcache_count=1000";
    const std::string bound = "glibc.malloc.mmap_threshold=131072";
    const struct {
        const char* before;
        std::string tuned;
    } cases[] = {
        {"", count + ":" + bound},
        {"glibc.malloc.mxfast=0", "glibc.malloc.mxfast=0:" + count + ":" + bound},
        // the user's own values stay; only what the user left out is added
        {"glibc.malloc.tcache_count=5", "glibc.malloc.tcache_count=5:" + bound},
        {"glibc.malloc.mmap_threshold=4096:glibc.malloc.tcache_count=5", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ASSERT_TRUE(platform::SetEnv("GLIBC_TUNABLES", c.before));
        std::unique_ptr<platform::Process> child =
            platform::StartProcess(DOCMEND_TUNE_CHILD, {"tune_child", "two words", "", "x"},
                                   dir.File("out"), dir.File("err"));
        ASSERT_TRUE(child) << c.before;
        EXPECT_EQ(child->Wait(), 0) << c.before;
        const bool again = tunes && !c.tuned.empty();
        EXPECT_EQ(ChildText(dir.File("out")), "[two words]\n[]\n[x]\ntunables=" +
                                                  (again ? c.tuned : std::string(c.before)) + "\n")
            << c.before;
        EXPECT_EQ(ChildText(dir.File("err")), again ? "start\nstart\n" : "start\n") << c.before;
    }
    platform::SetEnv("GLIBC_TUNABLES", wasSet ? saved : std::string());
}

// Exit statuses: 0 and 1 as they are; a Windows exit code past 255 (what an unhandled exception
// gives) is 255 there, where POSIX keeps its low byte.
TEST(PlatformProcess, ExitStatuses) {
    TempDir dir;
    const struct {
        const char* status;
        int expected;
    } cases[] = {{"0", 0}, {"1", 1}, {"130", 130}, {"300", kWindows ? 255 : 300 % 256}};
    for (const auto& c : cases) {
        std::unique_ptr<platform::Process> child = platform::StartProcess(
            DOCMEND_ARGS_CHILD, {"args_child", c.status}, dir.File("out"), dir.File("err"));
        ASSERT_TRUE(child) << c.status;
        EXPECT_EQ(child->Wait(), c.expected) << c.status;
    }
}

// A program that does not exist, or an output file that cannot be made, starts nothing.
TEST(PlatformProcess, WhatCannotStartIsNull) {
    TempDir dir;
    EXPECT_FALSE(platform::StartProcess(dir.File("missing.exe"), {"missing"}, dir.File("out"),
                                        dir.File("err")));
    EXPECT_FALSE(platform::StartProcess(DOCMEND_ARGS_CHILD, {"args_child", "0"},
                                        dir.File("no/such/folder/out"), dir.File("err")));
}

// ---------------------------------------------------------------------------------------------
// File mappings

namespace {

std::unique_ptr<platform::FileMapping> MapOf(const std::string& path,
                                             std::unique_ptr<platform::File>* file) {
    *file = platform::OpenFile(path, OpenMode::kReadRegular);
    if (!*file) return nullptr;
    const int64_t size = (*file)->Size();
    return size < 0 ? nullptr : (*file)->MapPrivate(static_cast<uint64_t>(size));
}

// Bytes that differ from page to page, so that a page read from the wrong place shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

} // namespace

// The file's bytes then a zero byte, whatever the size against the page (on Windows a file
// that ends on a page boundary is not mapped: the caller reads it); given back and read again,
// the same bytes; written, a private copy that never reaches the file and is never given back.
TEST(PlatformMapping, BytesThenAZeroGivenBackAndWrittenPrivately) {
    TempDir dir;
    const size_t page = platform::PageSize();
    ASSERT_GE(page, 4096u);
    for (size_t size : {size_t{1}, page - 1, page, page + 1, 3 * page, 5 * page + 17}) {
        SCOPED_TRACE(size);
        const std::string path = dir.File("map-" + std::to_string(size));
        const std::string bytes = Pattern(size);
        testsupport::WriteFile(path, bytes);
        std::unique_ptr<platform::File> file;
        auto mapping = MapOf(path, &file);
        if (kWindows && size % page == 0) {
            EXPECT_FALSE(mapping);
            continue;
        }
        ASSERT_TRUE(mapping);
        ASSERT_EQ(mapping->Size(), size);
        EXPECT_EQ(std::string(mapping->Data(), size), bytes);
        EXPECT_EQ(mapping->Data()[size], '\0');
        mapping->GiveBack(0, size);
        mapping->GiveBack(page / 2, size); // a range past the end is cut to the file
        EXPECT_EQ(std::string(mapping->Data(), size), bytes);
        EXPECT_EQ(mapping->Data()[size], '\0');
        EXPECT_FALSE(mapping->SourceChanged());

        char* data = mapping->MutableData();
        EXPECT_TRUE(mapping->Written());
        data[0] = '#';
        data[size - 1] = '#';
        mapping->GiveBack(0, size); // nothing: the written bytes stay
        EXPECT_EQ(mapping->Data()[0], '#');
        EXPECT_EQ(mapping->Data()[size - 1], '#');
        EXPECT_EQ(testsupport::ReadFile(path), bytes);
        EXPECT_FALSE(mapping->SourceChanged());
    }
}

TEST(PlatformMapping, NothingToMapIsNotMapped) {
    TempDir dir;
    const std::string path = dir.File("empty");
    testsupport::WriteFile(path, "");
    std::unique_ptr<platform::File> file;
    EXPECT_FALSE(MapOf(path, &file));
    ASSERT_TRUE(file);
    testsupport::WriteFile(path, "short");
    EXPECT_FALSE(file->MapPrivate(100)); // more than the file holds
    EXPECT_FALSE(file->MapPrivate(0));
    // A file open for writing that is not the source (appended to) maps as well.
    auto log = platform::OpenFile(dir.File("log"), OpenMode::kAppend);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->Write("abcdef", 6));
    auto mapped = log->MapPrivate(6);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(std::string(mapped->Data(), 6), "abcdef");
}

// Another writer changing the bytes in place (same size) is seen as a change of the source.
TEST(PlatformMapping, BytesWrittenOverInPlaceAreAChange) {
    TempDir dir;
    const std::string path = dir.File("source");
    const size_t size = 2 * platform::PageSize() + 100;
    testsupport::WriteFile(path, Pattern(size));
    std::unique_ptr<platform::File> file;
    auto mapping = MapOf(path, &file);
    ASSERT_TRUE(mapping);
    EXPECT_FALSE(mapping->SourceChanged());
    // A later modification time, as a writer a moment later gives it.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                               std::chrono::seconds(5));
    EXPECT_TRUE(mapping->SourceChanged());
}

#ifndef _WIN32
// A file cut short by another process while it is mapped: reading through the whole mapping
// finds the bytes left and then zeros, never a crash, and the mapping knows the source changed.
// A second mapping of another file is left as it is.
TEST(PlatformMapping, AFileCutShortReadsAsZerosAndIsAChange) {
    TempDir dir;
    const size_t page = platform::PageSize();
    const size_t size = 6 * page + 123;
    const std::string bytes = Pattern(size);
    const std::string path = dir.File("cut");
    const std::string otherPath = dir.File("other");
    testsupport::WriteFile(path, bytes);
    testsupport::WriteFile(otherPath, bytes);
    std::unique_ptr<platform::File> file, otherFile;
    auto mapping = MapOf(path, &file);
    auto other = MapOf(otherPath, &otherFile);
    ASSERT_TRUE(mapping && other);
    EXPECT_EQ(mapping->Data()[4 * page], bytes[4 * page]); // resident before the cut
    const size_t kept = 2 * page + 10;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kept)), 0);
    std::string seen(mapping->Data(), size + 1);
    EXPECT_EQ(seen.substr(0, kept), bytes.substr(0, kept));
    EXPECT_EQ(seen.find_first_not_of('\0', 3 * page), std::string::npos);
    EXPECT_TRUE(mapping->SourceChanged());
    EXPECT_EQ(std::string(other->Data(), size), bytes);
    EXPECT_FALSE(other->SourceChanged());
    mapping->GiveBack(0, size); // zeros given back stay zeros
    EXPECT_EQ(mapping->Data()[5 * page], '\0');
}

// A fault outside the mappings (here: a mapping the layer does not know of, over a file cut
// short) is not taken for one of ours: the handler that was there before has it, and the
// process ends as it would without the guard.
TEST(PlatformMappingDeathTest, AFaultElsewhereStillEndsTheProcess) {
    TempDir dir;
    const std::string path = dir.File("known");
    testsupport::WriteFile(path, Pattern(3 * platform::PageSize()));
    std::unique_ptr<platform::File> file;
    auto mapping = MapOf(path, &file); // the guard is installed
    ASSERT_TRUE(mapping);
    const std::string strange = dir.File("strange");
    testsupport::WriteFile(strange, Pattern(3 * platform::PageSize()));
    EXPECT_EXIT(
        {
            const int fd = ::open(strange.c_str(), O_RDONLY);
            void* raw = ::mmap(nullptr, 3 * platform::PageSize(), PROT_READ, MAP_SHARED, fd, 0);
            if (raw == MAP_FAILED || ::ftruncate(::open(strange.c_str(), O_RDWR), 0) != 0)
                ::_exit(43);
            volatile char c = static_cast<const char*>(raw)[platform::PageSize()];
            (void)c;
            ::_exit(42); // the fault was swallowed
        },
        // Killed by SIGBUS, or ended by a handler that was there first (a sanitizer's).
        [](int status) {
            return !(WIFEXITED(status) && (WEXITSTATUS(status) == 42 || WEXITSTATUS(status) == 43));
        },
        "");
}
#endif
