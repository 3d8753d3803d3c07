/*
 * Checks how key and value words change the process-wide settings and what the getters return by
 * default. Each table row applies one pair and then reads all six settings, so a key that touched
 * a setting not its own would show as well. SettingsReset restores the defaults between rows and
 * after the test, since the settings outlive it.
 */
#include "Common/logger/settings.h"

#include <gtest/gtest.h>

namespace {

struct SettingsReset {
    ~SettingsReset() {
        // A budget or thread count of 0 means "not set": DecodeBudget then works out its default
        // from the source size.
        settings::SetFullFidelity(false);
        settings::SetDecodeBudget(0);
        settings::SetThreads(0);
        settings::SetDecodeAhead(true);
        settings::SetWriteAhead(true);
        settings::SetMapSource(true);
    }
};

TEST(Settings, WordsFromTheSettingsFile) {
    SettingsReset reset;
    const struct {
        const char* key;
        const char* value;
        bool fidelity;
        uint64_t budget;
        unsigned threads;
        // These initial values let a row stop after the thread count unless it concerns one of the
        // three switches.
        bool ahead = true; // on by default
        bool writeAhead = true;
        bool mapSource = true;
    } cases[] = {
        {"FullFidelity", "yes", true, 768u << 20, 0},
        {"FullFidelity", " On\r", true, 768u << 20, 0},
        {"FullFidelity", "maybe", false, 768u << 20, 0}, // unknown words leave the default
        {"DecodeBudgetMiB", "64", false, 64u << 20, 0},
        {"DecodeBudgetMiB", "-1", false, 768u << 20, 0},
        {"Threads", "3", false, 768u << 20, 3},
        {"Threads", "99999", false, 768u << 20, 0},
        {"DecodeAhead", "1", false, 768u << 20, 0, true},
        {"DecodeAhead", "on", false, 768u << 20, 0, true},
        {"DecodeAhead", "0", false, 768u << 20, 0, false},
        {"DecodeAhead", "off", false, 768u << 20, 0, false},
        {"DecodeAhead", "2", false, 768u << 20, 0, true}, // unknown words leave the default
        {"WriteAhead", "no", false, 768u << 20, 0, true, false},
        {"WriteAhead", "0", false, 768u << 20, 0, true, false},
        {"WriteAhead", "1", false, 768u << 20, 0, true, true},
        {"WriteAhead", "2", false, 768u << 20, 0, true, true}, // unknown words leave the default
        {"MapSource", "off", false, 768u << 20, 0, true, true, false},
        {"MapSource", "0", false, 768u << 20, 0, true, true, false},
        {"MapSource", "yes", false, 768u << 20, 0, true, true, true},
        {"MapSource", "7", false, 768u << 20, 0, true, true, true}, // unknown: the default
        {"Unknown", "1", false, 768u << 20, 0},
    };
    for (const auto& c : cases) {
        SettingsReset each;
        // Out-of-range numbers are ignored, not clamped: "-1" MiB keeps the default budget and
        // "99999" threads reads back as 0. Case, blanks and a trailing '\r' do not matter, so "
        // On\r" counts as on.
        settings::Apply(c.key, c.value);
        EXPECT_EQ(settings::FullFidelity(), c.fidelity) << c.key << "=" << c.value;
        EXPECT_EQ(settings::DecodeBudget(1000), c.budget) << c.key << "=" << c.value;
        EXPECT_EQ(settings::Threads(), c.threads) << c.key << "=" << c.value;
        EXPECT_EQ(settings::DecodeAhead(), c.ahead) << c.key << "=" << c.value;
        EXPECT_EQ(settings::WriteAhead(), c.writeAhead) << c.key << "=" << c.value;
        EXPECT_EQ(settings::MapSource(), c.mapSource) << c.key << "=" << c.value;
    }
}

TEST(Settings, DefaultBudgetGrowsWithTheSource) {
    EXPECT_EQ(settings::DecodeBudget(0), uint64_t{768} << 20);
    // Eight times the source size, with 768 MiB as the floor. For the largest size the product
    // would wrap around, so the result must stay at UINT64_MAX.
    EXPECT_EQ(settings::DecodeBudget(uint64_t{1} << 30), uint64_t{8} << 30);
    EXPECT_EQ(settings::DecodeBudget(UINT64_MAX), UINT64_MAX);
}

} // namespace
