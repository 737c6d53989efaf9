#include "controller/UpdateTrust.h"

#include "json/JSONValue.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <openssl/evp.h>

#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

#ifndef VELORIN_UPDATE_KEYS
#define VELORIN_UPDATE_KEYS ""
#endif

using ZTKUtility::JSONValue;

namespace updatetrust
{

namespace
{

constexpr int kKeySize = 32;
constexpr int kSignatureSize = 64;

QMutex s_keysLock;
QList<QByteArray>& keyStore()
{
    static QList<QByteArray> keys = parseKeys(QByteArrayLiteral(VELORIN_UPDATE_KEYS));
    return keys;
}

bool isHexDigest(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

JSONValue parse(const QByteArray& body)
{
    std::istringstream in(body.toStdString());
    JSONValue value;
    in >> value;
    return value;
}

// "files" of a signed answer; false when it is there but not as it should be.
bool readFiles(const JSONValue& answer, SignedFiles& rFiles)
{
    JSONValue member;
    if (!answer.get("files", member))
        return true;
    JSONValue::Object files;
    if (!member.get(files))
        return false;
    for (const auto& [name, description] : files)
    {
        JSONValue size, digest;
        long long llSize = -1;
        std::string strDigest;
        if (!description.get("size", size) || !size.get(llSize) || llSize < 0 ||
            !description.get("sha256", digest) || !digest.get(strDigest))
            return false;
        SignedFile file{llSize, QByteArray::fromStdString(strDigest), -1};
        JSONValue unpacked;
        long long llUnpacked = -1;
        if (description.get("unpacked_size", unpacked) && unpacked.get(llUnpacked) && llUnpacked >= 0)
            file.unpacked = llUnpacked;
        if (!isHexDigest(file.sha256))
            return false;
        rFiles.insert(QString::fromStdString(name).replace(QLatin1Char('\\'), QLatin1Char('/')), file);
    }
    return true;
}

} // namespace

QList<QByteArray> parseKeys(const QByteArray& text)
{
    QList<QByteArray> keys;
    for (const QString& part :
         QString::fromLatin1(text).split(QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts))
    {
        const QByteArray key = QByteArray::fromBase64(part.toLatin1());
        if (key.size() == kKeySize)
            keys.append(key);
    }
    return keys;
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

bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QList<QByteArray>& keys)
{
    const QByteArray raw =
        QByteArray::fromBase64(signature.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != kSignatureSize)
        return false;
    for (const QByteArray& key : keys)
    {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pKey(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(key.constData()),
                                        static_cast<size_t>(key.size())),
            &EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        if (!pKey || !pContext ||
            EVP_DigestVerifyInit(pContext.get(), nullptr, nullptr, nullptr, pKey.get()) != 1)
            continue;
        if (EVP_DigestVerify(pContext.get(), reinterpret_cast<const unsigned char*>(raw.constData()),
                             static_cast<size_t>(raw.size()),
                             reinterpret_cast<const unsigned char*>(message.constData()),
                             static_cast<size_t>(message.size())) == 1)
            return true;
    }
    return false;
}

AnswerCheck checkAnswer(const QByteArray& body, const QByteArray& signature, quint32 build, qint64 now,
                        const QList<QByteArray>& keys, bool checkExpiry)
{
    AnswerCheck check;
    if (!keys.isEmpty())
    {
        if (signature.trimmed().isEmpty())
        {
            check.verdict = Verdict::Unsigned;
            return check;
        }
        if (!signatureMatches(body, signature, keys))
        {
            check.verdict = Verdict::BadSignature;
            return check;
        }
    }
    try
    {
        const JSONValue answer = parse(body);
        JSONValue member;
        unsigned int uiBuild = 0;
        long long llExpires = 0;
        const bool bBuild = answer.get("for_build", member) && member.get(uiBuild);
        const bool bExpires = answer.get("expires", member) && member.get(llExpires);
        check.forBuild = uiBuild;
        check.expires = llExpires;
        std::string strUrl;
        unsigned int uiUpdate = 0;
        if (answer.get("update", member) && member.get(uiUpdate))
            check.update = uiUpdate;
        if (answer.get("url", member) && member.get(strUrl))
            check.url = QString::fromStdString(strUrl);
        const bool bFiles = readFiles(answer, check.files);
        if (keys.isEmpty())
        {
            // read as it comes; what it says of its files still holds them
            check.verdict = Verdict::NotChecked;
            if (!bFiles)
                check.files.clear();
            return check;
        }
        if (!bBuild || !bExpires || !bFiles)
            check.verdict = Verdict::Unreadable;
        else if (uiBuild != build)
            check.verdict = Verdict::OtherBuild;
        else if (checkExpiry && llExpires <= now)
            check.verdict = Verdict::Expired;
        else
            check.verdict = Verdict::Accepted;
    }
    catch (const std::exception&)
    {
        // signed but no JSON: the reader of the answer says so
        check.verdict = keys.isEmpty() ? Verdict::NotChecked : Verdict::Unreadable;
    }
    return check;
}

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
        return QStringLiteral("The %1 answer is signed but does not say which build it is for, when it "
                              "expires or what its files are; it is refused.")
            .arg(what);
    case Verdict::Accepted:
    case Verdict::NotChecked:
        break;
    }
    return QString();
}

bool keepAnswer(const QString& updateFolder, quint32 target, const QByteArray& body,
                const QByteArray& signature)
{
    const QString qstrBase = updateFolder + QString::number(target) + QStringLiteral(".answer");
    for (const auto& [qstrPath, content] :
         {std::pair<QString, QByteArray>{qstrBase, body}, {qstrBase + QStringLiteral(".sig"), signature}})
    {
        QSaveFile file(qstrPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
            return false;
    }
    return true;
}

AnswerCheck readKeptAnswer(const QString& updateFolder, quint32 target, quint32 build,
                           const QList<QByteArray>& keys)
{
    const QString qstrBase = updateFolder + QString::number(target) + QStringLiteral(".answer");
    QFile answer(qstrBase), signature(qstrBase + QStringLiteral(".sig"));
    // a bounded read: what a query keeps is an answer, not a package
    constexpr qint64 kMaxAnswer = 16 * 1024 * 1024;
    if (!answer.open(QIODevice::ReadOnly) || answer.size() > kMaxAnswer)
    {
        AnswerCheck missing;
        missing.verdict = keys.isEmpty() ? Verdict::NotChecked : Verdict::Unsigned;
        return missing;
    }
    const QByteArray body = answer.readAll();
    const QByteArray sig = signature.open(QIODevice::ReadOnly) ? signature.read(1024) : QByteArray();
    AnswerCheck check = checkAnswer(body, sig, build, 0, keys, false);
    // the answer must be the one for this update
    if (check.verdict == Verdict::Accepted && check.update != target)
    {
        check.verdict = Verdict::Unreadable;
    }
    return check;
}

quint32 rememberHighestBuild(const QString& userDataPath, quint32 build)
{
    const QString qstrPath = userDataPath + QStringLiteral("HighestBuild");
    QFile file(qstrPath);
    quint32 uiHighest = 0;
    if (file.open(QIODevice::ReadOnly))
        uiHighest = file.read(32).trimmed().toUInt();
    file.close();
    if (build > uiHighest && !userDataPath.isEmpty())
    {
        QSaveFile save(qstrPath);
        const QByteArray text = QByteArray::number(build);
        if (save.open(QIODevice::WriteOnly) && save.write(text) == text.size())
            save.commit();
        uiHighest = build;
    }
    return uiHighest;
}

QString rollbackRefusal(quint32 target, quint32 build, quint32 highest)
{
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

PackageManifest readPackageManifest(const QByteArray& text, const QList<QByteArray>& keys)
{
    PackageManifest manifest;
    const int iLineEnd = text.indexOf('\n');
    const QByteArray prefix = QByteArrayLiteral("signature: ");
    if (iLineEnd < 0 || !text.startsWith(prefix))
        return manifest;
    const QByteArray signature = text.mid(prefix.size(), iLineEnd - prefix.size()).trimmed();
    const QByteArray signedBytes = text.mid(iLineEnd + 1);
    if (!signatureMatches(signedBytes, signature, keys))
        return manifest;
    try
    {
        const JSONValue value = parse(signedBytes);
        std::string strPackage, strDigest;
        unsigned int uiFrom = 0, uiTo = 0;
        long long llSize = -1;
        if (!value["package"].get(strPackage) || !value["from"].get(uiFrom) || !value["to"].get(uiTo) ||
            !value["size"].get(llSize) || !value["sha256"].get(strDigest) || llSize < 0)
            return manifest;
        manifest.package = QString::fromStdString(strPackage);
        manifest.from = uiFrom;
        manifest.to = uiTo;
        manifest.file = SignedFile{llSize, QByteArray::fromStdString(strDigest), -1};
        manifest.valid = isHexDigest(manifest.file.sha256);
    }
    catch (const std::exception&)
    {
    }
    return manifest;
}

QString fileKey(const QString& entry)
{
    return QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

int removeStrayFiles(const QString& dataFolder, const QStringList& entries)
{
    QSet<QString> keep;
    for (const QString& entry : entries)
        keep.insert(fileKey(entry));
    const QDir root(dataFolder);
    QStringList stray;
    // the iterator does not follow links: a link is listed as a file
    QDirIterator it(dataFolder, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString qstrPath = it.next();
        if (!keep.contains(root.relativeFilePath(qstrPath)))
            stray.append(qstrPath);
    }
    // links to folders are not files to the iterator, and are not followed
    QDirIterator links(dataFolder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                       QDirIterator::Subdirectories);
    while (links.hasNext())
    {
        const QString qstrPath = links.next();
        if (QFileInfo(qstrPath).isSymLink())
            stray.append(qstrPath);
    }
    int iRemoved = 0;
    for (const QString& qstrPath : stray)
        iRemoved += ::unlink(QFile::encodeName(qstrPath).constData()) == 0 ? 1 : 0;
    return iRemoved;
}

FileDigest digestOfFile(const QString& path)
{
    FileDigest digest;
    const int iFile = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFile < 0)
        return digest;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool bOk = pContext && EVP_DigestInit_ex(pContext.get(), EVP_sha256(), nullptr) == 1;
    qint64 iSize = 0;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (bOk)
    {
        const ssize_t iRead = ::read(iFile, buffer.data(), static_cast<size_t>(buffer.size()));
        if (iRead < 0)
            bOk = false;
        if (iRead <= 0)
            break;
        bOk = EVP_DigestUpdate(pContext.get(), buffer.constData(), static_cast<size_t>(iRead)) == 1;
        iSize += iRead;
    }
    ::close(iFile);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int uiLength = 0;
    if (bOk && EVP_DigestFinal_ex(pContext.get(), hash, &uiLength) == 1)
    {
        digest.size = iSize;
        digest.sha256 = QByteArray(reinterpret_cast<const char*>(hash), static_cast<int>(uiLength)).toHex();
    }
    return digest;
}

} // namespace updatetrust
