#pragma once

#include <string>
#include <string_view>
#include <vector>

// What vouches for an update beyond TLS: the update service signs the exact
// bytes of each answer with Ed25519 and sends the signature beside the body.
// A build carries the service's public keys, set when it is configured; a
// build configured without any reads the answers as they come.
namespace trust
{

// The keys this build was configured with: raw 32-byte Ed25519 public keys.
// Empty in a build without keys.
const std::vector<std::string>& builtInKeys();

// The keys of `text`: base64 texts of raw 32-byte keys (43 characters and
// "="), separated by blanks, commas or semicolons. False, with `why` naming
// the first text that is no such key, rather than a list that silently
// lacks it.
bool parseKeys(std::string_view text, std::vector<std::string>& keys, std::string& why);

// Strict base64 (the standard alphabet, "=" padding only at the end, no
// other characters); false on anything else.
bool decodeBase64(std::string_view text, std::string& bytes);

// Whether one of `keys` made `signature` (base64 of the 64-byte Ed25519
// signature, blanks around it allowed) over exactly `message`.
bool signatureMatches(std::string_view message, std::string_view signature,
                      const std::vector<std::string>& keys);

} // namespace trust
