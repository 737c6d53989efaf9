#pragma once

// Whole-file reads and writes for tests that check exact bytes on disk, and
// for the peers that write their configuration and logs: on std::string
// paths for every test and benchmark, and on QString paths with QByteArray
// contents for those that link Qt Core.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QFile>
#include <QString>
#endif

namespace testsupport
{

// The file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A file of `size` pseudo-random bytes, the same bytes on every run.
inline void writeRandomFile(const std::string& path, std::size_t size)
{
    std::vector<std::uint64_t> block(1 << 17);
    std::mt19937_64 random(5);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t written = 0; written < size; written += block.size() * 8)
    {
        for (auto& v : block)
            v = random();
        const std::size_t bytes = std::min(block.size() * 8, size - written);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(bytes));
    }
}

#ifdef QT_CORE_LIB
// The file's bytes; "<unreadable>" when it cannot be read, which no check
// expects.
inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// False when the file could not be written whole.
inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
#endif

} // namespace testsupport
