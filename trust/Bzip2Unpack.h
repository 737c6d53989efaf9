#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace trust
{

// The most an installer may unpack to when its answer gives no size for it.
inline constexpr std::int64_t kInstallerUnpackCap = 512LL * 1024 * 1024;

// Unpacks the bzip2 data read from `from` to its end: every stream of it,
// one after the other, as parallel compressors write them. Each block of
// output goes to `sink` (false from it stops the unpacking); `betweenBlocks`
// runs between blocks. Stops, false, with `why`, as soon as more than
// `limit` bytes would come out, and on anything that is not whole bzip2 data:
// no stream at all, a stream cut short or corrupt, or bytes after the last
// stream that are no stream.
bool unpackBzip2(int from, std::int64_t limit, const std::function<bool(const char*, std::size_t)>& sink,
                 const std::function<void()>& betweenBlocks, std::string& why);

} // namespace trust
