#pragma once

#include "trust/HandOffFiles.h"
#include "trust/SignedAnswer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class DataFolder;

// What vouches for an update beyond TLS, for the controller's flows: the
// update service signs the exact bytes of each answer with Ed25519 and sends
// the signature beside the body (base64, in the header "X-Velorin-Signature").
// A signed answer also names the build it answers for, when it expires
// ("for_build", "expires": seconds since 1970) and, for an update, the size
// and SHA-256 of every file to fetch ("files": {"<entry>": {"size": n,
// "sha256": "<hex>"}}).
//
// A build carries the service's public keys (raw 32-byte Ed25519 keys, set
// when it is configured). With keys, an answer is taken only when one of them
// signed it, it reads strictly, it is for this build and it has not expired.
// Without keys the answers are read as they come, as before signatures
// existed.
namespace updatetrust
{

// The response header that carries an answer's signature.
inline constexpr char kSignatureHeader[] = "X-Velorin-Signature";

// The keys this build trusts (none in a build configured without them).
QList<QByteArray> trustedKeys();
bool hasKeys();
// Replaces the trusted keys for this process (tests).
void setTrustedKeys(const QList<QByteArray>& keys);
// The keys of a text as a build is configured with them; none when any part
// of it is no 32-byte key.
QList<QByteArray> parseKeys(const QByteArray& text);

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
    Unreadable, // signed, but it does not read strictly, or its trust members are missing
};

struct AnswerCheck
{
    Verdict verdict = Verdict::Unreadable;
    quint32 forBuild = 0;
    qint64 expires = 0;
    SignedFiles files;  // from "files", when the answer carries them
    quint32 update = 0; // "update": the build it leads to, when it names one
    QString url;        // "url": where its files come from
    // Every member, decoded: strictly for an accepted answer, as the
    // launcher always read answers for one no key was asked for.
    trust::Answer answer;
    // Whether the answer may be used.
    bool usable() const { return verdict == Verdict::Accepted || verdict == Verdict::NotChecked; }
    // Whether a trusted key vouches for it.
    bool vouched() const { return verdict == Verdict::Accepted; }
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
// the files it left against them again. `updateFolder` lies below the data
// folder, which is reached without following a link.
bool keepAnswer(DataFolder& rData, const QString& updateFolder, quint32 target, const QByteArray& body,
                const QByteArray& signature);
// The kept answer of the update in `updateFolder`, checked as when it came
// (except for its expiry: it was current when its files were fetched). An
// answer that is missing reads as unsigned.
AnswerCheck readKeptAnswer(DataFolder& rData, const QString& updateFolder, quint32 target, quint32 build,
                           const QList<QByteArray>& keys);

// The highest build ever installed, remembered in the user's data as
// "UserData/HighestBuild"; raised to `build` when that is higher. 0 when
// unknown.
quint32 rememberHighestBuild(DataFolder& rData, quint32 build);
// Why an update to `target` is refused: it is not above the installed
// `build`, or it is below the highest build ever installed. Empty when it is
// an update.
QString rollbackRefusal(quint32 target, quint32 build, quint32 highest);

// The signed description beside a package put into the updates folder by
// hand ("<package>.sig"), read with the build's keys; false when it is
// missing or no trusted key signed it.
bool readPackageManifest(DataFolder& rData, const QString& package, const QList<QByteArray>& keys,
                         trust::PackageManifest& rManifest);

// A download entry as "files" names it: "/" separators.
QString fileKey(const QString& entry);

// Removes from an update's data folder every file (and link) that is not one
// of `entries`, so that the installer gets this update's files and no others:
// files an earlier run left there stay out. Links are removed, not followed.
// Returns how many were removed; -1 when a link stands on the way to the
// folder.
int removeStrayFiles(DataFolder& rData, const QString& dataFolder, const QStringList& entries);

// Whether the file at `path` below the data folder has the size and SHA-256
// given; it is read without following a link.
// Safe to call from another thread while the folder is not changed.
bool fileMatches(const DataFolder& rData, const QString& path, qint64 size, const QByteArray& sha256);

} // namespace updatetrust
