/*
 * Generates a fresh Ed25519 key pair with OpenSSL when constructed, and keeps the private key for
 * signing and the raw public key as a string. That string is what a test puts in its list of
 * accepted keys. sign() makes a one-shot signature with that key and returns it as base64. If key
 * generation fails, the public key stays empty, and sign() returns an empty string whenever
 * OpenSSL reports a failure.
 */
#pragma once

#include "trust/UpdateKeys.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

// An Ed25519 key of the test's own, to sign what the tests hand the checks.
class TestSigner
{
public:
    TestSigner()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context.get()) == 1)
            EVP_PKEY_keygen(context.get(), &key);
        m_key.reset(key);
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        if (m_key && EVP_PKEY_get_raw_public_key(m_key.get(), raw, &length) == 1)
            m_public.assign(reinterpret_cast<const char*>(raw), length);
    }

    // The raw public key, as a build's key list holds it.
    const std::string& publicKey() const { return m_public; }

    // The base64 signature of `message`.
    std::string sign(const std::string& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        // Ed25519 signs the whole message in one call and hashes internally, so the digest
        // argument is null and EVP_DigestSign is used rather than separate update calls.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), signature, &length,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
            return std::string();
        // Base64 of the 64-byte signature takes 4 * ceil(64 / 3) = 88 characters, and
        // EVP_EncodeBlock also writes a terminating NUL, giving 89 bytes.
        unsigned char text[89];
        // The count returned excludes that NUL, so the string gets exactly the 88 characters.
        const int written = EVP_EncodeBlock(text, signature, static_cast<int>(length));
        return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(written));
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
    std::string m_public;
};
