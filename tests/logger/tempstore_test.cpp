#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "Common/logger/logger.h"
#include "Common/logger/tempstore.h"
#include "platform/platform.h"
#include "support/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string TempName(unsigned long pid, int index) {
    return "tmp_" + std::to_string(pid) + "_" + std::to_string(index) + ".dat";
}

// No system gives a process this number (Linux stops at 2^22, Windows numbers are multiples
// of four).
constexpr unsigned long kGonePid = 999999999UL;

#if !defined(_WIN32)
std::vector<std::string> Names(const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    EXPECT_TRUE(platform::ListFolder(folder, &entries)) << folder;
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
}

unsigned Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return static_cast<unsigned>(st.st_mode & 07777);
}

// A victim folder of the running user with a few files, as a user's own private folder.
void FillVictim(const TempDir& victim, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        WriteFile(victim.File(name), "precious " + name);
}
void ExpectVictimIntact(const TempDir& victim, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Names(victim.Path()), names);
    for (const std::string& name : names)
        EXPECT_EQ(ReadFile(victim.File(name)), "precious " + name);
}
#endif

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

// The attack: another local user plants tmp_G (writable by all) in the shared temporary folder,
// with links to a folder of the victim (the user running the library) where the storage's
// subfolders go. The storage must not use the folder at all, and says why once a log is named.
TEST(TempStorage, ProductFolderOfAnotherUserIsRefused) {
#if defined(_WIN32)
    GTEST_SKIP() << "owners of planted folders are a POSIX matter here (the temporary folder "
                    "on Windows is the user's own)";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "planting a folder of another user needs root";
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir victim;
    const std::vector<std::string> precious = {"a.txt", TempName(kGonePid, 1)};
    FillVictim(victim, precious);
    const std::string planted = dir.File("tmp_G");
    ASSERT_TRUE(platform::CreateFolder(planted, false));
    ASSERT_EQ(::chmod(planted.c_str(), 0777), 0);
    for (const char* sub : {"tmp_0", "tmp_1"})
        fs::create_directory_symlink(victim.Path(), Join(planted, sub));
    ASSERT_EQ(::lchown(Join(planted, "tmp_0").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::lchown(Join(planted, "tmp_1").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);

    {
        CTempStorage storage;
        EXPECT_THROW(storage.Prepare(33, dir.Path()), std::runtime_error);
        EXPECT_FALSE(storage.Prepared());
        EXPECT_EQ(storage.NewTempFile(), "");
        EXPECT_NE(storage.Refusal().find("belongs to another user"), std::string::npos);
        storage.CleanUp();
    }
    {
        // The same through the log stream: no temporary log, and the named log tells why.
        CLogStream log(CLogStream::kProductNumber, "", dir.Path());
        EXPECT_TRUE(log.TemporaryLogPath().empty());
        log.OpenAt(dir.File("named.log").c_str());
    }
    EXPECT_NE(ReadFile(dir.File("named.log"))
                  .find("Temp folder belongs to another user, not used: [" + planted + "]"),
              std::string::npos);
    EXPECT_EQ(Names(planted), (std::vector<std::string>{"tmp_0", "tmp_1"}));
    EXPECT_EQ(Mode(planted), 0777u); // not ours to change
    ExpectVictimIntact(victim, precious);
#endif
}

TEST(TempStorage, FoldersOfOurOwnWithWidePermissionsAreMadeOwnerOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "mode bits are POSIX; Windows folders inherit the ACL of the user's folder";
#else
    TempDir dir;
    ASSERT_TRUE(platform::CreateFolder(dir.File("tmp_G"), false));
    ASSERT_TRUE(platform::CreateFolder(dir.File("tmp_G/tmp_0"), false));
    WriteFile(dir.File("tmp_G/tmp_0/other"), "keeps the folder from being made anew");
    ASSERT_EQ(::chmod(dir.File("tmp_G").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.File("tmp_G/tmp_0").c_str(), 0777), 0);
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    ASSERT_TRUE(storage.Prepared());
    EXPECT_EQ(Mode(dir.File("tmp_G")), 0700u);
    std::string path;
    std::unique_ptr<platform::File> file = storage.CreateTempFile(&path);
    ASSERT_TRUE(file);
    EXPECT_EQ(path, Expected(dir, 1));
    EXPECT_EQ(Mode(dir.File("tmp_G/tmp_0")), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    file.reset();
    storage.CleanUp();
    EXPECT_FALSE(platform::Exists(path));
#endif
}

// Planted links where subfolders go, one of them into a folder that holds files named like
// temporary logs of a process that is gone: a whole prepare, use and clean up leaves the
// folder they point to as it was.
TEST(TempStorage, PlantedSubfolderLinksLeadNowhereInAWholeCycle) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir victim;
    const std::vector<std::string> precious = {"a.txt", TempName(kGonePid, 1),
                                               TempName(platform::ProcessId(), 1)};
    FillVictim(victim, precious);
    ASSERT_TRUE(platform::CreateFolder(dir.File("tmp_G"), true));
    fs::create_directory_symlink(victim.Path(), dir.File("tmp_G/tmp_0"));
    fs::create_directory_symlink(victim.Path(), dir.File("tmp_G/tmp_7"));
    {
        CTempStorage storage;
        storage.Prepare(33, dir.Path());
        std::string path;
        std::unique_ptr<platform::File> file = storage.CreateTempFile(&path);
        ASSERT_TRUE(file);
        EXPECT_EQ(path, Expected(dir, 1));
        EXPECT_EQ(platform::Inspect(dir.File("tmp_G/tmp_0")), platform::EntryKind::kFolder);
        file.reset();
        storage.CleanUp();
    }
    EXPECT_FALSE(platform::Exists(dir.File("tmp_G/tmp_0")));
    EXPECT_EQ(platform::Inspect(dir.File("tmp_G/tmp_7")), platform::EntryKind::kLink);
    ExpectVictimIntact(victim, precious);
#endif
}

// The subfolder in use is moved away and a link to the victim put in its place while the
// storage works (as a user who could write the base folder could): the clean up deletes the
// storage's own file where it really is, and nothing in the victim folder.
TEST(TempStorage, SubfolderSwappedForALinkDuringTheRunLeadsNowhere) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows; an open folder cannot be "
                    "renamed there";
#else
    namespace fs = std::filesystem;
    TempDir dir;
    TempDir victim;
    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    std::string first = storage.NewTempFile();
    Create(first);
    std::string second = storage.NewTempFile();
    ASSERT_TRUE(platform::CreateFolder(second, true)); // a folder at a handed-out path
    const std::vector<std::string> precious = {"a.txt", TempName(platform::ProcessId(), 1),
                                               TempName(platform::ProcessId(), 2)};
    FillVictim(victim, precious);
    fs::rename(dir.File("tmp_G/tmp_0"), dir.File("tmp_G/moved"));
    fs::create_directory_symlink(victim.Path(), dir.File("tmp_G/tmp_0"));
    storage.CleanUp();
    ExpectVictimIntact(victim, precious);
    EXPECT_TRUE(Names(dir.File("tmp_G/moved")).empty());
    EXPECT_EQ(platform::Inspect(dir.File("tmp_G/tmp_0")), platform::EntryKind::kLink);
#endif
}

// A subfolder that turns into a link between the listing and the descent (the window between
// a check by name and an open by name): emptying never enters the victim folder. The swapping
// runs as fast as it can beside many emptyings; a storage that follows the link once loses the
// victim's files.
TEST(TempStorage, EmptyingNeverEntersASubfolderSwappedForALink) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    TempDir dir;
    TempDir victim;
    const std::vector<std::string> precious = {"a.txt", "b.txt"};
    FillVictim(victim, precious);
    const std::string box = dir.File("box");
    const std::string sub = dir.File("box/sub");
    const std::string held = dir.File("held");
    ASSERT_TRUE(platform::CreateFolder(box, true));
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load()) {
            // A real folder with a file, then a link in its place, then the folder again.
            ::mkdir(held.c_str(), 0700);
            WriteFile(Join(held, "x"), "x");
            ::rename(held.c_str(), sub.c_str());
            ::rename(sub.c_str(), held.c_str());
            ::symlink(victim.Path().c_str(), sub.c_str());
            ::unlink(sub.c_str());
        }
    });
    CTempStorage storage;
    for (int round = 0; round < 10000 && Names(victim.Path()).size() == precious.size(); ++round)
        storage.EmptyFolder(box);
    stop = true;
    swapper.join();
    ExpectVictimIntact(victim, precious);
#endif
}

TEST(TempStorage, StaleLogsOfGoneProcessesAreDeletedLiveOnesKept) {
    TempDir dir;
    const std::string product = dir.File("tmp_G");
    ASSERT_TRUE(platform::CreateFolder(product, true));
    ASSERT_TRUE(platform::CreateFolder(Join(product, "tmp_0"), true));
    ASSERT_TRUE(platform::CreateFolder(Join(product, "tmp_3"), true));
    std::vector<std::string> gone = {Join("tmp_0", TempName(kGonePid, 1)),
                                     Join("tmp_3", TempName(kGonePid, 345))};
    std::vector<std::string> kept = {
        Join("tmp_0", TempName(platform::ProcessId(), 7)), // this process (another stream)
        Join("tmp_0", TempName(kGonePid, 2) + ".bak"),     // not a name the storage makes
        Join("tmp_0", "tmp_x_2.dat"),
        Join("tmp_0", "notes.txt"),
    };
#if !defined(_WIN32)
    // A process that is alive (the one that started the tests) and one that has ended.
    kept.push_back(Join("tmp_0", TempName(static_cast<unsigned long>(::getppid()), 4)));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    gone.push_back(Join("tmp_3", TempName(static_cast<unsigned long>(child), 301)));
#endif
    for (const std::string& name : gone)
        WriteFile(Join(product, name), "stale");
    for (const std::string& name : kept)
        WriteFile(Join(product, name), "kept");
    // A folder named like a log is not a log.
    const std::string folderLike = Join(product, Join("tmp_3", TempName(kGonePid, 3)));
    ASSERT_TRUE(platform::CreateFolder(folderLike, true));

    CTempStorage storage;
    storage.Prepare(33, dir.Path());
    for (const std::string& name : gone)
        EXPECT_FALSE(platform::Exists(Join(product, name))) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(ReadFile(Join(product, name)), "kept") << name;
    EXPECT_TRUE(platform::IsFolder(folderLike));
    EXPECT_EQ(storage.NextIndex(), 1);
}

TEST(TempStorage, RefusedStorageIsToldInTheNamedLog) {
    TempDir dir;
    WriteFile(dir.File("tmp_G"), "a file where the folder belongs");
    {
        CLogStream log(CLogStream::kProductNumber, "", dir.Path());
        EXPECT_FALSE(log.HasFile());
        EXPECT_NE(log.Storage().Refusal().find("not a folder"), std::string::npos);
        log.OpenAt(dir.File("named.log").c_str());
    }
    EXPECT_NE(ReadFile(dir.File("named.log"))
                  .find("Temp folder is not a folder, not used: [" + dir.File("tmp_G") + "]"),
              std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("tmp_G")), "a file where the folder belongs");
}
