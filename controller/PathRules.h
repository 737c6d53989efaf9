#pragma once

#include <QString>

// Where names that come from outside (the update service's file lists and
// installer names, the verification data, a mod link) may lead. Only the
// words are looked at, not the file system; "/" and "\" both separate parts.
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

} // namespace pathrules
