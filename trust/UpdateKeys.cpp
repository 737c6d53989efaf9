/*
 * Decodes Ed25519 public keys and signatures from strict base64 and checks signatures with
 * OpenSSL. parseKeys splits a text at separators and decodes each part with decodeBase64, which
 * must yield exactly 32 bytes. builtInKeys parses the build's VELORIN_UPDATE_KEYS once into a
 * static list. signatureMatches decodes a 64-byte signature and tries each key in turn until one
 * verifies the message.
 */
#include "trust/UpdateKeys.h"

#include <openssl/evp.h>

#include <memory>

#ifndef VELORIN_UPDATE_KEYS
#define VELORIN_UPDATE_KEYS ""
#endif

namespace trust
{
namespace
{

// Raw Ed25519 sizes: 32 bytes encode as 43 characters and one "=", 64 bytes as 86 characters and
// "==".
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// The standard alphabet maps to 0 to 63; "=", the URL-safe "-" and "_", and blanks all give -1.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ';';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() &&
           (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

} // namespace

bool decodeBase64(std::string_view text, std::string& bytes)
{
    bytes.clear();
    // Unpadded base64 is refused, since its length is not a multiple of 4.
    if (text.size() % 4 != 0)
        return false;
    // At most two trailing "=" are skipped; any other "=" reaches base64Value and fails. In
    // "A===", the loop reads "A" and "=", and the second fails.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == '=')
        ++padding;
    unsigned bits = 0;
    int count = 0;
    // Bits gather six at a time, and each time eight or more are held, the top eight become a
    // byte. For "TQ==": 19 and 16 give 1232 in 12 bits, so byte 77 is written and 4 zero bits
    // remain. "TR==" leaves the bit 1 and is refused.
    for (std::size_t i = 0; i < text.size() - padding; ++i)
    {
        const int value = base64Value(text[i]);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<unsigned>(value);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            bytes += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // the bits left over belong to no byte and must be zero, so that one
    // text stands for one key only
    return (bits & ((1u << count) - 1)) == 0;
}

const std::vector<std::string>& builtInKeys()
{
    // A function-local static, so the parse runs once, on the first call; parseKeys' result and
    // why are not looked at.
    static const std::vector<std::string> keys = []
    {
        std::vector<std::string> parsed;
        std::string why;
        // the configure refused any text that is no key: this never fails
        parseKeys(VELORIN_UPDATE_KEYS, parsed, why);
        return parsed;
    }();
    return keys;
}

// keys is emptied on entry and again on failure, so a caller never gets part of a list. Runs of
// separators are skipped, so "k1,, k2" gives two keys, and why quotes at most 80 characters of the
// part.
bool parseKeys(std::string_view text, std::vector<std::string>& keys, std::string& why)
{
    keys.clear();
    std::size_t start = 0;
    while (start < text.size())
    {
        if (isSeparator(text[start]))
        {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end]))
            ++end;
        const std::string_view part = text.substr(start, end - start);
        std::string key;
        // A well-formed base64 text of any length other than 32 bytes is refused as well.
        if (!decodeBase64(part, key) || key.size() != kKeySize)
        {
            why = "\"" + std::string(part.substr(0, 80)) +
                  "\" is not a 32-byte Ed25519 public key in base64 (43 characters and \"=\")";
            keys.clear();
            return false;
        }
        keys.push_back(key);
        start = end;
    }
    return true;
}

bool signatureMatches(std::string_view message, std::string_view signature,
                      const std::vector<std::string>& keys)
{
    std::string raw;
    // A signature that does not decode to exactly 64 bytes fails before any key is tried, and so
    // does an empty key list.
    if (!decodeBase64(trimmed(signature), raw) || raw.size() != kSignatureSize)
        return false;
    for (const std::string& key : keys)
    {
        // Both handles free themselves on every pass, also when the loop continues.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(key.data()), key.size()),
            &EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // A key OpenSSL will not build, or a context that fails, moves on to the next key. Ed25519
        // takes no digest, hence the null type, and is checked in one call.
        if (!pKey || !pContext ||
            EVP_DigestVerifyInit(pContext.get(), nullptr, nullptr, nullptr, pKey.get()) != 1)
            continue;
        // Only 1 means a valid signature; 0 and negative results count as no match.
        if (EVP_DigestVerify(pContext.get(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1)
            return true;
    }
    return false;
}

} // namespace trust
