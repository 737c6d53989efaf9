/*
 * Decides which files an elevated hand-off may carry, and reads the signed description of a
 * package placed by hand. actionEntries turns an answer's action list into package names, and
 * handOffFiles matches them against the folder's own list and the answer's "files".
 * readPackageManifest checks a signature over everything after the first line, then parses that
 * text strictly as JSON. whole and readSignedFile hold the number and digest rules the JSON
 * readers share.
 */
#include "trust/HandOffFiles.h"

#include "trust/Sha256.h"
#include "trust/UpdateKeys.h"

#include "json/JSONStrictReader.h"
#include "json/JSONValue.h"

#include <algorithm>
#include <limits>

using ZTKUtility::JSONValue;

namespace trust
{
namespace
{

// The length a line has as text: its UTF-16 units, as the launcher's text
// classes count characters.
std::size_t textLength(std::string_view line)
{
    // Each byte that is not a UTF-8 continuation byte (10xxxxxx) starts a character and counts
    // one. A lead byte of 0xF0 or above counts one more, so "é" (C3 A9) counts 1 and a four-byte
    // character counts 2.
    std::size_t length = 0;
    for (const char c : line)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            ++length;
        // a sequence of four bytes is a character beyond 16 bits: two units
        if (byte >= 0xF0)
            ++length;
    }
    return length;
}

// True only for a JSON integer from 0 to `high`. A string, a double or a negative number is
// refused, and `out` is left untouched then.
bool whole(const JSONValue& value, std::int64_t high, std::int64_t& out)
{
    if (!value.is<ZTKUtility::Int64>() || value.as<long long>() < 0 || value.as<long long>() > high)
        return false;
    out = value.as<long long>();
    return true;
}

bool readSignedFile(const JSONValue& value, SignedFile& file)
{
    JSONValue size, digest;
    // Both members must be present: size a non-negative integer, and sha256 exactly 64 lower-case
    // hex digits.
    return value.is<JSONValue::Object>() && value.get("size", size) &&
           whole(size, std::numeric_limits<std::int64_t>::max(), file.size) && value.get("sha256", digest) &&
           digest.is<std::string>() && isSha256Hex(file.sha256 = digest.as<std::string>());
}

} // namespace

bool isModModeEntry(std::string_view line)
{
    return line.find("ModDev") != std::string_view::npos ||
           line.find("Velorin2 Mod Mode.exe") != std::string_view::npos;
}

bool actionEntries(std::string_view actionList, bool modModeInstalled, std::vector<std::string>& entries)
{
    entries.clear();
    constexpr std::string_view scheme = "file://";
    std::size_t start = 0;
    // A trailing LF leaves start at the end and stops the loop, so it adds no empty line. A last
    // line without an LF is still read.
    while (start < actionList.size())
    {
        std::size_t end = actionList.find('\n', start);
        if (end == std::string_view::npos)
            end = actionList.size();
        std::string_view line = actionList.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // This is checked before the scheme test, so even a line that would be skipped makes the
        // whole list unusable when it is too long.
        if (textLength(line) > kMaxActionLine)
        {
            entries.clear();
            return false;
        }
        if (line.substr(0, scheme.size()) != scheme || (!modModeInstalled && isModModeEntry(line)))
            continue;
        entries.push_back(std::string(line.substr(scheme.size())) + ".vlbz2");
    }
    return true;
}

bool handOffFiles(const Answer& answer, HandOff kind, bool modModeInstalled, bool vouched,
                  const std::vector<std::string>& listed, HandOffFiles& files, std::string& why)
{
    // Reset first so that a refusal never leaves entries from an earlier call.
    files = HandOffFiles();
    std::vector<std::string> entries;
    if (kind == HandOff::Update)
    {
        if (answer.executable.usable())
        {
            why = "its answer names the update program \"" + answer.executable.value +
                  "\", and only that program is started for it";
            return false;
        }
        if (!vouched)
        {
            // an answer no key vouches for says nothing the list does not
            entries = listed;
        }
        else if (!answer.actionFile.usable())
        {
            why = "its answer lists no files";
            return false;
        }
        else if (!actionEntries(answer.actionFile.value, modModeInstalled, entries))
        {
            why = "its answer's file list cannot be read whole";
            return false;
        }
        else
        {
            // The whole vectors are compared through fileKey, so both lists must hold the same
            // entries in the same order and count, duplicates included.
            std::vector<std::string> keys, listedKeys;
            for (const std::string& entry : entries)
                keys.push_back(fileKey(entry));
            for (const std::string& entry : listed)
                listedKeys.push_back(fileKey(entry));
            if (listedKeys != keys)
            {
                why = "its file list is not the one its answer gives";
                return false;
            }
        }
    }
    else
    {
        entries = listed;
    }
    if (entries.empty())
    {
        why = "it lists no files";
        return false;
    }
    for (const std::string& entry : entries)
    {
        // Only for a vouched answer. Every entry, in a repair as in an update, needs a size and
        // digest in the answer's files.
        if (vouched && answer.files.find(fileKey(entry)) == answer.files.end())
        {
            why = "its answer does not vouch for \"" + entry + "\"";
            return false;
        }
        if (fileKey(entry) == kInstallerPackage)
            files.installer = true;
    }
    files.entries = entries;
    return true;
}

bool readPackageManifest(std::string_view text, const std::vector<std::string>& keys,
                         PackageManifest& manifest, std::string& why)
{
    manifest = PackageManifest();
    constexpr std::string_view prefix = "signature: ";
    // The signature is the rest of the first line. The signed bytes are everything after that LF,
    // so the signature covers exactly the JSON text.
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || text.substr(0, prefix.size()) != prefix)
    {
        why = "it does not begin with its signature";
        return false;
    }
    const std::string_view signature = text.substr(prefix.size(), lineEnd - prefix.size());
    const std::string_view signedBytes = text.substr(lineEnd + 1);
    if (!signatureMatches(signedBytes, signature, keys))
    {
        why = "its signature does not match a trusted key";
        return false;
    }
    JSONValue value, member;
    std::int64_t from = 0, to = 0;
    // from and to are bounded to the 32-bit range here, so the casts below keep their values.
    if (!ZTKUtility::readStrict(signedBytes, value, &why) || !value.is<JSONValue::Object>() ||
        !value.get("package", member) || !member.is<std::string>() ||
        (manifest.package = member.as<std::string>()).empty() || !value.get("from", member) ||
        !whole(member, std::numeric_limits<std::uint32_t>::max(), from) || !value.get("to", member) ||
        !whole(member, std::numeric_limits<std::uint32_t>::max(), to) ||
        !readSignedFile(value, manifest.file))
    {
        why = "its description does not read as it should";
        return false;
    }
    manifest.from = static_cast<std::uint32_t>(from);
    manifest.to = static_cast<std::uint32_t>(to);
    // installer is optional, but once present it must read as a full size and digest, or the whole
    // description is refused.
    if (value.contains("installer"))
    {
        if (!value.get("installer", member) || !readSignedFile(member, manifest.installer))
        {
            why = "its installer's description does not read as it should";
            return false;
        }
        manifest.hasInstaller = true;
    }
    return true;
}

} // namespace trust
