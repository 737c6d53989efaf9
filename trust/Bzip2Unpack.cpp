/*
 * Decompresses bzip2 data read from a descriptor with libbzip2, one stream after another until the
 * input ends, so concatenated streams come out as one continuous output. Input is read 256 KiB at
 * a time and output goes to the sink in blocks of up to 4096 bytes, with the running total checked
 * against the limit before each block is passed on. A stream is opened only when input is waiting
 * and closed at its end, and the close lambda pairs BZ2_bzDecompressEnd with each successful init
 * on every early return.
 */
#include "trust/Bzip2Unpack.h"

#include <bzlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trust
{

bool unpackBzip2(int from, std::int64_t limit, const std::function<bool(const char*, std::size_t)>& sink,
                 const std::function<void()>& betweenBlocks, std::string& why)
{
    std::vector<char> input(256 * 1024);
    // blocks of 4096 bytes, with the caller's work in between
    std::vector<char> output(4096);
    bz_stream stream;
    // Zeroing leaves bzalloc, bzfree and opaque null, which libbzip2 takes as its default
    // allocator, and avail_in at 0 so the first pass reads.
    std::memset(&stream, 0, sizeof stream);
    bool open = false;
    bool anyStream = false;
    bool inputEnded = false;
    std::int64_t produced = 0;
    const auto close = [&]
    {
        if (open)
            BZ2_bzDecompressEnd(&stream);
        open = false;
    };

    for (;;)
    {
        if (stream.avail_in == 0 && !inputEnded)
        {
            ssize_t got;
            do
                got = read(from, input.data(), input.size());
            while (got < 0 && errno == EINTR);
            if (got < 0)
            {
                why = std::string("the package cannot be read: ") + std::strerror(errno);
                close();
                return false;
            }
            // A read of 0 bytes marks the end of the input, and no further reads are made after
            // it.
            inputEnded = got == 0;
            stream.next_in = input.data();
            stream.avail_in = static_cast<unsigned int>(got);
        }
        if (!open)
        {
            // between streams: the end of the input is the end of the data
            if (stream.avail_in == 0 && inputEnded)
                break;
            // the next stream starts with what the last one left unread
            char* const pending = stream.next_in;
            const unsigned int pendingSize = stream.avail_in;
            const int started = BZ2_bzDecompressInit(&stream, 0, 0);
            stream.next_in = pending;
            stream.avail_in = pendingSize;
            if (started != BZ_OK)
            {
                why = "the unpacker cannot start";
                return false;
            }
            open = true;
            anyStream = true;
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<unsigned int>(output.size());
        const int result = BZ2_bzDecompress(&stream);
        const std::size_t count = output.size() - stream.avail_out;
        if (result != BZ_OK && result != BZ_STREAM_END)
        {
            why = "the package is not whole bzip2 data";
            close();
            return false;
        }
        produced += static_cast<std::int64_t>(count);
        // With a limit of 10000, two full blocks make 8192; a third full block makes 12288 and
        // stops the unpacking before that block reaches the sink.
        if (produced > limit)
        {
            why = "the package unpacks to more than the " + std::to_string(limit) + " bytes it may";
            close();
            return false;
        }
        if (count > 0 && !sink(output.data(), count))
        {
            why = "the unpacked data cannot be written";
            close();
            return false;
        }
        if (betweenBlocks)
            betweenBlocks();
        if (result == BZ_STREAM_END)
        {
            close();
            // The next pass opens a new stream on the leftover bytes; if they are not bzip2 data,
            // the decompress call fails and the data error above is reported.
            continue;
        }
        // no progress with all input taken and none left: cut short
        if (count == 0 && stream.avail_in == 0 && inputEnded)
        {
            why = "the package ends in the middle of a bzip2 stream";
            close();
            return false;
        }
    }
    if (!anyStream)
    {
        why = "the package holds no bzip2 data";
        return false;
    }
    return true;
}

} // namespace trust
