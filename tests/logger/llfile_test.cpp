/*
 * Exercises LLFile on small files in a temporary folder and on sparse files around 4 GiB. Failures
 * are checked twice where it matters: by the code of the CLLFileError thrown, and by the lines
 * added to the temporary log after a mark taken just before the call. The reading calls differ in
 * how they treat short, oversized or closed input, and the tests fix those differences.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Common/logger/errors.h"
#include "Common/logger/llfile.h"
#include "log_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"

using logtest::LogTest;
using testsupport::WriteFile;

namespace {

// Gives the code of the CLLFileError that the call throws, or 0 when it throws nothing. Exceptions
// of other types pass through and fail the test.
template <typename F> int ErrorOf(F&& f) {
    try {
        f();
    } catch (const CLLFileError& e) {
        return e.Code();
    }
    return 0;
}

} // namespace

TEST_F(LogTest, LLFileMissingFileRaises2) {
    std::string path = dir.File("missing.pdf");
    size_t mark = TempLogSize();
    EXPECT_EQ(ErrorOf([&] { LLFile file(path.c_str()); }), 2);
    std::string text = TempLog(mark);
    EXPECT_NE(text.find("| LLFile: File to open: [" + path + "] \n"), std::string::npos);
    EXPECT_EQ(text.find("File opened."), std::string::npos);

    mark = TempLogSize();
    // A null name gives the same code as a missing file, but also logs an invalid-string error and
    // shows the name as [null].
    EXPECT_EQ(ErrorOf([] { LLFile file(nullptr); }), 2);
    text = TempLog(mark);
    EXPECT_NE(text.find(" ERROR "), std::string::npos);
    EXPECT_NE(text.find("| A.F. String invalid [name] File [Common/logger/logger] Line  [1069] \n"),
              std::string::npos);
    EXPECT_NE(text.find("| LLFile: File to open: [null] \n"), std::string::npos);
    EXPECT_EQ(ErrorOf([&] { LLFile file(dir.Path().c_str()); }), 2); // a folder
}

TEST_F(LogTest, LLFileReadsWholeAndShort) {
    std::string path = dir.File("ten.bin");
    WriteFile(path, "0123456789");
    LLFile file(path.c_str());
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 10u);
    // The argument is the size of the result, not of the file: 11 for 10 bytes leaves a zero at
    // the end, which terminates the text.
    std::vector<char> all = file.ReadAll(11);
    EXPECT_EQ(std::string(all.data(), 10), "0123456789");
    EXPECT_EQ(all[10], '\0');
    // Only 4 bytes remain from offset 6, so the other 4 of the 8 asked for come back as zeros.
    std::vector<char> tail = file.ReadAt(6, 8);
    EXPECT_EQ(std::string(tail.data(), tail.size()), std::string("6789\0\0\0\0", 8));
    std::vector<char> mid = file.ReadAt64(2, 3);
    EXPECT_EQ(std::string(mid.data(), mid.size()), "234");
    char buffer[4] = {0, 0, 0, 0};
    EXPECT_TRUE(file.ReadInto(8, 2, buffer));
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_TRUE(file.ReadInto64(0, 4, buffer));
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // An impossible size raises code 7 from ReadAll, while ReadAt64 answers it with an empty
    // result.
    EXPECT_EQ(ErrorOf([&] { file.ReadAll(SIZE_MAX); }), 7);
    EXPECT_TRUE(file.ReadAt64(0, SIZE_MAX).empty());
}

TEST_F(LogTest, LLFileReadItemsCountsWholeItems) {
    std::string path = dir.File("items.bin");
    WriteFile(path, "0123456789");
    LLFile file(path.c_str());
    char buffer[16];
    // Only whole items count: 10 bytes hold two items of 4, and the 2 bytes left at offset 8 hold
    // none. A zero size or a start past the end gives 0, and so does SIZE_MAX times 2, whose
    // product does not fit in size_t.
    struct Case {
        uint64_t position;
        size_t size;
        size_t count;
        size_t expected;
    } cases[] = {{0, 4, 3, 2}, {0, 5, 2, 2},  {8, 4, 1, 0},       {0, 1, 10, 10},
                 {0, 0, 3, 0}, {20, 1, 4, 0}, {0, SIZE_MAX, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(file.ReadItems(c.position, c.size, c.count, buffer), c.expected)
            << c.position << " " << c.size << " " << c.count;
    EXPECT_EQ(file.ReadItems(0, 1, 1, nullptr), 0u);
    file.Close();
    // Unlike the reads that raise code 6 on a closed file, ReadItems reports 0 items.
    EXPECT_EQ(file.ReadItems(0, 1, 4, buffer), 0u);
}

TEST_F(LogTest, LLFileOperationsAfterCloseRaise6) {
    std::string path = dir.File("closed.bin");
    WriteFile(path, "abc");
    LLFile file(path.c_str());
    size_t mark = TempLogSize();
    file.Close();
    EXPECT_NE(TempLog(mark).find("| LLFile: closing file  [" + path + "] \n"), std::string::npos);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Name().empty());
    // Name and Size still answer after Close, with empty values; the seeks and reads below raise
    // code 6.
    EXPECT_EQ(file.Size(), 0u);
    char buffer[4];
    mark = TempLogSize();
    EXPECT_EQ(ErrorOf([&] { file.ReadAll(2); }), 6);
    EXPECT_EQ(ErrorOf([&] { file.Seek(0); }), 6);
    EXPECT_EQ(ErrorOf([&] { file.Seek64(0); }), 6);
    EXPECT_EQ(ErrorOf([&] { file.ReadAt(0, 1); }), 6);
    EXPECT_EQ(ErrorOf([&] { file.ReadInto(0, 1, buffer); }), 6);
    EXPECT_EQ(ErrorOf([&] { file.ReadAt64(0, 1); }), 6);
    std::string text = TempLog(mark);
    EXPECT_NE(text.find(" ERROR  | File not opened \n"), std::string::npos);
    EXPECT_NE(text.find(" ERROR  | LLFile: cannot do Seek because file is not opened \n"),
              std::string::npos);
}

#if !defined(_WIN32)
// A sparse file of the given size (POSIX file systems allocate nothing for the hole).
static bool MakeSparse(const std::string& path, uint64_t size) {
    // Writing one byte at size - 1 makes the file exactly that long, so size must be at least 1.
    // The result is false when any step fails, and the test is then skipped.
    auto file = platform::OpenFile(path, platform::OpenMode::kTruncate);
    return file && file->Seek(size - 1) == static_cast<int64_t>(size - 1) && file->Write("x", 1);
}
#endif

TEST_F(LogTest, LLFile32BitFormsRefuseFilesOf4GiB) {
#if defined(_WIN32)
    GTEST_SKIP() << "a 4 GiB file is not sparse on Windows";
#else
    // The largest size that fits in 32 bits is 4 GiB - 1, or 4294967295, so the two files lie on
    // either side of the limit.
    const uint64_t k4GiB = uint64_t(1) << 32;
    std::string below = dir.File("below.bin");
    std::string at = dir.File("at.bin");
    if (!MakeSparse(below, k4GiB - 1) || !MakeSparse(at, k4GiB))
        GTEST_SKIP() << "no sparse files here";
    LLFile small(below.c_str());
    EXPECT_EQ(small.Size(), k4GiB - 1);
    LLFile big(at.c_str());
    EXPECT_EQ(big.Size64(), k4GiB);
    size_t mark = TempLogSize();
    EXPECT_EQ(ErrorOf([&] { big.Size(); }), 5);
    // Offset 0 is refused too: the size of the file decides, not the position asked for.
    EXPECT_EQ(ErrorOf([&] { big.Seek(0); }), 5);
    EXPECT_EQ(ErrorOf([&] { big.ReadAt(0, 1); }), 5);
    char c = 0;
    EXPECT_EQ(ErrorOf([&] { big.ReadInto(0, 1, &c); }), 5);
    EXPECT_NE(TempLog(mark).find("| LLFile: error: 32 bit function used to access >2GB file \n"),
              std::string::npos);
    // Starts at the last byte, the written 'x', and asks for one more than there is, so the second
    // byte is zero.
    std::vector<char> last = big.ReadAt64(k4GiB - 1, 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0], 'x');
    EXPECT_EQ(last[1], '\0');
    // Two items fill the two-byte vector exactly: the last byte of the hole and the 'x'.
    EXPECT_EQ(big.ReadItems(k4GiB - 2, 1, 2, last.data()), 2u);
#endif
}
