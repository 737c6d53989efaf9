#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// The members of an update service's answer (update, repair and verification
// answers), decoded once into values.
namespace trust
{

// A member as it was found: whether the answer has it, and whether it has
// the member's type (and range).
template <class T> struct Member
{
    bool present = false;
    bool valid = false;
    T value{};

    bool usable() const { return present && valid; }
};

// A file of a signed update: its size and SHA-256 (lower-case hex) as it is
// fetched, and the size it unpacks to when the answer gives it.
struct SignedFile
{
    std::int64_t size = -1;
    std::string sha256;
    std::int64_t unpacked = -1;
};

struct Answer
{
    Member<std::uint32_t> forBuild; // "for_build": the installed build it answers
    Member<std::int64_t> expires;   // "expires": seconds since 1970
    Member<std::string> status;     // "status": "latest" when nothing is to install
    Member<std::uint32_t> update;   // "update": the build it leads to
    Member<std::string> url;        // "url": where its packages are
    Member<std::uint16_t> port;     // "port"
    Member<std::string> method;     // "method": "GET" or "POST"
    Member<std::string> actionFile; // "action_file": lines "file://<path>"
    Member<std::string> executable; // "excutable_file": a stand-alone update program
    Member<std::string> verifyFile; // "verify_file": the verification data
    Member<std::string> error;      // "error": why there is no verification data
    // "files": every package by its entry ("/" separators); `filesValid`
    // false when the member is there but not as it should be
    bool filesValid = true;
    std::map<std::string, SignedFile> files;
};

enum class Reading
{
    // A signed answer: RFC 8259 and nothing after the object, no key twice,
    // each member the answer has of its type and range (a build or a size is
    // a whole number that fits; a digest 64 lower-case hex digits). Any
    // departure refuses the whole answer.
    Strict,
    // An answer of a build without keys, read as the launcher always read
    // answers: the lenient reader, and each member converted as the JSON
    // library converts it; a member that does not convert is marked, not
    // refused.
    Lenient,
};

// Decodes an answer; false (with `why`) when it cannot be read at all, or,
// read strictly, when any member breaks its rule.
bool readAnswer(std::string_view body, Reading reading, Answer& answer, std::string& why);

// A download entry as "files" names it: "/" between its parts.
std::string fileKey(std::string_view entry);

} // namespace trust
