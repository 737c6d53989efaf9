#include "controller/UpdateSteps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <bzlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

namespace updatesteps
{
namespace
{

const QLatin1String kPackageSuffix(".vlbz2");
const int kMaxActionLine = 2047;

// Names of the entries of `folder` of one kind, links left out.
QStringList listFolder(const QString& folder, QDir::Filters kind)
{
    return QDir(folder).entryList(kind | QDir::NoSymLinks | QDir::NoDotAndDotDot | QDir::Hidden,
                                  QDir::Unsorted);
}

// A package file "Vl2_<build>-<target>.vlbz2": its target, else 0.
quint32 packageTarget(const QString& name, const QString& build)
{
    const QStringList parts = name.split(QLatin1Char('_'));
    if (parts.size() != 2 || parts[0] != QLatin1String("Vl2") || !parts[1].endsWith(kPackageSuffix))
        return 0;
    const QStringList pieces = parts[1].split(QLatin1Char('-'));
    if (pieces.size() != 2 || pieces[0] != build || !pieces[1].endsWith(kPackageSuffix))
        return 0;
    return leadingNumber(pieces[1].chopped(kPackageSuffix.size()));
}

// One byte per character, as the launcher's text files are.
QByteArray oneBytePerCharacter(const QString& text)
{
    return text.toLatin1();
}

// Writes `bytes` with each line end as CR LF. False when the file cannot be written.
bool writeLines(const QString& path, QByteArray bytes)
{
    bytes.replace("\n", "\r\n");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

// `value` in quotation marks, so that a started program's command line splits
// back into exactly `value` (Windows rules): an embedded quote is escaped with
// a backslash, and the backslashes before it or before the closing quote are
// doubled; other backslashes stand as they are.
QString quotedValue(const QString& value)
{
    QString quoted(QLatin1Char('"'));
    int backslashes = 0;
    for (const QChar c : value)
    {
        if (c == QLatin1Char('\\'))
        {
            ++backslashes;
            continue;
        }
        const int count = c == QLatin1Char('"') ? 2 * backslashes + 1 : backslashes;
        quoted += QString(count, QLatin1Char('\\'));
        quoted += c;
        backslashes = 0;
    }
    quoted += QString(2 * backslashes, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

quint32 leadingNumber(const QString& text)
{
    int i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    quint64 value = 0;
    const int first = i;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i)
    {
        value = value * 10 + static_cast<quint64>(text[i].unicode() - '0');
        if (value > 0xFFFFFFFFull)
            return 0;
    }
    return i == first ? 0 : static_cast<quint32>(value);
}

LocalUpdate findLocalUpdate(const QString& updatesPath, quint32 build)
{
    const QString buildText = QString::number(build);
    LocalUpdate best;
    for (const QString& name : listFolder(updatesPath, QDir::Files))
    {
        const quint32 target = packageTarget(name, buildText);
        if (target != 0 && target > best.targetBuild)
            best = {target, name};
    }

    const QString buildFolder = updatesPath + buildText;
    if (!QFileInfo(buildFolder).isDir())
        return best;
    for (const QString& name : listFolder(buildFolder, QDir::Dirs))
    {
        const quint32 target = leadingNumber(name);
        // a folder for the installed build itself holds a repair, no update
        if (target == 0 || target <= best.targetBuild || target == build)
            continue;
        const QString candidate = buildFolder + QLatin1Char('/') + name + QLatin1Char('/');
        if (readMarkerWord(candidate + name + QStringLiteral(".status")) == QLatin1String("COMPLETE"))
            best = {target, candidate};
    }
    return best;
}

QString updateFolder(const QString& updatesPath, quint32 build, quint32 target)
{
    return updatesPath + QString::number(build) + QLatin1Char('/') + QString::number(target) +
           QLatin1Char('/');
}

bool writeMarkerFile(const QString& path, const QString& text)
{
    return writeLines(path, oneBytePerCharacter(text));
}

bool makeFolders(const QString& path, QString& reason)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty() || QFileInfo(clean).isDir())
        return !clean.isEmpty();
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makeFolders(parent, reason))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0777) == 0)
        return true;
    const int error = errno;
    // made meanwhile by someone else
    if (error == EEXIST && QFileInfo(clean).isDir())
        return true;
    reason = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

QString readMarkerWord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // a marker holds one word; a few bytes more tell nothing
    const QByteArray head = file.read(4096).trimmed();
    int end = 0;
    while (end < head.size() && !QChar(QLatin1Char(head[end])).isSpace())
        ++end;
    return QString::fromLatin1(head.left(end));
}

bool isModModeEntry(const QString& line)
{
    return line.contains(QLatin1String("ModDev")) || line.contains(QLatin1String("Velorin2 Mod Mode.exe"));
}

QString actionFileText(const QByteArray& actionList, bool modModeInstalled)
{
    QString text;
    const QList<QByteArray> lines = actionList.split('\n');
    for (int i = 0; i < lines.size(); ++i)
    {
        QString line = QString::fromUtf8(lines[i]);
        // a service may end its lines with CR LF: the CR is not part of the line
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const bool last = i == lines.size() - 1;
        // the text's own end: nothing follows the last line end
        if (last && line.isEmpty() && !actionList.isEmpty())
        {
            text += QLatin1Char('\n');
            break;
        }
        if (!modModeInstalled && isModModeEntry(line))
            line.clear();
        text += line + QLatin1Char('\n');
    }
    return text;
}

bool writeActionFile(const QString& path, const QString& text)
{
    return writeLines(path, text.toUtf8());
}

bool readActionFile(const QString& path, bool modModeInstalled, QStringList& entries)
{
    entries.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QLatin1String scheme("file://");
    while (!file.atEnd())
    {
        QByteArray bytes = file.readLine();
        if (bytes.endsWith('\n'))
            bytes.chop(1);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const QString line = QString::fromUtf8(bytes);
        // a line too long for the reader: the list cannot be read whole
        if (line.size() > kMaxActionLine)
        {
            entries.clear();
            return false;
        }
        if (line.isEmpty() || !line.startsWith(scheme))
            continue;
        if (!modModeInstalled && isModModeEntry(line))
            continue;
        entries << line.mid(scheme.size()) + kPackageSuffix;
    }
    return true;
}

EntryParts splitEntry(const QString& entry)
{
    QString path = entry;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return {path.left(slash + 1), path.mid(slash + 1)};
}

QString installerCommandLine(const QString& mode, const QString& corePath, const QString& dataPath,
                             quint32 originBuild, quint32 destinationBuild, bool monolithic)
{
    QString commandLine = mode + QStringLiteral(" core_path=") + quotedValue(corePath) +
                          QStringLiteral(" data_path=") + quotedValue(dataPath) +
                          QStringLiteral(" origin_build=") + QString::number(originBuild) +
                          QStringLiteral(" destination_build=") + QString::number(destinationBuild);
    if (monolithic)
        commandLine += QStringLiteral(" monolithic");
    return commandLine;
}

bool isWebLocation(const QString& location)
{
    return location.startsWith(QLatin1String("http://")) || location.startsWith(QLatin1String("https://"));
}

bool isFolderLocation(const QString& location)
{
    return (location.endsWith(QLatin1Char('/')) || location.endsWith(QLatin1Char('\\'))) &&
           !location.contains(QLatin1String("://"));
}

bool isPlainHttp(const QString& location)
{
    return location.startsWith(QLatin1String("http://"), Qt::CaseInsensitive);
}

int downloadPort(const QString& location, quint16 port)
{
    if (port > 0)
        return port;
    return location.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? 443 : 80;
}

bool unpackBzip2(const QString& source, const QString& target, const std::function<void()>& betweenBlocks)
{
    std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(QFile::encodeName(source).constData(), "rb"),
                                                &std::fclose);
    if (!input)
        return false;
    QSaveFile output(target);
    if (!output.open(QIODevice::WriteOnly))
        return false;

    // Parallel compressors write a file as several streams, one after the
    // other, as the bzip2 tools read it; each stream is read in turn, starting
    // with the bytes that the reader of the one before took in beyond its end.
    // Anything after the last stream that is not a stream fails the file.
    bool ended = false;
    bool written = true;
    QByteArray unused;
    char buffer[4096];
    for (;;)
    {
        int error = BZ_OK;
        BZFILE* stream = BZ2_bzReadOpen(&error, input.get(), 0, 0, unused.isEmpty() ? nullptr : unused.data(),
                                        unused.size());
        while (error == BZ_OK)
        {
            const int count = BZ2_bzRead(&error, stream, buffer, sizeof buffer);
            if ((error == BZ_OK || error == BZ_STREAM_END) && count > 0)
                written = written && output.write(buffer, count) == count;
            if (betweenBlocks)
                betweenBlocks();
        }
        const bool streamEnded = error == BZ_STREAM_END;
        if (streamEnded)
        {
            void* pUnused = nullptr;
            int unusedSize = 0;
            BZ2_bzReadGetUnused(&error, stream, &pUnused, &unusedSize);
            // the reader owns these bytes: they are copied before it closes
            unused =
                error == BZ_OK ? QByteArray(static_cast<const char*>(pUnused), unusedSize) : QByteArray();
        }
        int closeError = BZ_OK;
        BZ2_bzReadClose(&closeError, stream);
        if (!streamEnded || error != BZ_OK || !written)
            break;
        if (unused.isEmpty())
        {
            const int next = std::fgetc(input.get());
            if (next == EOF)
            {
                ended = !std::ferror(input.get());
                break;
            }
            std::ungetc(next, input.get());
        }
    }
    if (!ended || !written)
    {
        output.cancelWriting();
        return false;
    }
    // the file is started next: it needs its execute bits, for whoever may read it
    output.setPermissions(output.permissions() | QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ExeOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                          QFileDevice::ExeUser | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                          QFileDevice::ReadOther | QFileDevice::ExeOther);
    return output.commit();
}

} // namespace updatesteps
