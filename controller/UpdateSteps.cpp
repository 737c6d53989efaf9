/*
 * Helpers for the update steps: finding an update already on disk, reading and writing the
 * one-word status markers and the action lists, splitting list entries, building the installer's
 * command line, classifying update locations, and unpacking a bzip2 installer while hashing it.
 * Files are read and written through DataFolder. Markers and action lists are written with CR LF
 * line ends. findLocalUpdate relies on packageTarget, leadingNumber and readMarkerWord to tell
 * which build each candidate leads to and whether it is whole.
 */
#include "controller/UpdateSteps.h"

#include "controller/DataFolder.h"
#include "platform/Folder.h"
#include "trust/Bzip2Unpack.h"
#include "trust/HandOffFiles.h"
#include "trust/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace updatesteps
{
namespace
{

const QLatin1String kPackageSuffix(".vlbz2");

// A package file "Vl2_<build>-<target>.vlbz2": its target, else 0.
quint32 packageTarget(const QString& name, const QString& build)
{
    // For build "5", "Vl2_5-7.vlbz2" splits into "Vl2" and "5-7.vlbz2", then into "5" and
    // "7.vlbz2", giving 7. Any extra underscore or dash, or another build, gives 0.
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
    // Characters outside Latin-1 cannot be kept in one byte each; Qt turns them into '?'.
    return text.toLatin1();
}

// Writes `bytes` with each line end as CR LF. False when the file cannot be written.
bool writeLines(DataFolder& rData, const QString& path, QByteArray bytes)
{
    // Text without a line feed, such as a one-word marker, is written unchanged.
    bytes.replace("\n", "\r\n");
    return rData.write(path, bytes);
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
        // For a\"b, the backslash before the quote is doubled and one more escapes the quote, so
        // the three backslashes give a\\\"b. For C:\dir\, the trailing backslash is doubled before
        // the closing quote, giving "C:\dir\\".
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
    // Leading whitespace is skipped and digits are read up to the first other character: "12abc"
    // gives 12 and "abc" gives 0. A value above 4294967295 also gives 0, so callers treat 0 as no
    // number.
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

LocalUpdate findLocalUpdate(DataFolder& rData, const QString& updatesPath, quint32 build)
{
    const QString buildText = QString::number(build);
    LocalUpdate best;
    // Among the packages for this build, the one with the highest target is kept.
    for (const QString& name : rData.files(updatesPath))
    {
        const quint32 target = packageTarget(name, buildText);
        if (target != 0 && target > best.targetBuild)
            best = {target, name};
    }

    // A folder under <build>/ counts only when its name's number is strictly higher than the best
    // so far. A package therefore wins a tie, and the folder must also have its <name>.status
    // marker read COMPLETE.
    const QString buildFolder = updatesPath + buildText;
    for (const QString& name : rData.folders(buildFolder))
    {
        const quint32 target = leadingNumber(name);
        // a folder for the installed build itself holds a repair, no update
        if (target == 0 || target <= best.targetBuild || target == build)
            continue;
        const QString candidate = buildFolder + QLatin1Char('/') + name + QLatin1Char('/');
        if (readMarkerWord(rData, candidate + name + QStringLiteral(".status")) == QLatin1String("COMPLETE"))
            best = {target, candidate};
    }
    return best;
}

QString updateFolder(const QString& updatesPath, quint32 build, quint32 target)
{
    // For build 5 and target 7, this gives updatesPath + "5/7/".
    return updatesPath + QString::number(build) + QLatin1Char('/') + QString::number(target) +
           QLatin1Char('/');
}

bool writeMarkerFile(DataFolder& rData, const QString& path, const QString& text)
{
    return writeLines(rData, path, oneBytePerCharacter(text));
}

bool makeFolders(const QString& path, QString& reason)
{
    const QString clean = QDir::cleanPath(path);
    // An existing folder ends the recursion with true; an empty path gives false.
    if (clean.isEmpty() || QFileInfo(clean).isDir())
        return !clean.isEmpty();
    const QString parent = QFileInfo(clean).path();
    // Missing parents are made first. The recursion stops at the root, whose parent is itself.
    if (parent != clean && !makeFolders(parent, reason))
        return false;
    // The 0777 mode is narrowed by the process umask.
    if (::mkdir(QFile::encodeName(clean).constData(), 0777) == 0)
        return true;
    const int error = errno;
    // made meanwhile by someone else
    if (error == EEXIST && QFileInfo(clean).isDir())
        return true;
    reason = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

QString readMarkerWord(DataFolder& rData, const QString& path)
{
    const int iFile = rData.openFile(path);
    // A file that cannot be opened gives an empty word, which matches no marker value.
    if (iFile < 0)
        return QString();
    // a marker holds one word; a few bytes more tell nothing
    QByteArray head(4096, Qt::Uninitialized);
    const ssize_t iRead = ::read(iFile, head.data(), static_cast<size_t>(head.size()));
    ::close(iFile);
    // A read error (-1) is treated as no bytes.
    head.resize(iRead > 0 ? static_cast<int>(iRead) : 0);
    head = head.trimmed();
    // The word ends at the first whitespace after trimming, so "COMPLETE\r\n" gives "COMPLETE".
    int end = 0;
    while (end < head.size() && !QChar(QLatin1Char(head[end])).isSpace())
        ++end;
    return QString::fromLatin1(head.left(end));
}

bool isModModeEntry(const QString& line)
{
    return trust::isModModeEntry(line.toStdString());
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
        // Mod-mode lines are blanked rather than dropped when mod mode is not installed, so the
        // other lines keep their places.
        if (!modModeInstalled && isModModeEntry(line))
            line.clear();
        text += line + QLatin1Char('\n');
    }
    return text;
}

bool writeActionFile(DataFolder& rData, const QString& path, const QString& text)
{
    return writeLines(rData, path, text.toUtf8());
}

bool readActionFile(DataFolder& rData, const QString& path, bool modModeInstalled, QStringList& entries)
{
    entries.clear();
    QByteArray bytes;
    // a file that cannot be opened lists nothing; no list is this long
    if (!rData.isFile(path) || !rData.read(path, 64 * 1024 * 1024, bytes))
        return !rData.isFile(path);
    std::vector<std::string> read;
    // A list that trust::actionEntries rejects gives false with the entries empty.
    if (!trust::actionEntries(bytes.toStdString(), modModeInstalled, read))
        return false;
    for (const std::string& entry : read)
        entries << QString::fromStdString(entry);
    return true;
}

EntryParts splitEntry(const QString& entry)
{
    QString path = entry;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "a\b\c.bin" gives "a/b/" and "c.bin". With no slash, lastIndexOf gives -1, so the folder is
    // empty and the name is the whole entry.
    return {path.left(slash + 1), path.mid(slash + 1)};
}

QString installerCommandLine(const QString& mode, const QString& corePath, const QString& dataPath,
                             quint32 originBuild, quint32 destinationBuild, bool monolithic)
{
    // For example: update core_path="C:\x" data_path="D:\y" origin_build=5 destination_build=7,
    // with " monolithic" appended when asked.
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
    // A location ending in a slash or backslash and naming no scheme is taken as a folder.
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
    // Port 0 means none is configured; https then gives 443, and anything else gives 80.
    return location.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ? 443 : 80;
}

bool unpackInstaller(DataFolder& rData, const QString& source, const QString& target, qint64 limit,
                     const std::function<void()>& betweenBlocks, QByteArray& sha256, QString& why)
{
    // The digest is cleared first, so every failure leaves it empty.
    sha256.clear();
    const int iSource = rData.openFile(source);
    if (iSource < 0)
    {
        why = QStringLiteral("%1 cannot be read").arg(QDir::toNativeSeparators(source));
        return false;
    }
    trust::Sha256 digest;
    std::string unpackWhy, writeWhy;
    // the program is started next: it needs its execute bits, for whoever may read it
    const QString qstrTarget = rData.relative(target);
    // A target outside the data folder has an empty relative path, and nothing is written.
    const bool bWritten =
        !qstrTarget.isEmpty() && rData.root().writeFileWith(
                                     QFile::encodeName(qstrTarget).toStdString(), 0755,
                                     [&](int iTarget)
                                     {
                                         // Each unpacked block is hashed and then written, so the
                                         // digest covers the unpacked bytes. unpackBzip2 gets the
                                         // limit and calls betweenBlocks between blocks.
                                         return trust::unpackBzip2(
                                             iSource, limit,
                                             [&](const char* data, std::size_t size)
                                             {
                                                 digest.update(data, size);
                                                 return platform::writeAll(iTarget, data, size);
                                             },
                                             betweenBlocks, unpackWhy);
                                     },
                                     writeWhy);
    ::close(iSource);
    if (!bWritten)
    {
        // The unpacker's reason is given before the writer's, since it is the one that names the
        // failure in the data.
        why = !unpackWhy.empty() ? QString::fromStdString(unpackWhy) : QString::fromStdString(writeWhy);
        return false;
    }
    sha256 = QByteArray::fromStdString(digest.hex());
    return true;
}

} // namespace updatesteps
