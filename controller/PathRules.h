#pragma once

#include <QString>

// Where names that come from outside (the update service's file lists and
// installer names, the verification data, a mod link) may lead. The rules
// look only at the words, "/" and "\" both separating parts; the folder
// opener at the end holds a path to them on the file system as well.
namespace pathrules
{

// Whether a path relative to a folder stays inside that folder: not empty,
// not absolute, no drive letter, and no ".." that climbs above its start.
bool staysInside(const QString& relativePath);

// Whether a path relative to the launcher's folder, which is one level below
// the install root, stays inside the install root: not absolute (nor a drive
// letter), and no ".." part leads above the root.
bool staysInInstall(const QString& relativePath);

// Whether `name` names a file of the folder it is given for: not empty, not
// "." or "..", and no separator or NUL in it.
bool isPlainName(const QString& name);

// A plain name that names no drive either (no ":"), for a program to start.
bool isPlainFileName(const QString& name);

// Opens the folder `relativeFolder` below `root` for files to be made in it,
// making the folders that are missing, and follows no symbolic link below
// `root`: a link among the parts, or a part that is no folder, refuses the
// whole, and `rqstrDetail` says which part and why. `root` itself is taken
// as it is named (and made with its parents when missing); `relativeFolder`
// may be empty, "." parts are passed over, a ".." part is refused. Returns a
// descriptor of the folder (close-on-exec), to be closed by the caller, or
// -1.
int openFolderBelow(const QString& root, const QString& relativeFolder, QString& rqstrDetail);

} // namespace pathrules
