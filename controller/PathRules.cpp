/*
 * Checks relative paths and names purely as text, counting depth part by part with "/" and "\"
 * treated alike, and opens a folder below a root on the file system. The folder opener walks one
 * part at a time with openat from the descriptor of the folder above, making missing folders and
 * refusing links, so no step is resolved again from the root's name.
 */
#include "controller/PathRules.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pathrules
{

namespace
{

// Whether the path is rooted: absolute, or on a drive ("C:..." names one,
// also without a separator after it).
bool isRooted(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return true;
    // "C:" and "C:x" both count as rooted; "1:" does not, since the first character must be a
    // letter.
    return path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter();
}

// Whether no ".." of the path climbs above a start `depth` levels below the
// folder that must not be left.
bool staysBelow(const QString& path, int depth)
{
    if (isRooted(path))
        return false;
    const QStringList parts =
        QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (const QString& part : parts)
    {
        // Empty parts, as in "a//b" or a trailing separator, and "." leave the depth unchanged.
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
        {
            // Example: at depth 0, "a/../.." goes 1, 0, -1 and is refused; at depth 1, "../x" goes
            // 0, 1 and passes, while "../../x" is refused.
            if (--depth < 0)
                return false;
        }
        else
        {
            ++depth;
        }
    }
    return true;
}

} // namespace

bool staysInside(const QString& relativePath)
{
    // An empty path is refused here only; staysInInstall passes it, since an empty path starting
    // at depth 1 returns true.
    return !relativePath.isEmpty() && staysBelow(relativePath, 0);
}

bool staysInInstall(const QString& relativePath)
{
    // the launcher's folder is one level below the root
    return staysBelow(relativePath, 1);
}

bool isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(QChar::Null));
}

bool isPlainFileName(const QString& name)
{
    // Adding ":" to the refused characters keeps a name like "C:x" from being read as a drive.
    return isPlainName(name) && !name.contains(QLatin1Char(':'));
}

int openFolderBelow(const QString& root, const QString& relativeFolder, QString& rqstrDetail)
{
    const auto failure = [&rqstrDetail](const QString& qstrPath, const QString& qstrWhy)
    {
        rqstrDetail = QStringLiteral("%1 %2").arg(QDir::toNativeSeparators(qstrPath), qstrWhy);
        return -1;
    };
    // The root is made with its parents and opened by name, so links within the root's own path
    // are followed.
    if (!QDir().mkpath(root))
        return failure(root, QStringLiteral("cannot be made"));
    int iFolder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (iFolder < 0)
        return failure(root, QString::fromLocal8Bit(std::strerror(errno)));

    QString qstrWalked = root;
    if (!qstrWalked.endsWith(QLatin1Char('/')))
        qstrWalked += QLatin1Char('/');
    const QStringList parts = QString(relativeFolder)
                                  .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& rqstrPart : parts)
    {
        if (rqstrPart == QLatin1String("."))
            continue;
        qstrWalked += rqstrPart;
        if (rqstrPart == QLatin1String(".."))
        {
            ::close(iFolder);
            return failure(qstrWalked,
                           QStringLiteral("climbs out of %1").arg(QDir::toNativeSeparators(root)));
        }
        const QByteArray name = QFile::encodeName(rqstrPart);
        // O_NOFOLLOW: a link in the folder's place is not entered
        const int iFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int iNext = ::openat(iFolder, name.constData(), iFlags);
        // EEXIST means the folder appeared between the first openat and mkdirat; the second open
        // still refuses a link.
        if (iNext < 0 && errno == ENOENT)
        {
            if (::mkdirat(iFolder, name.constData(), 0777) == 0 || errno == EEXIST)
                iNext = ::openat(iFolder, name.constData(), iFlags);
        }
        if (iNext < 0)
        {
            // errno is saved before fstatat and close can overwrite it.
            const int iError = errno;
            struct stat info;
            // A look at the part without following links tells a link in its place apart from any
            // other failure.
            const bool bLink = ::fstatat(iFolder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISLNK(info.st_mode);
            ::close(iFolder);
            if (bLink)
                return failure(qstrWalked, QStringLiteral("is a symbolic link, which is not followed"));
            return failure(qstrWalked, QStringLiteral("is not a folder that can be used: %1")
                                           .arg(QString::fromLocal8Bit(std::strerror(iError))));
        }
        ::close(iFolder);
        // The parent is closed only once the child is open, so a descriptor is held at every step.
        iFolder = iNext;
        qstrWalked += QLatin1Char('/');
    }
    // An empty relativeFolder returns the root's own descriptor.
    return iFolder;
}

} // namespace pathrules
