/*
 * Builds file names and paths for mod package downloads from a link's decoded path and the data
 * path, and tests a link's extension.
 */
#include "controller/ModPackage.h"

namespace modpackage
{

QString fileNameOf(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    // With no "/", lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString packagesFolder(const QString& dataPath)
{
    QString folder = dataPath;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("Packages/");
}

QString targetPath(const QString& dataPath, const QString& name)
{
    return packagesFolder(dataPath) + name;
}

bool isModPackageLink(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyDecoded);
    return path.endsWith(QLatin1String(".vlmod")) || path.endsWith(QLatin1String(".vlcmp"));
}

} // namespace modpackage
