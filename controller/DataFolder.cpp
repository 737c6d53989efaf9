/*
 * Keeps one platform::Folder open on the cleaned data path and turns each path the launcher passes
 * into a "/"-separated path below it, then hands that path to the folder's calls. relative() gates
 * every operation: an empty result means the path lies outside, and the operation stops without
 * touching the disk. read, write, remove and folder() store their failure reason in m_why through
 * fail(), so why() reports the latest of them. The constructor also stores a reason when the
 * folder cannot be opened. folder() additionally records in m_link whether its failure came from a
 * link on the way.
 */
#include "controller/DataFolder.h"

#include <QDir>
#include <QFile>

#include <cerrno>

namespace
{

// Paths reach the platform layer as the bytes of Qt's file-name encoding, so names that are not
// plain ASCII name the same entries QFile would.
std::string bytesOf(const QString& qstrRelative)
{
    return QFile::encodeName(qstrRelative).toStdString();
}

} // namespace

// The path is cleaned once here so that relative() can match cleaned absolute paths against it by
// plain prefix. An empty path opens nothing and gets its own reason.
DataFolder::DataFolder(const QString& qstrDataPath) : m_dataPath(QDir::cleanPath(qstrDataPath))
{
    std::string why;
    if (!qstrDataPath.isEmpty())
        m_folder = platform::Folder::open(bytesOf(m_dataPath), false, why);
    else
        why = "there is no data folder";
    // m_why is set only when opening failed, so a folder that opened starts with an empty why().
    if (!m_folder.isOpen())
        m_why = QString::fromStdString(why);
}

// An absolute path must be the data folder itself, which gives ".", or start with it followed by a
// slash; a relative path is taken as given. For example, with data path /home/u/data,
// "/home/u/data/updates/x" gives "updates/x". "/home/u/database" gives an empty result, because
// the prefix includes the slash. An empty relative path gives ".".
QString DataFolder::relative(const QString& qstrPath) const
{
    QString qstrBelow = qstrPath;
    if (QDir::isAbsolutePath(qstrPath))
    {
        // the data folder's own name is taken as it is; only what lies below
        // it comes from outside, where "\\" separates parts too
        const QString qstrClean = QDir::cleanPath(qstrPath);
        if (qstrClean == m_dataPath)
            return QStringLiteral(".");
        // A data path that already ends in "/" (the root after cleaning) gets no second slash;
        // otherwise no path below it would match the prefix.
        const QString qstrBase =
            m_dataPath.endsWith(QLatin1Char('/')) ? m_dataPath : m_dataPath + QLatin1Char('/');
        if (!qstrClean.startsWith(qstrBase))
            return QString();
        qstrBelow = qstrClean.mid(qstrBase.size());
    }
    // Backslashes are turned into separators only after the prefix test, so only the part below
    // the data folder, or a relative path as given, is rewritten.
    qstrBelow.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return qstrBelow.isEmpty() ? QStringLiteral(".") : qstrBelow;
}

// Stores the reason and returns false, so bool operations can end with return fail(...).
bool DataFolder::fail(const std::string& why)
{
    m_why = QString::fromStdString(why);
    return false;
}

// A path outside the folder fails with an "is not in the data folder" reason; a closed data folder
// keeps its opening reason. Either way an unopened Folder comes back.
platform::Folder DataFolder::folder(const QString& qstrPath, bool bCreate)
{
    const QString qstrRelative = relative(qstrPath);
    std::string why;
    if (!m_folder.isOpen() || qstrRelative.isEmpty())
    {
        fail(qstrRelative.isEmpty()
                 ? QDir::toNativeSeparators(qstrPath).toStdString() + " is not in the data folder"
                 : m_why.toStdString());
        return platform::Folder();
    }
    platform::Folder below = m_folder.below(bytesOf(qstrRelative), bCreate, why);
    // errno is read right after below() fails, and ELOOP is taken as a link standing in the way. A
    // call that succeeds resets the flag to false.
    m_link = !below.isOpen() && errno == ELOOP;
    if (!below.isOpen())
        fail(why);
    return below;
}

// Gives false alike for a path outside, a missing path and a closed folder, and records no reason.
bool DataFolder::isFolder(const QString& qstrPath) const
{
    const QString qstrRelative = relative(qstrPath);
    return m_folder.isOpen() && !qstrRelative.isEmpty() && m_folder.isFolder(bytesOf(qstrRelative));
}

bool DataFolder::isFile(const QString& qstrPath) const
{
    const QString qstrRelative = relative(qstrPath);
    return m_folder.isOpen() && !qstrRelative.isEmpty() && m_folder.isPlainFile(bytesOf(qstrRelative));
}

QStringList DataFolder::files(const QString& qstrFolder) const
{
    return names(qstrFolder, platform::Folder::Kind::File);
}

QStringList DataFolder::folders(const QString& qstrFolder) const
{
    return names(qstrFolder, platform::Folder::Kind::Folder);
}

// Lists one level of entries of the asked kind. A path outside, a missing folder or one that
// cannot be opened all give an empty list with no recorded reason, the same as an empty folder
// would.
QStringList DataFolder::names(const QString& qstrFolder, platform::Folder::Kind eKind) const
{
    QStringList names;
    const QString qstrRelative = relative(qstrFolder);
    std::string why;
    if (!m_folder.isOpen() || qstrRelative.isEmpty())
        return names;
    const platform::Folder below = m_folder.below(bytesOf(qstrRelative), false, why);
    for (const auto& entry : below.isOpen() ? below.entries() : std::vector<platform::Folder::Entry>())
        if (entry.kind == eKind)
            names << QFile::decodeName(QByteArray::fromStdString(entry.name));
    return names;
}

// rContent is cleared first, so a failed read never leaves earlier bytes in it. iMaxBytes is
// passed through to readFile as its bound.
bool DataFolder::read(const QString& qstrPath, qint64 iMaxBytes, QByteArray& rContent)
{
    rContent.clear();
    const QString qstrRelative = relative(qstrPath);
    if (!m_folder.isOpen() || qstrRelative.isEmpty())
        return fail(QDir::toNativeSeparators(qstrPath).toStdString() + " is not in the data folder");
    std::string content, why;
    if (!m_folder.readFile(bytesOf(qstrRelative), static_cast<std::size_t>(iMaxBytes), content, why))
        return fail(why);
    rContent = QByteArray::fromStdString(content);
    return true;
}

// Records no reason, so a failure shows only as -1 and why() keeps its earlier text.
int DataFolder::openFile(const QString& qstrPath) const
{
    const QString qstrRelative = relative(qstrPath);
    std::string why;
    if (!m_folder.isOpen() || qstrRelative.isEmpty())
        return -1;
    return m_folder.openFile(bytesOf(qstrRelative), why);
}

bool DataFolder::write(const QString& qstrPath, const QByteArray& content, mode_t mode)
{
    const QString qstrRelative = relative(qstrPath);
    if (!m_folder.isOpen() || qstrRelative.isEmpty())
        return fail(QDir::toNativeSeparators(qstrPath).toStdString() + " is not in the data folder");
    std::string why;
    // The view is built from the array's size, so zero bytes inside the content are written too.
    if (!m_folder.writeFile(bytesOf(qstrRelative), std::string_view(content.constData(), content.size()),
                            mode, why))
        return fail(why);
    return true;
}

bool DataFolder::remove(const QString& qstrPath)
{
    const QString qstrRelative = relative(qstrPath);
    // The data folder itself (".") is refused like a path outside, so remove can never take the
    // whole folder.
    if (!m_folder.isOpen() || qstrRelative.isEmpty() || qstrRelative == QLatin1String("."))
        return fail(QDir::toNativeSeparators(qstrPath).toStdString() + " is not in the data folder");
    std::string why;
    if (!m_folder.remove(bytesOf(qstrRelative), why))
        return fail(why);
    return true;
}

// Gives false for a path outside or a closed folder, as well as whatever removeEmptyFolder
// answers, and records no reason.
bool DataFolder::removeIfEmpty(const QString& qstrPath)
{
    const QString qstrRelative = relative(qstrPath);
    return m_folder.isOpen() && !qstrRelative.isEmpty() && m_folder.removeEmptyFolder(bytesOf(qstrRelative));
}
