/*
 * Compresses and decompresses whole buffers in one call each through libbzip2's buffer-to-buffer
 * functions, with std::string overloads always and QByteArray overloads when Qt Core is linked.
 * Compression sizes an output buffer, lets the library fill it, then trims it to the reported
 * length; any failure gives an empty result.
 */
#pragma once

#include <bzlib.h>

#include <string>

#ifdef QT_CORE_LIB
#include <QByteArray>
#endif

// Whole-buffer bzip2 for tests that make or check packages; link BZip2::BZip2.
namespace testsupport
{

inline std::string bzip2(const std::string& data)
{
    // Room for input that does not shrink: 10000 input bytes get a 10700-byte buffer.
    std::string packed(data.size() + data.size() / 100 + 600, '\0');
    unsigned int size = static_cast<unsigned int>(packed.size());
    // Block size 9 (largest), no verbosity, default work factor.
    if (BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(data.data()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        return std::string();
    // `size` went in as the capacity and came back as the bytes written.
    packed.resize(size);
    return packed;
}

#ifdef QT_CORE_LIB
inline QByteArray bzip2(const QByteArray& data)
{
    QByteArray packed(data.size() + data.size() / 100 + 600, '\0');
    unsigned int size = static_cast<unsigned int>(packed.size());
    if (BZ2_bzBuffToBuffCompress(packed.data(), &size, const_cast<char*>(data.constData()),
                                 static_cast<unsigned int>(data.size()), 9, 0, 0) != BZ_OK)
        return QByteArray();
    packed.resize(static_cast<int>(size));
    return packed;
}

inline QByteArray bzip2(const char* data)
{
    return bzip2(QByteArray(data));
}

// The content of a bzip2 stream of at most `maxSize` bytes, or "<not bzip2>".
inline QByteArray bunzip2(const QByteArray& packed, int maxSize)
{
    QByteArray data(maxSize + 1, '\0');
    unsigned int length = static_cast<unsigned int>(data.size());
    // Content larger than the buffer fails here too, so it also reads "<not bzip2>".
    if (BZ2_bzBuffToBuffDecompress(data.data(), &length, const_cast<char*>(packed.constData()),
                                   static_cast<unsigned int>(packed.size()), 0, 0) != BZ_OK)
        return QByteArray("<not bzip2>");
    data.resize(static_cast<int>(length));
    return data;
}
#endif

} // namespace testsupport
