#pragma once

#include "model/SyncModel.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

struct evp_md_ctx_st;

// The parts of the integrity check that need neither the network nor a
// thread: reading the service's verification data, keeping its paths inside
// the install, and hashing one file.
namespace InstallIntegrity
{

// Length of the checksum line's prefix before the hex digest.
constexpr int kChecksumPrefixLength = 9;
// The longest line of the verification text that is read whole.
constexpr int kMaxLineLength = 4095;

// The service's "verify_file" text as (path line, checksum line) pairs, read
// line by line while the text lasts: a path line, then a checksum line, each
// at most kMaxLineLength characters (a longer line keeps its first
// kMaxLineLength and ends the reading after its pair; `pbWhole`, when
// given, is then set false, else true). A text that ends with a line end,
// and the empty text, yield a last pair of two empty lines.
QList<SyncModel::VerifyEntry> parseVerifyFile(const QByteArray& text, bool* pbWhole = nullptr);

// Whether any pair of the list names a file ("file://" path line).
bool namesAnyFile(const QList<SyncModel::VerifyEntry>& rList);

// The path of a path line ("file://" + path), or a null string when the
// line names no file.
QString pathOfLine(const QString& rqstrLine);

// The expected lower-case hex digest of a checksum line: the line without
// its prefix.
QByteArray expectedDigest(const QByteArray& checksumLine);

struct FileDigest
{
    enum Outcome
    {
        Hashed,    // hex holds the digest of the whole file
        NotAFile,  // missing, or not a regular file: nothing was read
        ReadError, // opened, but reading failed part way
        Abandoned, // `abandon` said so while hashing
    };
    Outcome outcome = NotAFile;
    QByteArray hex;  // 64 lower-case hex digits when hashed
    qint64 size = 0; // at the open
    qint64 read = 0; // bytes hashed
};

// Reports bytes hashed so far and the file's size.
using ProgressFunction = std::function<void(qint64 qintDone, qint64 qintSize)>;
// Asked before each block: true cuts the hashing short.
using AbandonFunction = std::function<bool()>;

// Hashes files with SHA-256, one after another; its buffer and digest context
// serve every file it hashes. One hasher belongs to one thread at a time.
class FileHasher
{
public:
    FileHasher();
    ~FileHasher();
    FileHasher(const FileHasher&) = delete;
    FileHasher& operator=(const FileHasher&) = delete;

    // From now on only files that lie inside `rqstrRoot` once every
    // symbolic link on their way is resolved are hashed; any other is
    // refused unread, as a missing file is. An empty root lifts the bound.
    void confineTo(const QString& rqstrRoot);

    // The digest of a regular file, read in large blocks. Anything that is
    // not a regular file (a folder, a FIFO, a device, a missing path) is
    // refused without being read, so a device that never ends or a FIFO
    // without a writer cannot hold the caller. `progress` is called after each
    // block whose whole percent of the size differs from the last one
    // reported, and always after the last block; a file of length 0 reports
    // nothing.
    FileDigest hash(const QString& rqstrPath, const ProgressFunction& progress = ProgressFunction(),
                    const AbandonFunction& abandon = AbandonFunction());

    // Bytes read per block.
    static constexpr int kBlockSize = 256 * 1024;

private:
    // Whether the open file lies inside the bound.
    bool openedWithin(int fd) const;

    QByteArray m_buffer;
    evp_md_ctx_st* m_context;
    // the bound's resolved path, without a trailing "/"; empty: none
    QByteArray m_root;
    bool m_bConfined = false;
};

} // namespace InstallIntegrity
