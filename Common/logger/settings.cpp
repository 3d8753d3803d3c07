/*
 * Keeps process-wide settings in separate atomics, so threads can read and set them without a
 * lock, though two reads in a row may straddle a change. Text pairs enter through Apply, which
 * normalises the value, parses it and calls the same setters a program can call directly. A value
 * that does not parse leaves the setting as it was.
 */
#include "Common/logger/settings.h"

#include <atomic>
#include <cctype>
#include <cstdlib>

namespace settings {

namespace {

std::atomic<bool> g_fullFidelity{false};
// In bytes; 0 means no explicit budget, so DecodeBudget computes one.
std::atomic<uint64_t> g_decodeBudget{0};
std::atomic<unsigned> g_threads{0};
std::atomic<bool> g_decodeAhead{true};
std::atomic<bool> g_writeAhead{true};
std::atomic<bool> g_mapSource{true};

std::string Lower(const std::string& text) {
    std::string word;
    for (char c : text) {
        // Blanks are dropped inside the word too, so " O n " becomes "on".
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        // The unsigned char cast matters: tolower is undefined for negative char values other than
        // EOF.
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return word;
}

bool ParseFlag(const std::string& word, bool* value) {
    if (word == "1" || word == "yes" || word == "true" || word == "on") {
        *value = true;
        return true;
    }
    if (word == "0" || word == "no" || word == "false" || word == "off") {
        *value = false;
        return true;
    }
    return false;
}

bool ParseNumber(const std::string& word, uint64_t* value) {
    // Eighteen digits stay below 10^18, so the loop cannot overflow 64 bits.
    if (word.empty() || word.size() > 18) return false;
    uint64_t number = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = number;
    return true;
}

} // namespace

// Kept by hand in step with the comparisons in Apply; the null must stay last.
const char* const kKeys[] = {"FullFidelity", "DecodeBudgetMiB", "Threads", "DecodeAhead",
                             "WriteAhead",   "MapSource",       nullptr};

bool FullFidelity() {
    return g_fullFidelity.load();
}

void SetFullFidelity(bool on) {
    g_fullFidelity.store(on);
}

uint64_t DecodeBudget(uint64_t sourceSize) {
    const uint64_t given = g_decodeBudget.load();
    if (given != 0) return given;
    // 768 MiB keeps a whole recovery, image and overheads included, under 1 GiB.
    constexpr uint64_t kFloor = uint64_t{768} << 20;
    // Saturates instead of wrapping. The floor wins up to a 96 MiB source; 100 MiB gives 800 MiB.
    const uint64_t scaled = sourceSize > (UINT64_MAX / 8) ? UINT64_MAX : sourceSize * 8;
    return scaled > kFloor ? scaled : kFloor;
}

void SetDecodeBudget(uint64_t bytes) {
    g_decodeBudget.store(bytes);
}

unsigned Threads() {
    return g_threads.load();
}

void SetThreads(unsigned threads) {
    g_threads.store(threads);
}

bool DecodeAhead() {
    return g_decodeAhead.load();
}

void SetDecodeAhead(bool on) {
    g_decodeAhead.store(on);
}

bool WriteAhead() {
    return g_writeAhead.load();
}

void SetWriteAhead(bool on) {
    g_writeAhead.store(on);
}

bool MapSource() {
    return g_mapSource.load();
}

void SetMapSource(bool on) {
    g_mapSource.store(on);
}

// Keys match exactly, including case; only the value is normalised.
void Apply(const std::string& key, const std::string& value) {
    const std::string word = Lower(value);
    if (key == "FullFidelity") {
        bool on = false;
        if (ParseFlag(word, &on)) SetFullFidelity(on);
    } else if (key == "DecodeBudgetMiB") {
        uint64_t mib = 0;
        // The bound keeps the shift to bytes below 2^60.
        if (ParseNumber(word, &mib) && mib < (uint64_t{1} << 40)) SetDecodeBudget(mib << 20);
    } else if (key == "Threads") {
        uint64_t threads = 0;
        // Checked before narrowing, since 4294967297 would otherwise become 1 where unsigned has
        // 32 bits.
        if (ParseNumber(word, &threads) && threads <= 1024)
            SetThreads(static_cast<unsigned>(threads));
    } else if (key == "DecodeAhead") {
        bool on = false;
        if (ParseFlag(word, &on)) SetDecodeAhead(on);
    } else if (key == "WriteAhead") {
        bool on = true;
        if (ParseFlag(word, &on)) SetWriteAhead(on);
    } else if (key == "MapSource") {
        bool on = true;
        if (ParseFlag(word, &on)) SetMapSource(on);
    }
}

} // namespace settings
