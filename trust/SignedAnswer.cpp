/*
 * Decodes the JSON body of an update service's answer into an Answer, read either strictly or
 * leniently. readAnswer resets the Answer and parses the body. It then fills each named Member
 * through readStrictMember or readLenientMember, and fills the file list through readFiles, which
 * keys entries by fileKey. Read strictly, the first member that breaks its type or range refuses
 * the whole answer and sets why. Read leniently, only a body that is no JSON object is refused,
 * and each member is just marked present and valid or not.
 */
#include "trust/SignedAnswer.h"

#include "trust/Sha256.h"

#include "json/JSONStrictReader.h"
#include "json/JSONValue.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <type_traits>

using ZTKUtility::JSONValue;

namespace trust
{
namespace
{

// A whole number of the strict reading within [low, high].
bool strictWhole(const JSONValue& value, std::int64_t low, std::int64_t high, std::int64_t& out)
{
    if (!value.is<ZTKUtility::Int64>())
        return false;
    const std::int64_t number = value.as<long long>();
    // Both bounds are inclusive: with low 0 and high 65535, 65535 passes while 65536 and -1 fail,
    // and out keeps its old value on each failure.
    if (number < low || number > high)
        return false;
    out = number;
    return true;
}

// Fills one Member from the strict reading and returns whether the answer may keep it. An absent
// member is allowed; a present one must be a string for std::string, or otherwise a whole number
// from 0 to T's maximum.
template <class T> bool readStrictMember(const JSONValue& answer, const char* name, Member<T>& member)
{
    JSONValue value;
    if (!answer.get(name, value))
    {
        // a member written as null is not of its type
        member = Member<T>();
        // get fails both for an absent member and for one written as null, and contains tells them
        // apart. Absence gives present false and returns true; null gives present true, valid
        // false and returns false.
        member.present = answer.contains(name);
        return !member.present;
    }
    member.present = true;
    if constexpr (std::is_same_v<T, std::string>)
    {
        member.valid = value.is<std::string>();
        if (member.valid)
            member.value = value.as<std::string>();
    }
    else
    {
        std::int64_t number = 0;
        // T's maximum is clipped to int64's and compared as unsigned 64-bit, so the cast back
        // cannot overflow: 65535 for std::uint16_t, 4294967295 for std::uint32_t,
        // 9223372036854775807 for std::int64_t.
        const std::int64_t high = static_cast<std::int64_t>(
            std::min<std::uint64_t>(std::numeric_limits<T>::max(), std::numeric_limits<std::int64_t>::max()));
        // builds, ports and times are never negative
        member.valid = strictWhole(value, 0, high, number);
        if (member.valid)
            member.value = static_cast<T>(number);
    }
    return member.valid;
}

// Marks one member as the JSON library converts it and never refuses it. An absent member keeps
// valid false and its default value; a present one is valid when get converts it.
template <class T> void readLenientMember(const JSONValue& answer, const char* name, Member<T>& member)
{
    JSONValue value;
    member.present = answer.get(name, value);
    if (!member.present)
        return;
    if constexpr (std::is_same_v<T, std::string>)
        member.valid = value.get(member.value);
    else if constexpr (std::is_same_v<T, std::uint32_t>)
    {
        // The member is read through the plain type that get is called with, then assigned to T.
        // Whatever number holds after the call becomes the value, so only valid tells whether it
        // means anything.
        unsigned int number = 0;
        member.valid = value.get(number);
        member.value = number;
    }
    else if constexpr (std::is_same_v<T, std::uint16_t>)
    {
        unsigned short number = 0;
        member.valid = value.get(number);
        member.value = number;
    }
    else
    {
        long long number = 0;
        member.valid = value.get(number);
        member.value = number;
    }
}

// "files": {"<entry>": {"size": n, "sha256": hex, "unpacked_size": n}}
bool readFiles(const JSONValue& answer, Reading reading, Answer& rAnswer)
{
    JSONValue member;
    // An absent "files" leaves the map empty and succeeds in both readings. A "files" written as
    // null passes leniently but fails strictly, because contains still sees it.
    if (!answer.get("files", member))
        return reading == Reading::Lenient || !answer.contains("files");
    JSONValue::Object files;
    if (!member.is<JSONValue::Object>() || !member.get(files))
        return false;
    // A bad entry returns false at once, and the entries before it are already in rAnswer.files.
    // readAnswer then refuses a strict answer, or empties the map of a lenient one.
    for (const auto& [name, description] : files)
    {
        SignedFile file;
        JSONValue size, digest, unpacked;
        std::string strDigest;
        // Both readings need size and sha256 on every entry, with a digest that get can turn into
        // a string; unpacked_size is optional.
        if (!description.get("size", size) || !description.get("sha256", digest) || !digest.get(strDigest))
            return false;
        if (reading == Reading::Strict)
        {
            // Strictly, the digest must itself be a JSON string, and each size a whole number from
            // 0 to int64's maximum; an absent unpacked_size leaves unpacked at -1.
            if (!digest.is<std::string>() ||
                !strictWhole(size, 0, std::numeric_limits<std::int64_t>::max(), file.size))
                return false;
            if (description.contains("unpacked_size") &&
                (!description.get("unpacked_size", unpacked) ||
                 !strictWhole(unpacked, 0, std::numeric_limits<std::int64_t>::max(), file.unpacked)))
                return false;
        }
        else
        {
            // -1 marks a value not read. A missing or negative size fails the entry, while a
            // negative or unconvertible unpacked_size is dropped and unpacked stays -1.
            long long llSize = -1, llUnpacked = -1;
            if (!size.get(llSize) || llSize < 0)
                return false;
            file.size = llSize;
            if (description.get("unpacked_size", unpacked) && unpacked.get(llUnpacked) && llUnpacked >= 0)
                file.unpacked = llUnpacked;
        }
        file.sha256 = strDigest;
        // Checked after either reading, so every stored entry has a digest that isSha256Hex
        // accepts.
        if (!isSha256Hex(file.sha256))
            return false;
        // emplace keeps the first entry for a key: entries named a\b and a/b both map to a/b, and
        // only the first one met is stored.
        rAnswer.files.emplace(fileKey(name), file);
    }
    return true;
}

} // namespace

// Only backslashes change, so a\b\c.bin becomes a/b/c.bin; case, dots and doubled separators stay
// as they are.
std::string fileKey(std::string_view entry)
{
    std::string key(entry);
    for (char& c : key)
        if (c == '\\')
            c = '/';
    return key;
}

bool readAnswer(std::string_view body, Reading reading, Answer& answer, std::string& why)
{
    // Reset first, so a failed read never leaves members or files of an earlier answer behind.
    answer = Answer();
    JSONValue value;
    if (reading == Reading::Strict)
    {
        if (!ZTKUtility::readStrict(body, value, &why))
            return false;
        if (!value.is<JSONValue::Object>())
        {
            why = "the answer is no JSON object";
            return false;
        }
        // Every initialiser runs, in the order written, before any result is checked. So all
        // members are filled, and why names the first failure in this order: a bad "port" is
        // reported even when "error" is bad too.
        const struct
        {
            const char* name;
            bool ok;
        } members[] = {
            {"for_build", readStrictMember(value, "for_build", answer.forBuild)},
            {"expires", readStrictMember(value, "expires", answer.expires)},
            {"status", readStrictMember(value, "status", answer.status)},
            {"update", readStrictMember(value, "update", answer.update)},
            {"url", readStrictMember(value, "url", answer.url)},
            {"port", readStrictMember(value, "port", answer.port)},
            {"method", readStrictMember(value, "method", answer.method)},
            {"action_file", readStrictMember(value, "action_file", answer.actionFile)},
            {"excutable_file", readStrictMember(value, "excutable_file", answer.executable)},
            {"verify_file", readStrictMember(value, "verify_file", answer.verifyFile)},
            {"error", readStrictMember(value, "error", answer.error)},
        };
        for (const auto& member : members)
        {
            if (!member.ok)
            {
                why = std::string("\"") + member.name + "\" is not of its type or out of its range";
                return false;
            }
        }
        // Reached only when every plain member passed; a strict read that returns true therefore
        // always has filesValid true.
        answer.filesValid = readFiles(value, reading, answer);
        if (!answer.filesValid)
        {
            why = "\"files\" does not give each file's size and SHA-256 as it should";
            return false;
        }
        return true;
    }

    // Any std::exception thrown while the stream parses or a member converts ends the lenient read
    // with false.
    try
    {
        std::istringstream in{std::string(body)};
        in >> value;
        if (!value.is<JSONValue::Object>())
        {
            why = "the answer is no JSON object";
            return false;
        }
        // None of these calls can refuse the answer, so a lenient body that parses as an object
        // always returns true.
        readLenientMember(value, "for_build", answer.forBuild);
        readLenientMember(value, "expires", answer.expires);
        readLenientMember(value, "status", answer.status);
        readLenientMember(value, "update", answer.update);
        readLenientMember(value, "url", answer.url);
        readLenientMember(value, "port", answer.port);
        readLenientMember(value, "method", answer.method);
        readLenientMember(value, "action_file", answer.actionFile);
        readLenientMember(value, "excutable_file", answer.executable);
        // the verification data was always taken as text only
        for (auto [name, pMember] :
             {std::pair<const char*, Member<std::string>*>{"verify_file", &answer.verifyFile},
              {"error", &answer.error}})
        {
            JSONValue member;
            // present comes from contains, so null still counts as present. valid needs a JSON
            // string, so a number here is present but not usable.
            pMember->present = value.contains(name);
            pMember->valid = value.get(name, member) && member.is<std::string>();
            if (pMember->valid)
                pMember->value = member.as<std::string>();
        }
        // what it says of its files still holds them
        answer.filesValid = readFiles(value, reading, answer);
        // A malformed "files" leaves no partial list behind, while filesValid false still tells
        // callers that the member was there.
        if (!answer.filesValid)
            answer.files.clear();
    }
    catch (const std::exception&)
    {
        why = "the answer is no JSON";
        return false;
    }
    return true;
}

} // namespace trust
