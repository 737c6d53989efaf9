#include "controller/InstallIntegrity.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace InstallIntegrity
{

namespace
{

// One line as the launcher has always read it: up to the next line end,
// which is taken and dropped. `good` goes false at the end of the text, and
// also after a line of more than kMaxLineLength characters, whose first
// kMaxLineLength are kept.
QByteArray readLine(const QByteArray& text, int& riPosition, bool& rbGood)
{
    if (!rbGood)
        return QByteArray();
    const int iStart = riPosition;
    const int iEnd = text.indexOf('\n', iStart);
    const int iLineEnd = iEnd < 0 ? text.size() : iEnd;
    if (iLineEnd - iStart > kMaxLineLength)
    {
        riPosition = iStart + kMaxLineLength;
        rbGood = false;
        return text.mid(iStart, kMaxLineLength);
    }
    if (iEnd < 0)
    {
        // the end of the text; reading nothing at all there fails too
        riPosition = text.size();
        rbGood = false;
        return text.mid(iStart);
    }
    riPosition = iEnd + 1;
    return text.mid(iStart, iEnd - iStart);
}

// The whole percent a progress bar shows for done / size.
int shownPercent(qint64 qintDone, qint64 qintSize)
{
    return static_cast<int>(static_cast<float>(qintDone) / static_cast<float>(qintSize) * 100.0f);
}

// The path with every link resolved; empty when it cannot be resolved.
QByteArray resolved(const QByteArray& path)
{
    char* pszReal = ::realpath(path.constData(), nullptr);
    if (!pszReal)
        return QByteArray();
    const QByteArray real(pszReal);
    std::free(pszReal);
    return real;
}

// Where the open file `fd` lies, as the system names it; empty where it
// does not say.
QByteArray pathOfOpenFile(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t iLength = ::readlink(link, target.data(), static_cast<size_t>(target.size()));
    if (iLength <= 0 || iLength >= target.size())
        return QByteArray();
    target.truncate(static_cast<int>(iLength));
    return target;
}

// Whether the resolved `path` is `root` or lies below it.
bool liesWithin(const QByteArray& path, const QByteArray& root)
{
    return path == root ||
           (path.startsWith(root) && path.size() > root.size() && path.at(root.size()) == '/') ||
           (root == "/" && path.startsWith('/'));
}

QByteArray hexOf(const unsigned char* pDigest, unsigned int uiLength)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(static_cast<int>(uiLength) * 2);
    for (unsigned int i = 0; i < uiLength; ++i)
    {
        text += hex[pDigest[i] >> 4];
        text += hex[pDigest[i] & 0x0F];
    }
    return text;
}

} // namespace

QList<SyncModel::VerifyEntry> parseVerifyFile(const QByteArray& text, bool* pbWhole)
{
    QList<SyncModel::VerifyEntry> entries;
    int iPosition = 0;
    bool bGood = true;
    while (bGood)
    {
        const QByteArray pathLine = readLine(text, iPosition, bGood);
        const QByteArray checksumLine = readLine(text, iPosition, bGood);
        // path lines name files in the file system's encoding
        entries.append(qMakePair(QFile::decodeName(pathLine), checksumLine));
    }
    // an over-long line stopped the reading before the end of the text
    if (pbWhole)
        *pbWhole = iPosition >= text.size();
    return entries;
}

bool namesAnyFile(const QList<SyncModel::VerifyEntry>& rList)
{
    for (const SyncModel::VerifyEntry& rEntry : rList)
        if (!pathOfLine(rEntry.first).isNull())
            return true;
    return false;
}

QString pathOfLine(const QString& rqstrLine)
{
    static const QLatin1String scheme("file://");
    if (!rqstrLine.startsWith(scheme))
        return QString();
    return rqstrLine.mid(scheme.size());
}

QByteArray expectedDigest(const QByteArray& checksumLine)
{
    return checksumLine.mid(kChecksumPrefixLength);
}

FileHasher::FileHasher() : m_buffer(kBlockSize, Qt::Uninitialized), m_context(EVP_MD_CTX_new()) {}

FileHasher::~FileHasher()
{
    EVP_MD_CTX_free(m_context);
}

bool FileHasher::openedWithin(int fd) const
{
    // without the system's word the check before the open stands
    const QByteArray path = pathOfOpenFile(fd);
    return path.isEmpty() || liesWithin(path, m_root);
}

void FileHasher::confineTo(const QString& rqstrRoot)
{
    m_bConfined = !rqstrRoot.isEmpty();
    m_root.clear();
    if (!m_bConfined)
        return;
    // a root that cannot be resolved holds nothing
    m_root = resolved(QFile::encodeName(rqstrRoot));
}

FileDigest FileHasher::hash(const QString& rqstrPath, const ProgressFunction& progress,
                            const AbandonFunction& abandon)
{
    FileDigest result;
    QString qstrLocal = rqstrPath;
    qstrLocal.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QByteArray name = QFile::encodeName(qstrLocal);

    // Within a bound, where the name leads once its links are resolved is
    // looked at first, and where the file that was opened lies after, before
    // a byte of it is read.
    if (m_bConfined && (m_root.isEmpty() || !liesWithin(resolved(name), m_root)))
        return result;
    // Looked at before it is opened, so that no device is opened at all, and
    // again once open (without waiting for a FIFO's writer), in case the name
    // changed hands in between.
    struct stat info;
    if (name.isEmpty() || ::stat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return result;
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return result;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || (m_bConfined && !openedWithin(fd)))
    {
        ::close(fd);
        return result;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    result.size = static_cast<qint64>(info.st_size);
    result.outcome = FileDigest::Hashed;
    EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr);
    char* pBuffer = m_buffer.data();
    qint64 qintDone = 0;
    int iShown = -1;
    bool bReported = true;
    for (;;)
    {
        if (abandon && abandon())
        {
            result.outcome = FileDigest::Abandoned;
            break;
        }
        const ssize_t iRead = ::read(fd, pBuffer, static_cast<size_t>(m_buffer.size()));
        if (iRead < 0)
        {
            if (errno == EINTR)
                continue;
            result.outcome = FileDigest::ReadError;
            break;
        }
        if (iRead == 0)
            break;
        EVP_DigestUpdate(m_context, pBuffer, static_cast<size_t>(iRead));
        qintDone += iRead;
        bReported = false;
        if (progress && result.size > 0)
        {
            const int iPercent = shownPercent(qintDone, result.size);
            if (iPercent != iShown)
            {
                iShown = iPercent;
                progress(qintDone, result.size);
                bReported = true;
            }
        }
    }
    ::close(fd);
    result.read = qintDone;
    // the final value of every file that was read
    if (progress && !bReported && result.size > 0 && result.outcome != FileDigest::Abandoned)
        progress(qintDone, result.size);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int uiLength = 0;
    EVP_DigestFinal_ex(m_context, digest, &uiLength);
    if (result.outcome == FileDigest::Hashed)
        result.hex = hexOf(digest, uiLength);
    return result;
}

} // namespace InstallIntegrity
