#pragma once

#include "trust/SignedAnswer.h"

#include <string>
#include <string_view>
#include <vector>

// Which files an update or a repair hands to the installer. The list comes
// from the answer kept beside the update (what the service said), never from
// what else is in the update's folder: a file list cut short, or one that a
// failed run left empty, is never handed over.
namespace trust
{

// The installer's own package among an update's files.
inline constexpr char kInstallerPackage[] = "Updates/PatchHost.exe.vlbz2";
// The longest line of an action list that is read; a longer one makes the
// whole list unreadable.
inline constexpr std::size_t kMaxActionLine = 2047;

// Whether a line of an action list names a mod-mode program.
bool isModModeEntry(std::string_view line);

// The download entries of an action list (UTF-8, lines ending in LF or
// CR LF): every line that starts with "file://", without it, followed by
// ".vlbz2"; mod-mode lines are left out when the mod mode is not installed.
// False, with `entries` empty, when a line is longer than kMaxActionLine
// characters: a list that cannot be read whole is not used at all.
bool actionEntries(std::string_view actionList, bool modModeInstalled, std::vector<std::string>& entries);

enum class HandOff
{
    // an update to a newer build: exactly the files of its answer's list
    Update,
    // a repair: the files its own list names, each one its answer offers
    Repair,
};

struct HandOffFiles
{
    std::vector<std::string> entries;
    // whether the installer's own package is among them
    bool installer = false;
};

// The files a hand-off carries. `listed` is what the update's folder lists
// (its ".action" file). With `vouched` (a trusted key signed the answer)
// an update's list must be exactly its answer's, a repair's may name only
// files the answer offers, and every entry must be one the answer's "files"
// gives a size and digest for. Without it the list is taken as it is. An
// answer that names a stand-alone update program, and an empty list, are
// never a hand-off of files. False, with `why`, when the hand-off must not
// go on.
bool handOffFiles(const Answer& answer, HandOff kind, bool modModeInstalled, bool vouched,
                  const std::vector<std::string>& listed, HandOffFiles& files, std::string& why);

// The signed description of a package put into the updates folder by hand,
// kept beside it as "<package>.sig": a first line "signature: <base64>",
// then the signed bytes, a JSON object {"package": name, "from": B,
// "to": T, "size": n, "sha256": hex} and, for the installer that may put
// it in place, "installer": {"size": n, "sha256": hex} of the program kept
// as "PatchHost.exe" beside it.
struct PackageManifest
{
    std::string package;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    SignedFile file;
    bool hasInstaller = false;
    SignedFile installer;
};
// False, with `why`, unless one of `keys` signed it and it reads strictly.
bool readPackageManifest(std::string_view text, const std::vector<std::string>& keys,
                         PackageManifest& manifest, std::string& why);

} // namespace trust
