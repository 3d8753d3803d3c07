// Compiles the first part of the input as a pattern and matches it against the rest in all
// three forms, the bounded ones over a buffer of exactly the subject's size.
//   input: flags byte, pattern bytes, 0x00, subject bytes
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool caseInsensitive = (data[0] & 1) != 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t restSize = size - 1;
    const void* split = std::memchr(rest, 0, restSize);
    size_t patternSize =
        split ? static_cast<size_t>(static_cast<const char*>(split) - rest) : restSize;
    std::string pattern(rest, patternSize);
    size_t subjectStart = split ? patternSize + 1 : restSize;
    size_t subjectSize = restSize - subjectStart;

    // The bounded forms get no terminating zero, so a read past the end is caught.
    std::unique_ptr<char[]> bounded(new char[subjectSize ? subjectSize : 1]);
    std::memcpy(bounded.get(), rest + subjectStart, subjectSize);
    std::string terminated(rest + subjectStart, subjectSize);

    CRegPattern p(pattern.c_str(), caseInsensitive);
    if (!p.IsCompiled()) {
        if (p.Match(terminated.c_str())) __builtin_trap();
        return 0;
    }
    CRegPattern copy(p);
    bool whole = p.Match(terminated.c_str());
    bool limited = copy.Match(bounded.get(), subjectSize);
    // Both forms see the same subject (unless a zero byte inside it makes their step budgets
    // differ).
    bool plain = std::memchr(bounded.get(), 0, subjectSize) == nullptr;
    if (plain && whole != limited) __builtin_trap();
    if (plain && whole &&
        (p.GroupOffset(0) != copy.GroupOffset(0) || p.GetGroupLength(0) != copy.GetGroupLength(0)))
        __builtin_trap();
    for (int slot = 0; slot < 10; ++slot) {
        long offset = copy.GroupOffset(slot);
        int length = copy.GetGroupLength(slot);
        if (length < 0 || (offset >= 0 && static_cast<size_t>(offset) + length > subjectSize))
            __builtin_trap();
        (void)copy.GetGroup(slot);
    }
    if (copy.MatchHere(bounded.get(), subjectSize) && copy.GroupOffset(0) != 0) __builtin_trap();
    (void)p.FirstByte();
    return 0;
}
