// The stream decoders against data written by independent encoders (Ghostscript, python, zlib)
// and against damaged input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "syntax/decodeahead.h"
#include "syntax/filters.h"

using testsupport::FixturePath;
using testsupport::ReadFile;

namespace {

std::string Str(const std::vector<char>& v) {
    return std::string(v.begin(), v.end());
}

std::string Fixture(const std::string& name) {
    return ReadFile(FixturePath("filters/" + name));
}

std::unique_ptr<PDFFilter::Base> Make(const std::string& kind) {
    if (kind == "hex") return std::make_unique<PDFFilter::ASCIIHex>();
    if (kind == "a85") return std::make_unique<PDFFilter::ASCII85>();
    if (kind == "lzw") return std::make_unique<PDFFilter::LZW>();
    if (kind == "flate") return std::make_unique<PDFFilter::Flate>();
    return std::make_unique<PDFFilter::Transparent>();
}

bool Decode(const std::string& kind, const std::string& in, std::string* out) {
    std::vector<char> buffer;
    const bool clean = Make(kind)->Decode(in.data(), in.size(), &buffer);
    *out = Str(buffer);
    return clean;
}

std::string Zlib(const std::string& data, int level = 6) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef*>(&out[0]), &size,
                              reinterpret_cast<const Bytef*>(data.data()),
                              static_cast<uLong>(data.size()), level));
    out.resize(size);
    return out;
}

std::string RawDeflate(const std::string& data) {
    z_stream zs{};
    EXPECT_EQ(Z_OK, deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&zs, Z_FINISH));
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// LZW codes, most significant bit first, with the widths a PDF decoder expects when every
// code after the first defines a table entry (early change).
std::string LzwCodes(const std::vector<int>& codes) {
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    int width = 9;
    int next = 258;
    bool havePrevious = false;
    for (int code : codes) {
        acc = (acc << width) | static_cast<uint32_t>(code);
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<char>((acc >> (bits - 8)) & 0xff));
            bits -= 8;
        }
        if (code == 256) {
            width = 9;
            next = 258;
            havePrevious = false;
            continue;
        }
        if (havePrevious && next < 4096) ++next;
        havePrevious = true;
        if (next + 1 == (1 << width) && width < 12) ++width;
    }
    if (bits > 0) out.push_back(static_cast<char>((acc << (8 - bits)) & 0xff));
    return out;
}

// ---------------------------------------------------------------------------------------------

struct FixtureCase {
    const char* encoded;
    const char* kind;
    const char* decoded;
};
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.encoded;
}

class IndependentEncoder : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(IndependentEncoder, DecodesExactly) {
    const FixtureCase& c = GetParam();
    std::string out;
    EXPECT_TRUE(Decode(c.kind, Fixture(c.encoded), &out));
    EXPECT_EQ(Fixture(c.decoded), out);
}

// Cut anywhere, the data decodes without fault to (nearly) a prefix of the whole: only the last
// group of a base-85 or hexadecimal cut can differ.
TEST_P(IndependentEncoder, TruncatedGivesPrefix) {
    const FixtureCase& c = GetParam();
    const std::string encoded = Fixture(c.encoded);
    const std::string decoded = Fixture(c.decoded);
    for (size_t cut : {size_t(0), size_t(1), size_t(7), encoded.size() / 3, encoded.size() / 2,
                       encoded.size() - 3}) {
        std::string out;
        Decode(c.kind, encoded.substr(0, cut), &out);
        ASSERT_LE(out.size(), decoded.size()) << cut;
        const size_t sure = out.size() > 4 ? out.size() - 4 : 0;
        EXPECT_EQ(decoded.substr(0, sure), out.substr(0, sure)) << cut;
        if (cut > encoded.size() / 2) {
            EXPECT_GT(out.size(), decoded.size() / 4) << cut;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Filters, IndependentEncoder,
    ::testing::Values(FixtureCase{"plain.lzw", "lzw", "plain.bin"},
                      FixtureCase{"random.lzw", "lzw", "random.bin"}, // table resets
                      FixtureCase{"random.a85", "a85", "random.bin"},
                      FixtureCase{"random.a85py", "a85", "random.bin"}, // "<~" ... "~>", z
                      FixtureCase{"random.hex", "hex", "random.bin"},
                      FixtureCase{"random.hexpy", "hex", "random.bin"}));

TEST(Filters, CorruptInputNeverFaults) {
    // Flipped bytes in every kind of data: the decoders end early or decode garbage, nothing
    // else. (ASan and UBSan catch any access out of bounds.)
    const char* files[] = {"plain.lzw", "random.lzw", "random.a85", "random.hex"};
    const char* kinds[] = {"lzw", "lzw", "a85", "hex"};
    for (int f = 0; f < 4; ++f) {
        std::string data = Fixture(files[f]);
        uint32_t seed = 7;
        for (int round = 0; round < 50; ++round) {
            std::string bad = data;
            for (int k = 0; k < 4; ++k) {
                seed = seed * 1103515245u + 12345u;
                bad[(seed >> 8) % bad.size()] ^= static_cast<char>(1 + (seed >> 24) % 255);
            }
            std::string out;
            Decode(kinds[f], bad, &out);
            EXPECT_LE(out.size(), size_t(4) << 20);
        }
    }
    const std::string flate = Zlib(Fixture("plain.bin"));
    for (size_t at = 2; at < flate.size(); at += flate.size() / 16) {
        std::string bad = flate;
        bad[at] ^= 0x5a;
        std::string out;
        Decode("flate", bad, &out);
    }
}

// ---------------------------------------------------------------------------------------------

struct VectorCase {
    const char* kind;
    std::string in;
    std::string out;
    bool clean;
};
void PrintTo(const VectorCase& c, std::ostream* os) {
    *os << c.kind << " " << ::testing::PrintToString(c.in);
}

class KnownVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(KnownVectors, Decode) {
    const VectorCase& c = GetParam();
    std::string out;
    EXPECT_EQ(c.clean, Decode(c.kind, c.in, &out)) << c.in;
    EXPECT_EQ(c.out, out) << c.in;
}

INSTANTIATE_TEST_SUITE_P(
    ASCIIHex, KnownVectors,
    ::testing::Values(VectorCase{"hex", "48 65\n6C\t6c\r\n6F>", "Hello", true},
                      VectorCase{"hex", "414>", "A@", true}, // odd final digit: followed by 0
                      VectorCase{"hex", "41>4243", "A", true}, VectorCase{"hex", "4>", "@", true},
                      VectorCase{"hex", "41", "A", true}, // no end marker
                      VectorCase{"hex",
                                 std::string("41\0"
                                             "42",
                                             5),
                                 "A", true},
                      VectorCase{"hex", "4G41>", "@A", false}, // a non-digit counts as 0
                      VectorCase{"hex", "", "", true}));

INSTANTIATE_TEST_SUITE_P(
    ASCII85, KnownVectors,
    ::testing::Values(VectorCase{"a85", "87cURD]j7BEbo7~>", "Hello world", true},
                      VectorCase{"a85", "<~87cUR D]j7B\r\nEbo7~>", "Hello world", true},
                      VectorCase{"a85", "s8W-!~>", "\xff\xff\xff\xff", true},
                      VectorCase{"a85", "@:E^~>", "abc", true},
                      VectorCase{"a85", "zzz@:B~>", std::string(12, '\0') + "ab", true},
                      VectorCase{"a85", "zzzzzzzzzz", std::string(40, '\0'), true},
                      VectorCase{"a85", "@:E^", "abc", true},            // no end marker
                      VectorCase{"a85", "87cUR!~>", "Hell", false},      // one lone character
                      VectorCase{"a85", "87cURs8W-\"~>", "Hell", false}, // group above 2^32-1
                      VectorCase{"a85", "87cURD]z", "Hell", false},      // z inside a group
                      VectorCase{"a85",
                                 "87cUR\x7f"
                                 "D]j7B~>",
                                 "Hell", false},
                      VectorCase{"a85", "", "", true}));

INSTANTIATE_TEST_SUITE_P(
    LZW, KnownVectors,
    ::testing::Values(VectorCase{"lzw", LzwCodes({256, 'A', 'B', 258, 257}), "ABAB", true},
                      VectorCase{"lzw", LzwCodes({256, 'A', 258, 257}), "AAA", true},
                      // Without a leading clear code the first code is an ordinary one.
                      VectorCase{"lzw", LzwCodes({'A', 'B', 257}), "AB", true},
                      VectorCase{"lzw", LzwCodes({256, 'A', 256, 'B', 257}), "AB", true},
                      // A code that would need a previous string where there is none.
                      VectorCase{"lzw", LzwCodes({256, 258, 'A', 257}), "", false},
                      VectorCase{"lzw", LzwCodes({256, 'A', 256, 258, 257}), "A", false},
                      // A code beyond the next free one.
                      VectorCase{"lzw", LzwCodes({256, 'A', 300, 257}), "A", false},
                      VectorCase{"lzw", LzwCodes({256, 'A', 'B'}), "AB", false}, // no EOD
                      VectorCase{"lzw", "", "", false}));

INSTANTIATE_TEST_SUITE_P(Transparent, KnownVectors,
                         ::testing::Values(VectorCase{"copy", std::string("\xff\xd8\0x", 4),
                                                      std::string("\xff\xd8\0x", 4), true}));

// ---------------------------------------------------------------------------------------------

TEST(Flate, AgainstZlib) {
    const std::string plain = Fixture("plain.bin");
    const std::string random = Fixture("random.bin");
    struct Case {
        std::string encoded;
        std::string decoded;
        bool clean;
    } cases[] = {
        {Zlib(plain, 9), plain, true},
        {Zlib(random, 1), random, true},
        {Zlib(plain).substr(1), plain, true},    // the header's first byte lost
        {RawDeflate(plain), plain, true},        // no zlib header at all
        {"\r\n\n" + Zlib(random), random, true}, // line ends left in front of the header
        {Zlib(""), "", true},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(c.clean, Decode("flate", c.encoded, &out));
        EXPECT_EQ(c.decoded, out);
    }
}

// The inflate states are kept from one stream to the next and shared by the threads: what a
// stream leaves behind (cut off in the middle, damaged, raw deflate, a different checksum)
// never reaches the next one, on any thread.
TEST(Flate, EachStreamStartsAfresh) {
    const std::string plain = Fixture("plain.bin");
    const std::string random = Fixture("random.bin");
    const std::string packed = Zlib(plain, 9);
    std::string damaged = Zlib(random, 6);
    damaged[damaged.size() / 2] ^= 0x55;
    const auto run = [&](int rounds, int* failures) {
        for (int i = 0; i < rounds; ++i) {
            std::string out;
            const bool cut = Decode("flate", packed.substr(0, packed.size() / 2), &out);
            *failures += cut || out.empty() || plain.compare(0, out.size(), out) != 0;
            Decode("flate", damaged, &out);
            *failures += !Decode("flate", RawDeflate(random), &out) || out != random;
            *failures += !Decode("flate", packed, &out) || out != plain;
            *failures +=
                !PDFFilter::InflatesTo(packed.data(), packed.size(), plain.data(), plain.size());
            *failures +=
                PDFFilter::InflatesTo(packed.data(), packed.size(), random.data(), random.size());
        }
    };
    int alone = 0;
    run(3, &alone);
    EXPECT_EQ(0, alone);
    std::vector<int> failures(6, 0);
    std::vector<std::thread> threads;
    for (int& count : failures)
        threads.emplace_back(run, 20, &count);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(6, 0), failures);
}

// Decoded data is held for the whole recovery: a stream holds little more room than its data,
// however small it is or however much it grew.
TEST(Flate, OutputHoldsLittleMoreThanItsData) {
    const std::string plain = Fixture("plain.bin");
    std::string large;
    for (int i = 0; i < 64; ++i)
        large += plain;
    for (const std::string& data : {std::string("q Q"), plain.substr(0, 1000), plain, large}) {
        const std::string packed = Zlib(data, 9);
        PDFFilter::Flate flate;
        std::vector<char> out;
        ASSERT_TRUE(flate.Decode(packed.data(), packed.size(), &out));
        EXPECT_EQ(data, Str(out));
        EXPECT_LE(out.capacity(), data.size() + data.size() / 8) << data.size();
    }
}

// The output is made in pieces and joined: every length around the pieces' seams decodes
// exactly, into a result of exactly its size.
TEST(Flate, OutputAcrossPieceSeams) {
    std::string bytes(size_t(5) << 16, '\0');
    uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>((state >> 16) % 7 == 0 ? state >> 24 : 'a' + (state >> 20) % 4);
    }
    const size_t k = size_t(64) << 10;
    for (size_t length : {k - 1, k, k + 1, 2 * k, 4 * k + 7, 5 * k}) {
        const std::string data = bytes.substr(0, length);
        const std::string packed = Zlib(data, 6);
        PDFFilter::Flate flate;
        std::vector<char> out;
        ASSERT_TRUE(flate.Decode(packed.data(), packed.size(), &out)) << length;
        EXPECT_EQ(data, Str(out)) << length;
        EXPECT_EQ(out.size(), out.capacity()) << length;
    }
}

TEST(Flate, DamagedGivesDataBeforeTheDamage) {
    // Stored blocks keep input and output positions proportional, so a cut half-way through
    // the compressed data gives about the first half.
    const std::string random = Fixture("random.bin") + Fixture("random.bin");
    const std::string encoded = Zlib(random, 0);
    for (size_t cut : {encoded.size() / 2, encoded.size() - 5}) {
        std::string out;
        EXPECT_FALSE(Decode("flate", encoded.substr(0, cut), &out));
        EXPECT_GT(out.size(), cut / 2);
        EXPECT_EQ(random.substr(0, out.size()), out);
    }
    std::string corrupt = encoded;
    corrupt[encoded.size() / 2] ^= 0x55; // inside a stored block: only the checksum fails
    std::string out;
    EXPECT_FALSE(Decode("flate", corrupt, &out));
    EXPECT_EQ(random.size(), out.size());
    std::string garbage(100, '\x33');
    EXPECT_FALSE(Decode("flate", garbage, &out));
}

// The decoders check zlib streams with their own checksum: it agrees with zlib's at every
// length around its 16-byte pieces and its reduction runs, from any start and alignment.
TEST(Flate, Adler32AgainstZlib) {
    const std::string random = Fixture("random.bin");
    std::string bytes;
    while (bytes.size() < 70000)
        bytes += random + std::string(3000, '\xff'); // runs of 255 stress the sums
    for (size_t length : {0, 1, 15, 16, 17, 255, 5535, 5536, 5552, 5553, 11104, 11105, 69990}) {
        for (size_t offset : {0, 1, 7}) {
            for (uint32_t start : {1u, 0xfff0fff0u, 0x12345678u}) {
                const char* data = bytes.data() + offset;
                const uLong expected =
                    adler32(start, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(length));
                EXPECT_EQ(expected, PDFFilter::Adler32(start, data, length))
                    << length << " " << offset << " " << start;
            }
        }
    }
}

// A zlib stream whose data is whole but whose trailer is not its checksum is damaged, for the
// decoder (which keeps the data) and for the checks of stored bytes; an intact one is not.
TEST(Flate, WrongTrailerIsDamage) {
    const std::string plain = Fixture("plain.bin") + Fixture("random.bin");
    const std::string good = Zlib(plain, 6);
    for (size_t flip : {size_t(1), size_t(2), size_t(4)}) {
        std::string bad = good;
        bad[bad.size() - flip] ^= 0x01;
        for (const std::string* packed : {&good, static_cast<const std::string*>(&bad)}) {
            const bool intact = packed == &good;
            PDFFilter::Flate flate;
            std::vector<char> out;
            EXPECT_EQ(intact, flate.Decode(packed->data(), packed->size(), &out)) << flip;
            EXPECT_EQ(plain, Str(out));
            EXPECT_EQ(intact ? good.size() : 0u, flate.WholeStreamLength());
            size_t used = 0;
            EXPECT_EQ(intact, PDFFilter::InflatesTo(packed->data(), packed->size(), plain.data(),
                                                    plain.size(), &used));
            EXPECT_EQ(intact, PDFParser::InflatesToEnd(packed->data(), packed->size()));
        }
    }
}

TEST(Flate, OutputLimitStopsABomb) {
    const std::string bomb = Zlib(std::string(size_t(8) << 20, '\0'), 9); // 8 MiB in ~8 KiB
    PDFFilter::Flate flate;
    flate.SetOutputLimit(size_t(1) << 20);
    std::vector<char> out;
    EXPECT_FALSE(flate.Decode(bomb.data(), bomb.size(), &out));
    EXPECT_EQ(size_t(1) << 20, out.size());

    // A limit that is no multiple of the decoder's work space, and data that fills it exactly.
    std::string plain;
    for (int i = 0; i < 8; ++i)
        plain += Fixture("plain.bin") + Fixture("random.bin");
    const std::string packed = Zlib(plain, 6);
    for (size_t limit : {plain.size() - 1, plain.size(), size_t(100001)}) {
        if (limit > plain.size()) continue;
        PDFFilter::Flate bounded;
        bounded.SetOutputLimit(limit);
        const bool clean = bounded.Decode(packed.data(), packed.size(), &out);
        EXPECT_EQ(limit == plain.size(), clean) << limit;
        EXPECT_EQ(plain.substr(0, limit), Str(out)) << limit;
    }

    PDFFilter::LZW lzw;
    lzw.SetOutputLimit(64 << 10);
    const std::string zeros = Fixture("zeros.lzw");
    EXPECT_FALSE(lzw.Decode(zeros.data(), zeros.size(), &out));
    EXPECT_LE(out.size(), size_t(64) << 10);
    EXPECT_GT(out.size(), size_t(60) << 10);
    PDFFilter::LZW unlimited;
    EXPECT_TRUE(unlimited.Decode(zeros.data(), zeros.size(), &out));
    EXPECT_EQ(std::string(size_t(1) << 20, '\0'), Str(out));

    EXPECT_EQ(PDFFilter::kMinOutputLimit, PDFFilter::OutputLimitFor(1000));
    EXPECT_EQ(size_t(16) * (size_t(100) << 20), PDFFilter::OutputLimitFor(size_t(100) << 20));
}

TEST(Flate, EncodeIsZlibAtLevel9) {
    const std::string plain = Fixture("plain.bin");
    PDFFilter::Flate flate;
    for (const std::string& data : {plain, std::string(), std::string(300000, 'q')}) {
        std::vector<char> encoded;
        ASSERT_TRUE(flate.Encode(data.data(), data.size(), &encoded));
        EXPECT_EQ(Zlib(data, 9), Str(encoded));
        std::string back;
        EXPECT_TRUE(Decode("flate", Str(encoded), &back));
        EXPECT_EQ(data, back);
    }
}

TEST(Filters, EncodeOfDecodeOnlyFilters) {
    std::vector<char> out = {'k', 'e', 'e', 'p'};
    EXPECT_FALSE(PDFFilter::ASCII85().Encode("ab", 2, &out));
    EXPECT_EQ("keep", Str(out)); // untouched
    for (const char* kind : {"hex", "lzw", "copy"}) {
        out = {'x'};
        EXPECT_FALSE(Make(kind)->Encode("ab", 2, &out));
        EXPECT_TRUE(out.empty()) << kind;
    }
}

} // namespace
