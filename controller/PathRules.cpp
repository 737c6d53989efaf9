#include "controller/PathRules.h"

#include <QStringList>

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
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
        {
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
    return isPlainName(name) && !name.contains(QLatin1Char(':'));
}

} // namespace pathrules
