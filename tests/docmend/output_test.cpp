// Where a recovery writes: names that do not fit the system are shortened in the source's part
// only, no existing file is ever replaced (the source, an earlier output, a file beside the
// output folder), a null or empty folder is the current one, permissions, sources that are not
// regular files, and recoveries started from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Common/logger/errors.h"
#include "docmend/driver.h"
#include "docmend/outputname.h"
#include "platform/platform.h"
#include "support/test_support.h"
#include "tests/docmend/tools.h"
#include "tests/reader/pdf_builder.h"

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const std::string kSep(1, platform::kPathSeparator);

docmend::Recovery RecoverTo(const std::string& source, const char* folder) {
    return docmend::Recover(source.c_str(), folder, "", e2e::NoText, e2e::NoPercent, 0, nullptr);
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How many bytes a name may have beside a folder of `used` bytes: the system's limit for one
// name, and on Windows what the 260-character path leaves.
size_t NameRoom(size_t used) {
#if defined(_WIN32)
    return std::min<size_t>(255, 259 - used - 1);
#else
    (void)used;
    return 255;
#endif
}

// Each case puts a source somewhere, maybe a file in the way, and recovers it. Whatever the
// name, the source and every file that was there before are unchanged afterwards, and the
// output is a new file in the output folder.
TEST(OutputPlace, LongNamesNeverReplaceAFile) {
    testsupport::TempDir dir;
    const std::string good = pdfbuild::OnePageFile();
    const size_t used = dir.Path().size();

    struct Case {
        std::string label;
        std::string outputFolder;
        std::string source;
        std::string inTheWay; // a file that the name cut at 259 bytes used to replace; or ""
    };
    std::vector<Case> cases;
    {
        // A long output folder: a cut at 259 bytes named a file beside it.
        size_t length = std::min<size_t>(250, NameRoom(used) - 64);
        std::string folder = dir.File("out-" + std::string(length, 'f'));
        std::string cut = (folder + kSep + "Recovered long-folder").substr(0, 259);
        cases.push_back(
            {"long folder", folder, dir.File("long-folder.pdf"),
             cut.size() > dir.Path().size() + 1 && cut.size() < folder.size() ? cut : ""});
    }
    {
        // A long source name: the cut name lost its date and ".pdf".
        std::string base(std::min<size_t>(240, NameRoom(used) - 4), 'n');
        std::string folder = dir.File("short");
        cases.push_back({"long name", folder, dir.File(base + ".pdf"), ""});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::WriteFile(c.source, good);
        if (!c.inTheWay.empty()) testsupport::WriteFile(c.inTheWay, "in the way");
        docmend::Recovery r = RecoverTo(c.source, c.outputFolder.c_str());
        EXPECT_EQ(r.status, status::kOk);
        EXPECT_TRUE(StartsWith(r.outputPath, c.outputFolder + kSep + "Recovered ")) << r.outputPath;
        EXPECT_TRUE(EndsWith(r.outputPath, ".pdf")) << r.outputPath;
        EXPECT_TRUE(StartsWith(testsupport::ReadFile(r.outputPath), "%PDF-1.4"));
        EXPECT_EQ(testsupport::ReadFile(c.source), good);
        if (!c.inTheWay.empty()) {
            EXPECT_EQ(testsupport::ReadFile(c.inTheWay), "in the way");
        }
    }
}

TEST(OutputPlace, AnEarlierOutputGetsACounterNotReplaced) {
    testsupport::TempDir dir;
    const std::string source = dir.File("report.pdf");
    testsupport::WriteFile(source, pdfbuild::OnePageFile());
    const std::string out = dir.File("out");
    ASSERT_TRUE(platform::CreateFolder(out, false));
    // Earlier outputs under the names of the next seconds: the recovery starts in one of them.
    const std::time_t now = platform::Now();
    std::vector<std::string> earlier;
    for (std::time_t t = now; t < now + 10; ++t) {
        earlier.push_back(docmend::COutputName(out, source.c_str(), t).Candidate(1));
        testsupport::WriteFile(earlier.back(), "earlier");
    }
    docmend::Recovery r = RecoverTo(source, out.c_str());
    ASSERT_EQ(r.status, status::kOk);
    EXPECT_TRUE(EndsWith(r.outputPath, " (2).pdf")) << r.outputPath;
    for (const std::string& name : earlier)
        EXPECT_EQ(testsupport::ReadFile(name), "earlier");
}

// The source's own path is the name the recovery would write first: it gets the next name.
TEST(OutputPlace, TheSourceIsNeverItsOwnOutput) {
    testsupport::TempDir dir;
    const std::string good = pdfbuild::OnePageFile();
    bool collided = false;
    for (int attempt = 0; attempt < 20 && !collided; ++attempt) {
        const std::string folder = dir.File("try" + std::to_string(attempt));
        ASSERT_TRUE(platform::CreateFolder(folder, false));
        const std::time_t start = platform::Now();
        // The name of a source in the folder is "Recovered <its base, shortened> <date>.pdf"
        // once its base is long and made of that name itself.
        std::string source = folder + kSep + "x.pdf";
        for (int i = 0; i < 100; ++i) {
            std::string next = docmend::COutputName(folder, source.c_str(), start).Candidate(1);
            if (next == source) break;
            source = next;
        }
        ASSERT_EQ(docmend::COutputName(folder, source.c_str(), start).Candidate(1), source);
        testsupport::WriteFile(source, good);
        docmend::Recovery r = RecoverTo(source, folder.c_str());
        ASSERT_EQ(r.status, status::kOk);
        EXPECT_NE(r.outputPath, source);
        EXPECT_EQ(testsupport::ReadFile(source), good);
        collided = r.outputPath == docmend::COutputName(folder, source.c_str(), start).Candidate(2);
    }
    EXPECT_TRUE(collided) << "no attempt started within the second of its name";
}

// Two sources whose names share a long beginning get the same shortened name: the second
// output gets a counter (or another second) and the first stays as it was.
TEST(OutputPlace, SourcesSharingALongPrefixKeepTheirOutputs) {
    testsupport::TempDir dir;
    const std::string good = pdfbuild::OnePageFile();
    const std::string prefix(std::min<size_t>(230, NameRoom(dir.Path().size()) - 8), 'p');
    const std::string a = dir.File(prefix + "a.pdf");
    const std::string b = dir.File(prefix + "b.pdf");
    testsupport::WriteFile(a, good);
    testsupport::WriteFile(b, good);
    const std::string out = dir.File("out");
    docmend::Recovery first = RecoverTo(a, out.c_str());
    ASSERT_EQ(first.status, status::kOk);
    const std::string firstBytes = testsupport::ReadFile(first.outputPath);
    docmend::Recovery second = RecoverTo(b, out.c_str());
    ASSERT_EQ(second.status, status::kOk);
    EXPECT_NE(second.outputPath, first.outputPath);
    EXPECT_EQ(testsupport::ReadFile(first.outputPath), firstBytes);
    EXPECT_EQ(testsupport::ReadFile(a), good);
    EXPECT_EQ(testsupport::ReadFile(b), good);
}

int ChangeFolder(const std::string& path) {
#if defined(_WIN32)
    return ::_chdir(path.c_str());
#else
    return ::chdir(path.c_str());
#endif
}

TEST(OutputPlace, NullOrEmptyFolderIsTheCurrentFolder) {
    testsupport::TempDir dir;
    const std::string source = dir.File("report.pdf");
    testsupport::WriteFile(source, pdfbuild::OnePageFile());
    const std::string here = dir.File("here");
    ASSERT_TRUE(platform::CreateFolder(here, false));
    std::string saved;
    ASSERT_TRUE(platform::CurrentFolder(&saved));
    ASSERT_EQ(ChangeFolder(here), 0);
    std::string current;
    ASSERT_TRUE(platform::CurrentFolder(&current));
    docmend::Recovery null = RecoverTo(source, nullptr);
    docmend::Recovery empty = RecoverTo(source, "");
    ASSERT_EQ(ChangeFolder(saved), 0);
    for (const docmend::Recovery* r : {&null, &empty}) {
        EXPECT_EQ(r->status, status::kOk);
        EXPECT_TRUE(StartsWith(r->outputPath, current + kSep + "Recovered report "))
            << r->outputPath;
        EXPECT_TRUE(platform::Exists(r->outputPath));
    }
    EXPECT_NE(null.outputPath, empty.outputPath);
}

#if !defined(_WIN32)
TEST(OutputPlace, PermissionsNeverWiderThanTheSource) {
    testsupport::TempDir dir;
    const std::string source = dir.File("private.pdf");
    testsupport::WriteFile(source, pdfbuild::OnePageFile());
    const mode_t saved = ::umask(022);
    struct Case {
        mode_t source;
        mode_t output;
    } cases[] = {{0600, 0600}, {0640, 0640}, {0604, 0604}, {0400, 0600}, {0666, 0644}};
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(source.c_str(), c.source), 0);
        docmend::Recovery r = RecoverTo(source, dir.File("out").c_str());
        ASSERT_EQ(r.status, status::kOk);
        struct stat st;
        ASSERT_EQ(::stat(r.outputPath.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.output) << std::oct << c.source;
    }
    ::umask(saved);
}

TEST(OutputPlace, AFifoIsRefusedWithoutWaiting) {
    testsupport::TempDir dir;
    const std::string fifo = dir.File("pipe.pdf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening it for reading would wait for a writer that never comes.
    EXPECT_EQ(RecoverTo(fifo, dir.File("out").c_str()).status, status::kOpenFailed);
}
#endif

// A recovery started from a callback of a running one is refused; the running one goes on.
docmend::Recovery g_nested;
std::string g_nestedSource;
void DOCMEND_CALL NestedText(const char* text, int) {
    if (std::string(text) == "Pass 3: recovering file data...")
        g_nested =
            docmend::Recover(g_nestedSource.c_str(), nullptr, "", nullptr, nullptr, 0, nullptr);
}

TEST(RecoveryLock, ACallFromACallbackIsRefused) {
    testsupport::TempDir dir;
    g_nestedSource = dir.File("report.pdf");
    testsupport::WriteFile(g_nestedSource, pdfbuild::OnePageFile());
    g_nested = docmend::Recovery();
    docmend::Recovery outer = docmend::Recover(g_nestedSource.c_str(), dir.File("out").c_str(), "",
                                               NestedText, nullptr, 0, nullptr);
    EXPECT_EQ(outer.status, status::kOk);
    EXPECT_EQ(g_nested.status, status::kFailure);
}

// The write time is the one part of a recovered file that differs from run to run.
std::string WithoutDates(std::string bytes) {
    for (size_t at = bytes.find("(D:"); at != std::string::npos; at = bytes.find("(D:", at + 3))
        for (size_t i = at + 3; i < at + 17 && i < bytes.size(); ++i)
            bytes[i] = '0';
    return bytes;
}

struct Outcome {
    int status = 0;
    std::string bytes;
};

Outcome RecoverInto(const std::string& source, const std::string& folder) {
    docmend::Recovery r = RecoverTo(source, folder.c_str());
    Outcome o;
    o.status = r.status;
    if (!r.outputPath.empty()) o.bytes = WithoutDates(testsupport::ReadFile(r.outputPath));
    return o;
}

// Recoveries one after another, each on a thread that ends before the next starts: what a
// recovery leaves behind in the thread is released cleanly when the thread ends (the heap stays
// sound), and the results equal those of the calling thread.
TEST(RecoveryLock, ThreadsThatEndAfterOneRecoveryEach) {
    const std::string source = testsupport::FixturePath("fonts/type1.pdf");
    testsupport::TempDir dir;
    const Outcome alone = RecoverInto(source, dir.File("alone"));
    ASSERT_EQ(alone.status, status::kOk);
    for (int k = 0; k < 8; ++k) {
        Outcome outcome;
        std::thread thread([&] { outcome = RecoverInto(source, dir.File(std::to_string(k))); });
        thread.join();
        EXPECT_EQ(outcome.status, alone.status) << "round " << k;
        EXPECT_TRUE(outcome.bytes == alone.bytes) << "round " << k;
    }
}

// Four threads recover the same files at once, in different orders; each result equals the
// result of the file recovered alone.
TEST(RecoveryLock, FourThreadsGetTheResultsOfOneAtATime) {
    const std::vector<std::string> sources = {
        testsupport::FixturePath("e2e/truncated-70.pdf"),
        testsupport::FixturePath("e2e/xref-junk.pdf"),
        testsupport::FixturePath("fonts/type1.pdf"),
        testsupport::FixturePath("fonts/truetype.pdf"),
        testsupport::FixturePath("fonts/cid.pdf"),
        testsupport::FixturePath("fonts/type3.pdf"),
    };
    testsupport::TempDir dir;
    std::vector<Outcome> alone;
    for (size_t i = 0; i < sources.size(); ++i)
        alone.push_back(RecoverInto(sources[i], dir.File("alone" + std::to_string(i))));

    constexpr int kThreads = 4;
    constexpr int kRounds = 2;
    std::vector<std::vector<Outcome>> results(kThreads,
                                              std::vector<Outcome>(sources.size() * kRounds));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < sources.size() * kRounds; ++k) {
                size_t i = (k + static_cast<size_t>(t)) % sources.size();
                results[t][k] = RecoverInto(
                    sources[i], dir.File("t" + std::to_string(t) + "-" + std::to_string(k)));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (size_t k = 0; k < sources.size() * kRounds; ++k) {
            size_t i = (k + static_cast<size_t>(t)) % sources.size();
            SCOPED_TRACE(sources[i] + " thread " + std::to_string(t));
            EXPECT_EQ(results[t][k].status, alone[i].status);
            EXPECT_TRUE(results[t][k].bytes == alone[i].bytes);
        }
    }
}

} // namespace
