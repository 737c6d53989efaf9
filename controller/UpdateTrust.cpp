/*
 * Checks the update service's answers against the process's trusted Ed25519 keys and applies the
 * outcome to update state kept below the data folder. checkAnswer runs its tests in a fixed order
 * (signature present, signature matches, strict read with build and expiry, build, expiry), and
 * refusal turns the resulting verdict into a log line. keepAnswer stores an answer and its
 * signature beside an update, and readKeptAnswer checks them again on a later start, without the
 * expiry test. The key list is one process-wide store behind a mutex. The other helpers guard
 * against rollbacks, read hand-placed package manifests, clear out files an update does not list,
 * and compare a file with its signed size and digest.
 */
#include "controller/UpdateTrust.h"

#include "controller/DataFolder.h"
#include "trust/Sha256.h"
#include "trust/UpdateKeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>

#include <unistd.h>

namespace updatetrust
{

namespace
{

// what a query keeps is an answer, not a package
constexpr qint64 kMaxKeptAnswer = 16 * 1024 * 1024;

// Guards keyStore's list; trustedKeys returns the list by value under this lock, so a reader never
// sees a setTrustedKeys call half done.
QMutex s_keysLock;
QList<QByteArray>& keyStore()
{
    // Filled once, on the first call, from trust::builtInKeys; setTrustedKeys later replaces the
    // whole list.
    static QList<QByteArray> keys = []
    {
        QList<QByteArray> built;
        for (const std::string& key : trust::builtInKeys())
            built.append(QByteArray::fromStdString(key));
        return built;
    }();
    return keys;
}

// Converts the keys, in the same order, to the std::string form the trust library takes.
std::vector<std::string> standardKeys(const QList<QByteArray>& keys)
{
    std::vector<std::string> out;
    for (const QByteArray& key : keys)
        out.push_back(key.toStdString());
    return out;
}

// Nothing is inserted between the folder and the number, so `updateFolder` must end in a
// separator: "U/" with target 7 gives "U/7.answer".
QString answerPath(const QString& updateFolder, quint32 target)
{
    return updateFolder + QString::number(target) + QStringLiteral(".answer");
}

} // namespace

// Keys are appended only when trust::parseKeys reports success, so a partial result is never
// returned and the parser's reason is dropped.
QList<QByteArray> parseKeys(const QByteArray& text)
{
    std::vector<std::string> keys;
    std::string why;
    QList<QByteArray> parsed;
    if (trust::parseKeys(text.toStdString(), keys, why))
        for (const std::string& key : keys)
            parsed.append(QByteArray::fromStdString(key));
    return parsed;
}

QList<QByteArray> trustedKeys()
{
    QMutexLocker lock(&s_keysLock);
    return keyStore();
}

bool hasKeys()
{
    return !trustedKeys().isEmpty();
}

void setTrustedKeys(const QList<QByteArray>& keys)
{
    QMutexLocker lock(&s_keysLock);
    keyStore() = keys;
}

// Without keys, the lenient read's failure is ignored and the verdict is NotChecked whatever the
// signature says. Expiry uses "<=", so an answer whose expiry equals `now` is Expired. Unsigned,
// BadSignature and Unreadable return at once with zeroed fields.
AnswerCheck checkAnswer(const QByteArray& body, const QByteArray& signature, quint32 build, qint64 now,
                        const QList<QByteArray>& keys, bool checkExpiry)
{
    AnswerCheck check;
    const std::string_view text(body.constData(), static_cast<std::size_t>(body.size()));
    std::string why;
    if (keys.isEmpty())
    {
        // read as it comes; a body that is no JSON is the reader's to tell
        trust::readAnswer(text, trust::Reading::Lenient, check.answer, why);
        check.verdict = Verdict::NotChecked;
    }
    else if (signature.trimmed().isEmpty())
    {
        check.verdict = Verdict::Unsigned;
        return check;
    }
    else if (!trust::signatureMatches(text, signature.toStdString(), standardKeys(keys)))
    {
        check.verdict = Verdict::BadSignature;
        return check;
    }
    else if (!trust::readAnswer(text, trust::Reading::Strict, check.answer, why) ||
             !check.answer.forBuild.usable() || !check.answer.expires.usable())
    {
        check.verdict = Verdict::Unreadable;
        return check;
    }
    else if (check.answer.forBuild.value != build)
        check.verdict = Verdict::OtherBuild;
    else if (checkExpiry && check.answer.expires.value <= now)
        check.verdict = Verdict::Expired;
    else
        check.verdict = Verdict::Accepted;

    const trust::Answer& answer = check.answer;
    // Reached for NotChecked, OtherBuild, Expired and Accepted, so refusal can name the answer's
    // build or expiry; a member that is absent becomes 0 or empty. Example: installed 120,
    // "for_build" 119 gives OtherBuild with forBuild 119.
    check.forBuild = answer.forBuild.usable() ? answer.forBuild.value : 0;
    check.expires = answer.expires.usable() ? answer.expires.value : 0;
    check.update = answer.update.usable() ? answer.update.value : 0;
    check.url = answer.url.usable() ? QString::fromStdString(answer.url.value) : QString();
    for (const auto& [name, file] : answer.files)
        check.files.insert(QString::fromStdString(name),
                           SignedFile{file.size, QByteArray::fromStdString(file.sha256), file.unpacked});
    return check;
}

// Empty for the two usable verdicts; an expiry is printed as an ISO date in UTC.
QString refusal(const AnswerCheck& check, const QString& what, quint32 build)
{
    switch (check.verdict)
    {
    case Verdict::Unsigned:
        return QStringLiteral("The %1 answer carries no signature and is refused.").arg(what);
    case Verdict::BadSignature:
        return QStringLiteral("The %1 answer's signature does not match a trusted key; it is refused.")
            .arg(what);
    case Verdict::OtherBuild:
        return QStringLiteral("The %1 answer is for build %2, not for the installed build %3; it is refused.")
            .arg(what)
            .arg(check.forBuild)
            .arg(build);
    case Verdict::Expired:
        return QStringLiteral("The %1 answer expired on %2; it is refused.")
            .arg(what, QDateTime::fromSecsSinceEpoch(check.expires, Qt::UTC).toString(Qt::ISODate));
    case Verdict::Unreadable:
        return QStringLiteral(
                   "The %1 answer is signed but does not read strictly, or does not say which build "
                   "it is for, when it expires or what its files are; it is refused.")
            .arg(what);
    case Verdict::Accepted:
    case Verdict::NotChecked:
        break;
    }
    return QString();
}

bool keepAnswer(DataFolder& rData, const QString& updateFolder, quint32 target, const QByteArray& body,
                const QByteArray& signature)
{
    const QString qstrBase = answerPath(updateFolder, target);
    // The signature is written only after the body was written; the first failure ends the call
    // with false.
    return rData.write(qstrBase, body) && rData.write(qstrBase + QStringLiteral(".sig"), signature);
}

AnswerCheck readKeptAnswer(DataFolder& rData, const QString& updateFolder, quint32 target, quint32 build,
                           const QList<QByteArray>& keys)
{
    const QString qstrBase = answerPath(updateFolder, target);
    QByteArray body, signature;
    // A missing body is refused as Unsigned when keys are set, and passes as NotChecked otherwise.
    if (!rData.read(qstrBase, kMaxKeptAnswer, body))
    {
        AnswerCheck missing;
        missing.verdict = keys.isEmpty() ? Verdict::NotChecked : Verdict::Unsigned;
        return missing;
    }
    // Its result is not checked; when keys are set, an empty signature makes checkAnswer answer
    // Unsigned.
    rData.read(qstrBase + QStringLiteral(".sig"), 1024, signature);
    // Expiry is not checked, and `now` is 0. An Accepted answer must also name `target` as its
    // "update": kept as "7.answer" but naming 8, it becomes Unreadable. NotChecked answers skip
    // this test.
    AnswerCheck check = checkAnswer(body, signature, build, 0, keys, false);
    // the answer must be the one for this update
    if (check.verdict == Verdict::Accepted && (!check.answer.update.usable() || check.update != target))
        check.verdict = Verdict::Unreadable;
    return check;
}

quint32 rememberHighestBuild(DataFolder& rData, quint32 build)
{
    const QString qstrPath = QStringLiteral("UserData/HighestBuild");
    QByteArray text;
    // A missing or non-numeric file reads as 0, because toUInt fails to 0; trimming drops a
    // trailing line end.
    quint32 uiHighest = rData.read(qstrPath, 32, text) ? text.trimmed().toUInt() : 0;
    // Written only when the folder is open, and the write's result is not checked. Example: stored
    // 150 and build 140 return 150 and leave the file as it is.
    if (build > uiHighest && rData.isOpen())
    {
        rData.write(qstrPath, QByteArray::number(build));
        uiHighest = build;
    }
    return uiHighest;
}

QString rollbackRefusal(quint32 target, quint32 build, quint32 highest)
{
    // Example with build 120 and highest 150: target 120 fails the first test, 140 fails the
    // second, and 150 passes because the second test is strict.
    if (target <= build)
        return QStringLiteral(
                   "The update to build %1 is not newer than the installed build %2; it is refused.")
            .arg(target)
            .arg(build);
    if (target < highest)
        return QStringLiteral("The update to build %1 is below build %2, which was installed before; it is "
                              "refused.")
            .arg(target)
            .arg(highest);
    return QString();
}

bool readPackageManifest(DataFolder& rData, const QString& package, const QList<QByteArray>& keys,
                         trust::PackageManifest& rManifest)
{
    QByteArray text;
    std::string why;
    // The manifest is read from at most 64 KiB; the trust library's reason is dropped.
    return rData.read(package + QStringLiteral(".sig"), 64 * 1024, text) &&
           trust::readPackageManifest(text.toStdString(), standardKeys(keys), rManifest, why);
}

QString fileKey(const QString& entry)
{
    // Only backslashes change: "a\b.vlbz2" becomes "a/b.vlbz2". Case and any other characters are
    // kept.
    return QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

int removeStrayFiles(DataFolder& rData, const QString& dataFolder, const QStringList& entries)
{
    QSet<QString> keep;
    for (const QString& entry : entries)
        keep.insert(fileKey(entry));
    // a folder not made yet holds nothing; one reached through a link is refused
    if (!rData.folder(dataFolder, false).isOpen())
        return rData.refusedALink() ? -1 : 0;
    // each folder in turn, reached without following a link; a link is
    // removed like a stray file, never entered
    QStringList stray;
    // Breadth-first walk; each queued path is relative to `dataFolder` and ends in "/", so names
    // compare directly with the fileKey forms in `keep`.
    QStringList pending{QString()};
    while (!pending.isEmpty())
    {
        const QString qstrBelow = pending.takeFirst();
        // A subfolder that cannot be opened without following a link is skipped; nothing below it
        // is listed or removed.
        const platform::Folder folder = rData.folder(dataFolder + qstrBelow, false);
        if (!folder.isOpen())
            continue;
        for (const auto& entry : folder.entries())
        {
            const QString qstrName = qstrBelow + QFile::decodeName(QByteArray::fromStdString(entry.name));
            if (entry.kind == platform::Folder::Kind::Folder)
                pending.append(qstrName + QLatin1Char('/'));
            // a link goes whatever its name: no listed file is one
            else if (entry.kind != platform::Folder::Kind::File || !keep.contains(qstrName))
                stray.append(qstrName);
        }
    }
    // Removal waits until the walk is over, so no folder changes while it is being listed; only
    // successful removals are counted.
    int iRemoved = 0;
    for (const QString& qstrPath : stray)
        iRemoved += rData.remove(dataFolder + qstrPath) ? 1 : 0;
    return iRemoved;
}

bool fileMatches(const DataFolder& rData, const QString& path, qint64 size, const QByteArray& sha256)
{
    // The descriptor is opened without following a link and is closed before the comparison below.
    const int iFile = rData.openFile(path);
    if (iFile < 0)
        return false;
    std::int64_t iSize = 0;
    std::string digest;
    // a file larger than it should be is not read to its end
    const bool bRead = trust::hashStream(iFile, -1, size, iSize, digest);
    ::close(iFile);
    // Needs a full read, the exact size and a byte-for-byte equal digest, so a hex digest that
    // differs in case does not match.
    return bRead && iSize == size && QByteArray::fromStdString(digest) == sha256;
}

} // namespace updatetrust
