#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What vouches for an update beyond TLS: the update service signs the exact
// bytes of each answer with Ed25519 and sends the signature beside the body
// (base64, in the header "X-Velorin-Signature"). A signed answer also names
// the build it answers for, when it expires ("for_build", "expires": seconds
// since 1970) and, for an update, the size and SHA-256 of every file to fetch
// ("files": {"<entry>": {"size": n, "sha256": "<hex>"}}).
//
// A build carries the service's public keys (raw 32-byte Ed25519 keys, set
// when it is configured). With keys, an answer is taken only when one of them
// signed it, it is for this build and it has not expired. Without keys the
// answers are read as they come, as before signatures existed.
namespace updatetrust
{

// The response header that carries an answer's signature.
inline constexpr char kSignatureHeader[] = "X-Velorin-Signature";

// The keys this build trusts (none in a build configured without them).
QList<QByteArray> trustedKeys();
bool hasKeys();
// Replaces the trusted keys for this process (tests).
void setTrustedKeys(const QList<QByteArray>& keys);
// The keys a build was configured with, from their base64 texts separated by
// blanks, commas or semicolons; texts that are no 32-byte key are left out.
QList<QByteArray> parseKeys(const QByteArray& text);

// Whether one of `keys` made `signature` (base64 of the 64-byte Ed25519
// signature) over exactly `message`.
bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QList<QByteArray>& keys);

// A file of a signed update: its size and its SHA-256 in lower-case hex.
struct SignedFile
{
    qint64 size = -1;
    QByteArray sha256;
    // the size of what it unpacks to, when the answer gives it
    qint64 unpacked = -1;
};
using SignedFiles = QHash<QString, SignedFile>;

enum class Verdict
{
    Accepted,   // signed by a trusted key, for this build, not expired
    NotChecked, // this build trusts no key: taken as it comes
    Unsigned,   // no signature came with it
    BadSignature,
    OtherBuild,
    Expired,
    Unreadable, // signed, but its trust members cannot be read
};

struct AnswerCheck
{
    Verdict verdict = Verdict::Unreadable;
    quint32 forBuild = 0;
    qint64 expires = 0;
    SignedFiles files;  // from "files", when the answer carries them
    quint32 update = 0; // "update": the build it leads to, when it names one
    QString url;        // "url": where its files come from
    // Whether the answer may be used.
    bool usable() const { return verdict == Verdict::Accepted || verdict == Verdict::NotChecked; }
};

// Checks an answer of the update service for the installed `build` at `now`
// (seconds since 1970). With `checkExpiry` false an expired answer is still
// accepted (an update that was fetched while its answer was current).
AnswerCheck checkAnswer(const QByteArray& body, const QByteArray& signature, quint32 build, qint64 now,
                        const QList<QByteArray>& keys, bool checkExpiry = true);

// The update log's line for an answer that is refused; `what` names the
// answer ("update", "verification").
QString refusal(const AnswerCheck& check, const QString& what, quint32 build);

// An update's answer and its signature are kept in the update's folder, as
// "<target>.answer" and "<target>.answer.sig", so that a later start checks
// the files it left against them again.
bool keepAnswer(const QString& updateFolder, quint32 target, const QByteArray& body,
                const QByteArray& signature);
// The kept answer of the update in `updateFolder`, checked as when it came
// (except for its expiry: it was current when its files were fetched). An
// answer that is missing reads as unsigned.
AnswerCheck readKeptAnswer(const QString& updateFolder, quint32 target, quint32 build,
                           const QList<QByteArray>& keys);

// The highest build ever installed, remembered in the user's data as
// "HighestBuild"; raised to `build` when that is higher. 0 when unknown.
quint32 rememberHighestBuild(const QString& userDataPath, quint32 build);
// Why an update to `target` is refused: it is not above the installed
// `build`, or it is below the highest build ever installed. Empty when it is
// an update.
QString rollbackRefusal(quint32 target, quint32 build, quint32 highest);

// The signed description of a package placed in the updates folder by hand,
// kept beside it as "<package>.sig": a first line "signature: <base64>"
// followed by the signed bytes, a JSON object {"package": name, "from": B,
// "to": T, "size": n, "sha256": hex}.
struct PackageManifest
{
    bool valid = false;
    QString package;
    quint32 from = 0;
    quint32 to = 0;
    SignedFile file;
};
PackageManifest readPackageManifest(const QByteArray& text, const QList<QByteArray>& keys);

// A download entry as "files" names it: "/" separators.
QString fileKey(const QString& entry);

// Removes from an update's data folder every file (and link) that is not one
// of `entries`, so that the installer gets this update's files and no others:
// files an earlier run left there stay out. Links are removed, not followed.
// Returns how many were removed.
int removeStrayFiles(const QString& dataFolder, const QStringList& entries);

// The SHA-256 of a file in lower-case hex, with its size; empty when the file
// cannot be read. Links are not followed.
struct FileDigest
{
    qint64 size = -1;
    QByteArray sha256;
};
FileDigest digestOfFile(const QString& path);

} // namespace updatetrust
