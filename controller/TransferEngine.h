#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QUrl>

class TransferWorker;

// One file to fetch: what to ask, and where the answer goes.
struct TransferRequest
{
    QUrl url;
    // "GET", or "POST" with `body`
    QByteArray method = QByteArrayLiteral("GET");
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // The file's final name. Until it is whole it is written as this name
    // followed by ".temp", beside it; that name is always made afresh, and a
    // file or a link found there is removed first, not written through.
    QString targetPath;
    // The folder that the target's own folders are made and entered below
    // without following a symbolic link: a link among them fails the
    // transfer (`NotCreated`). Empty: only the target's name is guarded, its
    // folder is taken as it is named.
    QString confinedTo;
    // Whether what arrived of a download that broke off or was cancelled stays
    // under its temporary name; an answer that is no file is always removed.
    bool keepPartial = true;
    // Whether a part that an earlier attempt left under the temporary name is
    // continued rather than fetched again (GET only). Beside the part a small
    // record, "<temporary name>.state", names the file it belongs to: the
    // URL, the full length and the answer's ETag or Last-Modified (key=value
    // lines). It is written atomically (a new name, flushed, renamed over
    // the old one) once the part holds 1 MiB of the answer it describes, and
    // removed before a part is emptied. The part is unbuffered and only ever
    // appended to, in the order the bytes came, so its size is where the
    // next attempt continues: a process killed at any point leaves a part
    // that its record, when there is one, vouches for, and loses no byte
    // that was written. The record holds no size for that reason.
    // With a record for this URL (and the expected size, when one is given)
    // the next attempt asks for the rest ("Range: bytes=<size>-", "If-Range:
    // <validator>"): 206 from exactly there is appended (the part is hashed
    // first, so that the digest covers the whole file), 200 starts the file
    // over, 416 delivers the part when it is whole and right, and else
    // fetches the file again. A part without a record that vouches for it is
    // never continued. Implies `keepPartial` for a transfer that broke off,
    // was cancelled or met a server error (5xx), when something arrived.
    bool resume = false;
    // A peer that sends nothing for this long fails the transfer, which is
    // then a network failure like a broken connection.
    int stallTimeoutMs = 60 * 1000;
    // What the file must be, when that is known beforehand (from a signed
    // answer): its size, past which nothing more is read, and its SHA-256
    // in lower-case hex, taken as the bytes stream through.
    qint64 expectedSize = -1;
    QByteArray expectedSha256;
    // The room the answer may take on the target's disk, in bytes; -1 for
    // no bound. An answer that announces more is refused before a byte of
    // its body is read, and one whose bytes pass it is stopped there; either
    // ends as `NoRoom`, and nothing of it is kept.
    qint64 roomBytes = -1;
};

// How a transfer ended; only `Delivered` put a file under its final name.
enum class TransferOutcome
{
    Delivered,
    // the temporary file could not be created
    NotCreated,
    // the connection failed or broke off, TLS refused the peer, or the
    // answer was cut short by the transport
    NetworkFailure,
    // the answer was not a file: a redirect, an error, "no content", an
    // interim answer, a partial answer that was not asked for or that does
    // not continue the part where it ends
    BadStatus,
    // the body was shorter or longer than its Content-Length
    WrongLength,
    // a write, flush or the move to the final name failed
    WriteFailed,
    // the file's size or SHA-256 is not the one it must have
    WrongContent,
    // the answer announced or brought more than `roomBytes`
    NoRoom,
    Canceled,
};

struct TransferResult
{
    quint64 id = 0;
    TransferOutcome outcome = TransferOutcome::Canceled;
    int httpStatus = 0;
    // bytes written under the temporary name
    qint64 bytes = 0;
    // where the answer began: the size of the part it continued, else 0
    qint64 resumedFrom = 0;
    // what went wrong, for a log line; empty when delivered
    QString detail;

    bool delivered() const { return outcome == TransferOutcome::Delivered; }
};
Q_DECLARE_METATYPE(TransferResult)

// Fetches files off the window's thread, a few transfers at once, each
// written to disk as it arrives in bounded memory, through a network access
// manager on the engine's worker thread, or, for an http or https transfer
// that goes to its host without a proxy, on a thread of its own through the
// networking library's HTTP client (unless VELORIN_TRANSFER_PATH=qt): that
// thread receives, decrypts, hashes, paces and writes the body, and keeps the connection
// for the next transfer to the same host; everything else (a proxy, a host
// with IPv6 addresses only, another scheme) stays with Qt's stack. Both trust
// the same roots, check the host name, follow no redirect and share one rate
// limit and one set of rules for the answer. Its owner calls it from one
// thread; the reports come back to that thread as queued signals of plain
// values.
class TransferEngine : public QObject
{
    Q_OBJECT

public:
    // How many transfers run at once; the rest wait their turn in the order
    // they were started.
    static constexpr int kMaxRunning = 4;

    explicit TransferEngine(QObject* pParent = nullptr);
    // Aborts what runs and waits for the worker thread to end.
    ~TransferEngine() override;

    // Queues a transfer; the id names it in the reports.
    quint64 start(const TransferRequest& rRequest);
    // Aborts one transfer at once, or takes it out of the queue; it reports
    // `Canceled` unless it had already ended.
    void cancel(quint64 uiId);
    void cancelAll();

    // What all transfers together may read, in bytes a second; 0 is no
    // limit. It applies at once, to the transfers under way too.
    void setRateLimit(qint64 iBytesPerSecond);
    qint64 rateLimit() const { return m_iRateLimit; }

signals:
    // Bytes received and expected (-1 when unknown), at most about 30 times
    // a second per transfer.
    void progress(quint64 uiId, qint64 iReceived, qint64 iTotal);
    // Once per started transfer.
    void finished(const TransferResult& rResult);

private:
    QThread m_thread;
    TransferWorker* m_worker = nullptr;
    quint64 m_uiNextId = 1;
    qint64 m_iRateLimit = 0;
};
