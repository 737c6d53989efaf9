#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace trust
{

// A SHA-256 taken as bytes stream through.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest in lower-case hex; empty when the digest could not be
    // taken. Ends the digest.
    std::string hex();

private:
    struct Free
    {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    bool m_ok = false;
};

// Whether `text` is a digest as signed answers give it: 64 lower-case
// hexadecimal digits.
bool isSha256Hex(std::string_view text);

// Reads the descriptor to its end, hashing; with `copy` at 0 or above every
// byte is also written there. False when a read or write failed or more than
// `limit` bytes came (`limit` below 0: no limit).
bool hashStream(int from, int copy, std::int64_t limit, std::int64_t& size, std::string& sha256);

} // namespace trust
