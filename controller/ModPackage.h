#pragma once

#include <QString>
#include <QUrl>

// The parts of a mod package download that need no network: the file name a
// link gives, whether that name may be written, and where it lands.
namespace modpackage
{

// The URL's path, fully decoded, after its last "/"; empty for a path that
// is empty or ends in "/".
QString fileNameOf(const QUrl& url);

// "<dataPath>/Packages/": the data path is kept without a trailing
// separator, and "Packages" is a folder inside it, not a name beside it.
QString packagesFolder(const QString& dataPath);

// Where the package `name` is saved.
QString targetPath(const QString& dataPath, const QString& name);

// Whether a link in the news page is a mod package: its path ends in
// ".vlmod" or ".vlcmp" (case-sensitive).
bool isModPackageLink(const QUrl& url);

} // namespace modpackage
