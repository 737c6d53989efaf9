/*
 * Decides whether an update's download fits on disk before anything is fetched. freeBytes asks
 * statvfs about the disk under a folder, and bytesNeeded sums the sizes from the signed answer's
 * file list. shortfall turns the two figures into a log line, but only when both are known and the
 * need is larger. Tests can replace the free figure through an atomic override, which freeBytes
 * checks first.
 */
#include "controller/DiskRoom.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <limits>

namespace diskroom
{
namespace
{

// -1 means no override; freeBytes returns any value of 0 or more as it stands. The value is
// atomic, so a test can set it while another thread reads it.
QAtomicInteger<qint64> s_testFree(-1);

// Decimal megabytes with one digit after the point: 1,234,567 bytes show as "1.2 MB".
QString megabytes(qint64 iBytes)
{
    return QString::number(static_cast<double>(iBytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

qint64 freeBytes(const QString& folder)
{
    const qint64 iTest = s_testFree.loadRelaxed();
    if (iTest >= 0)
        return iTest;
    // the folder may not be there yet: the disk is its nearest parent's
    QString qstrPath = QDir::cleanPath(folder);
    // Walks up until a path exists: if /data/updates/new is missing but /data exists, the disk of
    // /data is asked. The walk stops at "/", and an empty folder name gives -1.
    while (!qstrPath.isEmpty() && !QFileInfo::exists(qstrPath) && qstrPath != QLatin1String("/"))
        qstrPath = QFileInfo(qstrPath).path();
    struct statvfs disk;
    if (qstrPath.isEmpty() || ::statvfs(QFile::encodeName(qstrPath).constData(), &disk) != 0)
        return -1;
    // f_bavail counts the blocks free to unprivileged users and f_frsize gives their size, so the
    // product is the room this user can fill, not all the free space.
    return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
}

void setFreeBytesForTests(qint64 iBytes)
{
    s_testFree.storeRelaxed(iBytes);
}

// An entry missing from the answer, or one whose signed size is below 0, makes the need unknown
// (-1). An unpacked size below 0 falls back to the package size, so a 10 MB package without an
// unpacked size counts as 20 MB.
qint64 bytesNeeded(const updatetrust::SignedFiles& files, const QStringList& entries)
{
    qint64 iNeed = 0;
    for (const QString& rqstrEntry : entries)
    {
        const auto it = files.constFind(updatetrust::fileKey(rqstrEntry));
        if (it == files.constEnd() || it->size < 0)
            return -1;
        // sizes from outside: a sum past what 64 bits hold needs more than
        // any disk has, it does not wrap to a small need
        const qint64 iUnpacked = it->unpacked >= 0 ? it->unpacked : it->size;
        // Both checks run before the addition: the first keeps size plus unpacked size from
        // overflowing, the second keeps the running total from overflowing.
        if (iUnpacked > std::numeric_limits<qint64>::max() - it->size ||
            iNeed > std::numeric_limits<qint64>::max() - it->size - iUnpacked)
            return std::numeric_limits<qint64>::max();
        iNeed += it->size + iUnpacked;
    }
    return iNeed;
}

QString shortfall(qint64 iNeed, qint64 iFree)
{
    // For example, a need of 500 MB against 400 MB free gives a line that names 100.0 MB more.
    if (iNeed < 0 || iFree < 0 || iNeed <= iFree)
        return QString();
    return QStringLiteral("The download and its unpacked files need %1 on the data folder's disk, and %2 are "
                          "free: %3 more are needed. Nothing was downloaded.")
        .arg(megabytes(iNeed), megabytes(iFree), megabytes(iNeed - iFree));
}

} // namespace diskroom
