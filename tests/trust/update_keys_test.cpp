// The keys a build trusts: a text that is no key refuses the whole list,
// so that no build ends up trusting less than it was told to, silently.
#include "trust/UpdateKeys.h"

#include "tests/support/TableRow.h"
#include "tests/trust/TestSigner.h"

#include <gtest/gtest.h>

namespace
{

// Forty-four base64 characters with one '=' of padding, which is the length of a 32-byte key. The
// table accepts this text as one key, and several refused rows change it by a character or two.
const char* const kDemoKey = "GO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOxw=";

struct KeyRow : testsupport::Row
{
    std::string text;
    int keys; // -1: refused
};

class KeyText : public testing::TestWithParam<KeyRow>
{
};

// A refused text must leave keys empty and put the given phrase in why. An accepted text gives raw
// 32-byte keys, not their base64 text.
TEST_P(KeyText, IsTakenWholeOrRefused)
{
    std::vector<std::string> keys;
    std::string why;
    const bool taken = trust::parseKeys(GetParam().text, keys, why);
    if (GetParam().keys < 0)
    {
        EXPECT_FALSE(taken);
        EXPECT_TRUE(keys.empty());
        EXPECT_NE(why.find("is not a 32-byte Ed25519 public key"), std::string::npos) << why;
        return;
    }
    ASSERT_TRUE(taken) << why;
    EXPECT_EQ(static_cast<int>(keys.size()), GetParam().keys);
    for (const std::string& key : keys)
        EXPECT_EQ(key.size(), 32u);
}

// Commas, semicolons and whitespace separate keys. Empty text or separators alone give zero keys
// and are accepted. PEM, hex, a wrong length, missing padding or set bits after the key's end
// refuse the whole text, and one bad item refuses a good key beside it.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyText,
    testing::Values(KeyRow{"one key", kDemoKey, 1},
                    KeyRow{"two keys between commas and blanks", std::string(kDemoKey) + " ,\n; " + kDemoKey,
                           2},
                    KeyRow{"no text at all", "", 0}, KeyRow{"separators only", " , ;", 0},
                    KeyRow{"a PEM public key",
                           "-----BEGIN PUBLIC "
                           "KEY-----\nMCowBQYDK2VwAyEAGO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOxw=\n-----END "
                           "PUBLIC KEY-----",
                           -1},
                    KeyRow{"64 hexadecimal digits",
                           "18ee75eccd61bea7dd3bb428eb21a779367496ee265be7d63bade17b1ff33b1c", -1},
                    KeyRow{"a key cut short", "GO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOx", -1},
                    KeyRow{"a key without its padding", "GO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOxw", -1},
                    KeyRow{"33 bytes", "GO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOxwA", -1},
                    KeyRow{"a good key beside a bad one", std::string(kDemoKey) + ",junk", -1},
                    KeyRow{"bits past the key's end", "GO517M1hvqfdO7Qo6yGneTZ0lu4mW+fWO63hex/zOxx=", -1}),
    testsupport::RowName());

// The signature only needs to match one key in the list, in any position. Whitespace around the
// signature text is ignored. One extra byte in the message, a shortened signature, an empty
// signature or an empty key list all fail.
TEST(Signature, OnlyTheExactBytesUnderATrustedKeyMatch)
{
    const TestSigner signer, other;
    const std::string message = R"({"for_build": 1583, "update": 1600})";
    const std::string signature = signer.sign(message);
    const std::vector<std::string> keys{other.publicKey(), signer.publicKey()};
    EXPECT_TRUE(trust::signatureMatches(message, signature, keys));
    EXPECT_TRUE(trust::signatureMatches(message, "  " + signature + "\r\n", keys));
    EXPECT_FALSE(trust::signatureMatches(message + " ", signature, keys));
    EXPECT_FALSE(trust::signatureMatches(message, signature, {other.publicKey()}));
    EXPECT_FALSE(trust::signatureMatches(message, signature, {}));
    EXPECT_FALSE(trust::signatureMatches(message, signature.substr(4), keys));
    EXPECT_FALSE(trust::signatureMatches(message, "", keys));
}

} // namespace
