/*
 * Wraps an OpenSSL EVP context to take a SHA-256 step by step, and hashes a descriptor's bytes
 * while it can also copy them. m_ok records whether every step so far has succeeded. update and
 * hex do nothing once it is false. hex finishes the digest, so it gives a result only once.
 */
#include "trust/Sha256.h"

#include "platform/Folder.h"

#include <openssl/evp.h>

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace trust
{

void Sha256::Free::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size)
{
    m_ok = m_ok && EVP_DigestUpdate(m_context.get(), data, size) == 1;
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // m_ok is cleared after the final step, so a second call returns empty.
    if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        return std::string();
    m_ok = false;
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
    {
        // The high nibble comes first, so 0x3A gives "3a". The 32 bytes give the 64 digits that
        // isSha256Hex requires.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0xF];
    }
    return text;
}

bool isSha256Hex(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool hashStream(int from, int copy, std::int64_t limit, std::int64_t& size, std::string& sha256)
{
    Sha256 digest;
    std::vector<char> buffer(1 << 20);
    size = 0;
    for (;;)
    {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        size += got;
        // This is checked before the chunk is hashed or copied, so exactly `limit` bytes pass, but
        // a chunk that crosses the limit is neither hashed nor written.
        if (limit >= 0 && size > limit)
            return false;
        digest.update(buffer.data(), static_cast<std::size_t>(got));
        if (copy >= 0 && !platform::writeAll(copy, buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
    sha256 = digest.hex();
    return !sha256.empty();
}

} // namespace trust
