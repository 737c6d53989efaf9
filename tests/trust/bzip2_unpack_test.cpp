// The installer's unpacking: whole bzip2 data, and never more of it than
// the size it may have.
#include "trust/Bzip2Unpack.h"

#include "tests/support/Bzip2.h"
#include "tests/support/TableRow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace
{

using testsupport::bzip2;

const std::string kProgram = std::string(300000, 'x') + "#!/bin/sh\nexit 0\n";

struct UnpackRow : testsupport::Row
{
    std::string packed;
    std::int64_t limit;
    bool whole;
};

class Unpack : public testing::TestWithParam<UnpackRow>
{
};

TEST_P(Unpack, GivesTheDataWholeOrFails)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("PatchHost.exe.vlbz2");
    testsupport::writeFile(path, GetParam().packed);
    // The unpacker reads from a descriptor, not a path, so the test opens the written file itself
    // and closes it after the call.
    const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    std::string out, why;
    // The sink appends every chunk and always accepts it. Whatever is refused or why, the bytes
    // handed over must never exceed the row's limit, which the failing branch below checks.
    const bool whole = trust::unpackBzip2(
        from, GetParam().limit,
        [&](const char* data, std::size_t size)
        {
            out.append(data, size);
            return true;
        },
        nullptr, why);
    close(from);
    EXPECT_EQ(whole, GetParam().whole) << why;
    // The expected text doubles only for the two-stream row. Its input is longer than one packed
    // stream plus 40 bytes, while "bytes after the stream" adds just 4 bytes of junk and stays
    // under that bound.
    if (whole)
        EXPECT_EQ(out, kProgram + (GetParam().packed.size() > bzip2(kProgram).size() + 40 ? kProgram : ""));
    else
        EXPECT_LE(static_cast<std::int64_t>(out.size()), GetParam().limit);
}

// Packed once and reused by several rows, so they all compare against the same stream.
const std::string kPacked = bzip2(kProgram);

// Exact size passes while a limit one byte lower fails, which pins the limit as inclusive. The
// bomb packs 20 MiB of zeros against a 1 MiB limit, and the cut, trailing-junk and empty inputs
// all use a 1 GiB limit, so only their malformed shape can refuse them.
INSTANTIATE_TEST_SUITE_P(
    Packages, Unpack,
    testing::Values(
        UnpackRow{"one stream at its exact size", kPacked, static_cast<std::int64_t>(kProgram.size()), true},
        UnpackRow{"one byte past its size", kPacked, static_cast<std::int64_t>(kProgram.size()) - 1, false},
        UnpackRow{"a bomb far past its size", bzip2(std::string(20 << 20, '\0')), 1 << 20, false},
        UnpackRow{"two streams", kPacked + kPacked, 2 * static_cast<std::int64_t>(kProgram.size()), true},
        UnpackRow{"a stream cut short", kPacked.substr(0, kPacked.size() - 10), 1 << 30, false},
        UnpackRow{"bytes after the stream", kPacked + "junk", 1 << 30, false},
        UnpackRow{"nothing at all", "", 1 << 30, false}),
    testsupport::RowName());

} // namespace
