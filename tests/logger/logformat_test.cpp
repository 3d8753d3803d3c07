/*
 * Holds logformat::Format to the C library's behaviour. Where it takes a format, its text and its
 * length must equal those of vsnprintf; where it does not, it must return -1. Quick calls the
 * function under test and Printf the reference, and SAME gives both the same arguments. The second
 * test pins down which conversions and lengths are turned down.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Common/logger/logformat.h"

namespace {

struct CResult {
    int n;
    std::string text;
};

CResult Quick(size_t capacity, const char* format, ...) {
    // The '#' filler exposes a missing terminating zero: the text would run on through the filler
    // and differ from the reference.
    std::string buffer(capacity, '#');
    va_list args;
    va_start(args, format);
    const int n = logformat::Format(&buffer[0], capacity, format, args);
    va_end(args);
    // After a negative result the buffer is not read, so the text stays empty.
    return {n, n < 0 ? std::string() : std::string(buffer.c_str())};
}

std::string Printf(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Each line as the log's callers write it, checked against vsnprintf.
#define SAME(...)                                                                                  \
    do {                                                                                           \
        const CResult r = Quick(512, __VA_ARGS__);                                                 \
        EXPECT_EQ(r.text, Printf(__VA_ARGS__)) << #__VA_ARGS__;                                    \
        EXPECT_EQ(r.n, static_cast<int>(r.text.size())) << #__VA_ARGS__;                           \
    } while (0)

TEST(LogFormat, WritesWhatVsnprintfWrites) {
    const unsigned kUnsigned[] = {0u, 1u, 9u, 10u, 0x7fu, 0xabcdefu, 0x80000000u, UINT_MAX};
    const int kInt[] = {0, 1, -1, 7, -7, 12345678, -12345678, 123456789, INT_MAX, INT_MIN};
    for (unsigned u : kUnsigned) {
        SAME("Found object Type=%u, ID=%08d, Gen=0x%08x, Offs=0x%08x", u, static_cast<int>(u), u,
             u);
        SAME("%X|%x|%8X|%-8x|%08X|%1u|%-12u|", u, u, u, u, u, u, u);
    }
    for (int i : kInt) {
        SAME("CPDFFile destructor %d object", i);
        // For -7 the zeros go between sign and digits and count towards the width: [-0000007][
        // -7][-7      ][-7].
        SAME("[%08d][%8d][%-8d][%i][%012d][%2d]", i, i, i, i, i, i);
        SAME("%ld %lu %lx", static_cast<long>(i), static_cast<unsigned long>(i),
             static_cast<unsigned long>(i));
    }
    const long long kLong[] = {0, -1, LLONG_MAX, LLONG_MIN, 5000000000LL};
    for (long long v : kLong) {
        SAME("%lld %llu %llx %20lld|%-20lld|%020lld", v, static_cast<unsigned long long>(v),
             static_cast<unsigned long long>(v), v, v, v);
        SAME("%zu", static_cast<size_t>(v));
    }
    // A precision cuts the text before the width pads it: %8.2s of "xyz" is six spaces and "xy".
    SAME("%s [%s] %5s|%-5s|%.3s|%.20s|%8.2s|%-8.2s|", "a", "", "abc", "abc", "abcdef", "short",
         "xyz", "xyz");
    SAME("\nCreating page #%u/%u", 1u, 17440u);
    SAME("100%% of %c%c%3c|%-3c|", 'a', '\x01', 'z', 'y');
    SAME("no conversion");
    EXPECT_EQ(Quick(1, "").n, 0);
}

TEST(LogFormat, LeavesTheRestToVsnprintf) {
    // Other conversions, flags and sizes, a '*', a null text, a stray '%' at the end, a text
    // longer than the buffer.
    const struct {
        const char* format;
    } kOthers[] = {{"%f"},   {"%e"},  {"%g"},   {"%p"},  {"%+d"}, {"% d"},  {"%#x"},
                   {"%.3d"}, {"%hd"}, {"%hhu"}, {"%lc"}, {"%*d"}, {"%05s"}, {"%"}};
    for (const auto& c : kOthers)
        EXPECT_EQ(Quick(64, c.format, 1, 2).n, -1) << c.format;
    EXPECT_EQ(Quick(64, "%s", static_cast<const char*>(nullptr)).n, -1);
    // The capacity includes the terminating zero, so 8 bytes take seven characters. "1234"
    // followed by 5678 makes eight and is refused, not cut.
    EXPECT_EQ(Quick(8, "%s", "1234567").n, 7);
    EXPECT_EQ(Quick(8, "%s", "12345678").n, -1);
    EXPECT_EQ(Quick(8, "1234%d", 5678).n, -1);
    EXPECT_EQ(Quick(8, "%8d", 1).n, -1);
}

} // namespace
