/*
 * Checks the two compression classes through their public calls. A parameter table drives SetMode
 * and GetMode on fresh objects, and NoCompression is checked as a copy that runs only when lengths
 * match. GZIP_Compression is checked for its output margin, for round trips of random and
 * repetitive data, and for a zero result on each kind of failure. Each test builds its own
 * objects, so no state passes between tests.
 */
#include "net/transport/Compression.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace nVorn;

namespace
{

struct ModeRow : testsupport::Row
{
    // A factory rather than an object, so every run of a row starts from a freshly built
    // compressor in its start mode.
    std::function<std::unique_ptr<Compression>()> make;
    int startMode;
    int mode;
    bool accepted;
};

class CompressionModeTest : public ::testing::TestWithParam<ModeRow>
{
};

TEST_P(CompressionModeTest, SetModeAcceptsOnlyListedModes)
{
    const auto& row = GetParam();
    auto c = row.make();
    EXPECT_EQ(c->GetMode(), row.startMode);
    EXPECT_EQ(c->SetMode(row.mode), row.accepted);
    // A refused mode must leave the old one in place: the gzip row asking for 7 keeps reading 2.
    EXPECT_EQ(c->GetMode(), row.accepted ? row.mode : row.startMode);
}

// NoCompression starts at 1, takes 0 and refuses 2; GZIP_Compression starts at 2, takes 1, takes
// its own 2 again, and refuses 7.
INSTANTIATE_TEST_SUITE_P(
    Modes, CompressionModeTest,
    ::testing::Values(
        ModeRow{"none_switches_back_to_base", [] { return std::make_unique<NoCompression>(); }, 1, 0, true},
        ModeRow{"none_refuses_gzip", [] { return std::make_unique<NoCompression>(); }, 1, 2, false},
        ModeRow{"gzip_switches_to_none", [] { return std::make_unique<GZIP_Compression>(); }, 2, 1, true},
        ModeRow{"gzip_keeps_own_mode", [] { return std::make_unique<GZIP_Compression>(); }, 2, 2, true},
        ModeRow{"gzip_refuses_unknown", [] { return std::make_unique<GZIP_Compression>(); }, 2, 7, false}),
    testsupport::RowName());

TEST(NoCompressionTest, CopiesOnlyWhenLengthsMatch)
{
    NoCompression c;
    const std::string source = "abcdef";
    std::string out(6, '-');
    EXPECT_EQ(c.Compress(source.data(), 6, out.data(), 6), 6u);
    EXPECT_EQ(out, source);

    std::string untouched(8, '-');
    // With a destination length of 8 against a source length of 6 the call returns 0 and writes
    // nothing, so the dashes stay.
    EXPECT_EQ(c.Compress(source.data(), 6, untouched.data(), 8), 0u);
    EXPECT_EQ(untouched, std::string(8, '-'));

    std::size_t length = 5;
    // Decompress likewise gives 0 when the length it is given, 5, differs from the source's 6.
    EXPECT_EQ(c.Decompress(source.data(), 6, untouched.data(), length), 0u);
}

TEST(GzipCompressionTest, AllocateOutputAddsZlibMargin)
{
    GZIP_Compression c;
    // 1000 + 1 + 12; written fully so that a short allocation shows up under ASan
    unsigned char* buffer = c.AllocateOutput(1000);
    std::fill(buffer, buffer + 1013, 0xAB);
    c.FreeOutput(buffer);
}

TEST(GzipCompressionTest, RoundTripOfRandomAndRepetitiveData)
{
    GZIP_Compression c;
    std::mt19937 random(7);
    for (std::size_t size : {std::size_t(1), std::size_t(4096), std::size_t(100000)})
    {
        for (bool repetitive : {false, true})
        {
            std::vector<unsigned char> source(size);
            for (auto& b : source)
                b = repetitive ? 'x' : static_cast<unsigned char>(random());
            unsigned char* packed = c.AllocateOutput(size);
            // The capacity passed is the margin AllocateOutput allows, size + size/1000 + 12, so a
            // size of 1 gives 13 and 100000 gives 100112.
            const std::size_t packedSize = c.Compress(source.data(), size, packed, size + size / 1000 + 12);
            ASSERT_GT(packedSize, 0u) << size;
            if (repetitive && size > 100)
            {
                // 4096 copies of one byte must pack to under 409 bytes; random bytes get no such
                // bound.
                EXPECT_LT(packedSize, size / 10);
            }
            std::vector<unsigned char> back(size);
            // length goes in as the room in back and must come out as the number of bytes written.
            std::size_t length = size;
            EXPECT_EQ(c.Decompress(packed, packedSize, back.data(), length), size);
            EXPECT_EQ(length, size);
            EXPECT_EQ(back, source);
            c.FreeOutput(packed);
        }
    }
}

TEST(GzipCompressionTest, FailuresGiveZeroBytes)
{
    GZIP_Compression c;
    std::vector<unsigned char> source(5000);
    std::mt19937 random(3);
    for (auto& b : source)
        b = static_cast<unsigned char>(random());
    std::vector<unsigned char> small(100);
    // 5000 random bytes hardly shrink, so 100 bytes of room cannot hold them.
    EXPECT_EQ(c.Compress(source.data(), source.size(), small.data(), small.size()), 0u)
        << "destination too small";

    std::vector<unsigned char> out(5000);
    std::size_t length = out.size();
    EXPECT_EQ(c.Decompress(source.data(), source.size(), out.data(), length), 0u) << "not zlib data";

    const std::string text(1000, 'a');
    std::vector<unsigned char> packed(2000);
    const std::size_t packedSize = c.Compress(text.data(), text.size(), packed.data(), packed.size());
    ASSERT_GT(packedSize, 0u);
    length = 10;
    EXPECT_EQ(c.Decompress(packed.data(), packedSize, out.data(), length), 0u) << "output does not fit";
    length = out.size();
    // Only the first half of the stream is given, so the 1000 bytes cannot all be rebuilt.
    EXPECT_EQ(c.Decompress(packed.data(), packedSize / 2, out.data(), length), 0u) << "truncated input";
}

} // namespace
