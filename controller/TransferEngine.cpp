#include "controller/TransferEngine.h"

#include "controller/PathRules.h"
#include "controller/SharedRateLimiter.h"
#include "net/http/HTTP.h"
#include "net/transport/ProxyTunnel.h"
#include "platform/ThreadHandOff.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QThreadPool>
#include <QTimer>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const QLatin1String kTempSuffix(".temp");
// beside a part that a later attempt may continue: what file it belongs to
const QByteArray kStateSuffix(".state");
// A record is written once the part holds this much: a smaller part is
// fetched again rather than continued, and a file that arrives in one go
// costs no more than before (a flushed record per file made 500 small
// packages several seconds slower).
constexpr qint64 kRecordAfter = 1024 * 1024;
// a record is a few short lines
constexpr std::size_t kRecordLimit = 16 * 1024;
// What a reply holds for the worker at most, and what one read takes. With a
// bound of 256 KiB or more Qt's network thread hands the data over in a
// slower way: a 256 MiB package arrived at 230 MiB/s with 256 KiB or 1 MiB,
// at 365 MiB/s with 64 KiB, as fast as with no bound (bench/update).
constexpr qint64 kReplyBufferSize = 64 * 1024;
constexpr std::size_t kReadBlock = 256 * 1024;
// how much is written before the disk is asked to catch up
constexpr qint64 kWritebackBlock = 8 * 1024 * 1024;
// progress reports of one transfer are at least this far apart
constexpr int kProgressIntervalMs = 33;

// Connections the direct path keeps open between transfers, per endpoint.
constexpr std::size_t kIdleConnectionsPerEndpoint = TransferEngine::kMaxRunning;

// What the transfer's checks read of an answer, from either stack.
struct TransferHead
{
    int status = 0;
    QString reason;
    // names as they came; looked up without regard to case
    QList<QPair<QByteArray, QByteArray>> headers;
    // -1: the answer named none
    qint64 contentLength = -1;

    // the last of that name, as a repeated header's last value counts
    QByteArray header(const QByteArray& name) const
    {
        for (auto it = headers.crbegin(); it != headers.crend(); ++it)
            if (it->first.compare(name, Qt::CaseInsensitive) == 0)
                return it->second;
        return QByteArray();
    }
};

// Only an answer that carries the whole file delivers it: no redirect, no
// error, no "no content", no partial content (a part that was asked for is
// taken apart from these).
bool carriesTheFile(int iStatus)
{
    return iStatus >= 200 && iStatus < 300 && iStatus != 204 && iStatus != 206;
}

// What the record beside a part says of the file the part belongs to.
struct PartRecord
{
    QByteArray url;
    qint64 length = -1;
    QByteArray etag;
    QByteArray lastModified;

    // what If-Range names: a strong ETag, else the Last-Modified date
    QByteArray validator() const { return etag.isEmpty() ? lastModified : etag; }
};

// "key=value" lines; the values are header values and an encoded URL, which
// hold no line end.
QByteArray recordText(const PartRecord& rRecord)
{
    QByteArray text = "url=" + rRecord.url + "\nlength=" + QByteArray::number(rRecord.length) + '\n';
    if (!rRecord.etag.isEmpty())
        text += "etag=" + rRecord.etag + '\n';
    if (!rRecord.lastModified.isEmpty())
        text += "last-modified=" + rRecord.lastModified + '\n';
    return text;
}

// False for a record that could not vouch for a part: no URL, no length, no
// validator. Keys it does not know are passed over.
bool parseRecord(const QByteArray& text, PartRecord& rRecord)
{
    for (const QByteArray& line : text.split('\n'))
    {
        const int iEquals = line.indexOf('=');
        if (line.isEmpty() || iEquals <= 0)
            continue;
        const QByteArray key = line.left(iEquals);
        const QByteArray value = line.mid(iEquals + 1);
        if (key == "url")
            rRecord.url = value;
        else if (key == "length")
        {
            bool bNumber = false;
            rRecord.length = value.toLongLong(&bNumber);
            if (!bNumber)
                rRecord.length = -1;
        }
        else if (key == "etag")
            rRecord.etag = value;
        else if (key == "last-modified")
            rRecord.lastModified = value;
    }
    return !rRecord.url.isEmpty() && rRecord.length > 0 && !rRecord.validator().isEmpty();
}

// A value a record may keep: a header value of one line.
bool fitsARecord(const QByteArray& value)
{
    return !value.contains('\n') && !value.contains('\r') && !value.contains('\0');
}

// "bytes <first>-<last>/<length>"; "bytes */<length>" gives first and last -1.
bool parseContentRange(const QByteArray& value, qint64& riFirst, qint64& riLast, qint64& riLength)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return false;
    const QByteArray range = text.mid(6).trimmed();
    const int iSlash = range.indexOf('/');
    if (iSlash < 0)
        return false;
    bool bOk = false;
    riLength = range.mid(iSlash + 1).toLongLong(&bOk);
    if (!bOk || riLength < 0)
        return false;
    const QByteArray span = range.left(iSlash);
    if (span == "*")
    {
        riFirst = riLast = -1;
        return true;
    }
    const int iDash = span.indexOf('-');
    if (iDash <= 0)
        return false;
    bool bFirst = false;
    bool bLast = false;
    riFirst = span.left(iDash).toLongLong(&bFirst);
    riLast = span.mid(iDash + 1).toLongLong(&bLast);
    return bFirst && bLast && riFirst >= 0 && riLast >= riFirst;
}

bool writeAll(int iFile, const QByteArray& data)
{
    const char* p = data.constData();
    qint64 iLeft = data.size();
    while (iLeft > 0)
    {
        const ssize_t iWritten = ::write(iFile, p, static_cast<std::size_t>(iLeft));
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return false;
        p += iWritten;
        iLeft -= iWritten;
    }
    return true;
}

// Replaces the record in one step: written under a name of its own, flushed,
// then renamed over the old one, so that a reader finds the old record or
// the new one, whole.
bool writeRecord(int iFolder, const QByteArray& stateName, const PartRecord& rRecord)
{
    const QByteArray newName = stateName + ".new";
    ::unlinkat(iFolder, newName.constData(), 0);
    const int iFile =
        ::openat(iFolder, newName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (iFile < 0)
        return false;
    bool bWritten = writeAll(iFile, recordText(rRecord)) && ::fsync(iFile) == 0;
    ::close(iFile);
    bWritten = bWritten && ::renameat(iFolder, newName.constData(), iFolder, stateName.constData()) == 0;
    if (!bWritten)
        ::unlinkat(iFolder, newName.constData(), 0);
    return bWritten;
}

// The record beside a part, when there is one that can be read.
bool readRecord(int iFolder, const QByteArray& stateName, PartRecord& rRecord)
{
    const int iFile = ::openat(iFolder, stateName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (iFile < 0)
        return false;
    QByteArray text(static_cast<int>(kRecordLimit), '\0');
    qint64 iHave = 0;
    for (;;)
    {
        const ssize_t iRead =
            ::read(iFile, text.data() + iHave, kRecordLimit - static_cast<std::size_t>(iHave));
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0)
        {
            if (iRead < 0)
                iHave = -1;
            break;
        }
        iHave += iRead;
        if (iHave == static_cast<qint64>(kRecordLimit))
        {
            // no record is that long
            iHave = -1;
            break;
        }
    }
    ::close(iFile);
    if (iHave <= 0)
        return false;
    text.truncate(static_cast<int>(iHave));
    return parseRecord(text, rRecord);
}

} // namespace

// Lives on the engine's thread; everything below runs there.
class TransferWorker : public QObject
{
public:
    explicit TransferWorker(TransferEngine* pEngine) : m_engine(pEngine)
    {
        m_buffer.resize(kReadBlock);
        m_disk.setMaxThreadCount(TransferEngine::kMaxRunning);
        // moves to the worker's thread along with it
        m_tick.setParent(this);
        m_tick.setInterval(kProgressIntervalMs);
        connect(&m_tick, &QTimer::timeout, this, [this] { reportProgress(); });
        m_resume.setParent(this);
        m_resume.setSingleShot(true);
        m_resume.setTimerType(Qt::PreciseTimer);
        connect(&m_resume, &QTimer::timeout, this, [this] { resumeReading(); });
        // The direct path by default: with the window present it takes a
        // large package at 0.8 to 1.0 of curl's speed where Qt's stack, whose
        // own thread decrypts and hands the body on, took 0.6 (bench/update,
        // bench/mods). VELORIN_TRANSFER_PATH=qt sends everything through
        // Qt's stack.
        m_directPath = qgetenv("VELORIN_TRANSFER_PATH") != "qt";
    }

    void setRateLimit(qint64 iBytesPerSecond)
    {
        // wakes the direct path's transfers that wait for their budget
        m_limiter.setRate(iBytesPerSecond);
        // the wait ahead was reckoned at the old rate
        m_resume.stop();
        resumeReading();
    }

    void enqueue(quint64 uiId, const TransferRequest& rRequest)
    {
        m_waiting.push_back({uiId, rRequest});
        pump();
    }

    void cancel(quint64 uiId)
    {
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
        {
            if (it->first == uiId)
            {
                m_waiting.erase(it);
                report({uiId, TransferOutcome::Canceled, 0, 0, 0, QString()});
                return;
            }
        }
        const auto it = m_running.find(uiId);
        if (it == m_running.end())
            return;
        Running& rRun = *it->second;
        rRun.canceled = true;
        if (rRun.reply)
        {
            rRun.reply->abort();
            return;
        }
        // the direct path's thread leaves its connect, wait or budget at once
        // and reports its end from there
        rRun.abort.Abort();
        m_limiter.wake();
    }

    void cancelAll()
    {
        while (!m_waiting.empty())
            cancel(m_waiting.front().first);
        std::vector<quint64> ids;
        for (const auto& rEntry : m_running)
            ids.push_back(rEntry.first);
        for (const quint64 uiId : ids)
            cancel(uiId);
    }

    // Before the thread ends: everything stops without a report.
    void shutdown()
    {
        m_silent = true;
        // files under way to disk get there
        m_disk.waitForDone();
        m_waiting.clear();
        cancelAll();
        // the direct path's transfers end here, not in a report that would
        // come after the worker is gone
        std::vector<quint64> direct;
        for (const auto& rEntry : m_running)
            if (!rEntry.second->reply)
                direct.push_back(rEntry.first);
        for (const quint64 uiId : direct)
            end(uiId);
        m_disk.waitForDone();
        m_tick.stop();
        m_resume.stop();
        delete m_manager;
        m_manager = nullptr;
        closeIdleConnections();
        m_client.reset();
    }

private:
    using SocketType = nVorn::HTTPSClient::SocketType;

    struct Running
    {
        ~Running()
        {
            if (folder >= 0)
                ::close(folder);
        }

        quint64 id = 0;
        TransferRequest request;
        // the Qt path's reply; none while the direct path serves the transfer
        QNetworkReply* reply = nullptr;
        // the direct path's thread, and what cuts its connect and waits short
        std::thread thread;
        nVorn::ConnectionAbort abort;
        // the direct path found it cannot serve the URL as the Qt path
        // would (no IPv4 address): the Qt path takes the transfer over
        bool handOver = false;
        // the answer's head, once it came
        TransferHead head;
        // why the connection failed or broke off; empty while it did not
        QString networkError;
        // the target's folder, and the names of the file in it
        int folder = -1;
        QByteArray tempName;
        QByteArray finalName;
        QByteArray stateName;
        QFile file;
        // A part that an earlier attempt left, continued from here (0: none),
        // with the record that vouches for it; once the answer continues
        // it, `base` is where the answer's bytes start in the file.
        qint64 resumeFrom = 0;
        qint64 base = 0;
        PartRecord record;
        // the answer's record, written once the part holds kRecordAfter bytes
        bool recordPending = false;
        // the answer's status was taken
        bool answered = false;
        // the server said the part is all there is (416), and it is whole
        bool partWhole = false;
        // the part turned out not to be the file: it goes, and the file is
        // fetched again from its start
        bool restart = false;
        // read by the engine's thread while the direct path's thread counts
        std::atomic<qint64> received{0};
        std::atomic<qint64> total{-1};
        // bytes written, and how far the disk was asked to catch up
        qint64 written = 0;
        qint64 writebackFrom = 0;
        qint64 reported = -1;
        std::atomic<bool> canceled{false};
        // the SHA-256 of what was written, when the request names one
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{nullptr, &EVP_MD_CTX_free};
        // a failure found before the reply ended
        TransferOutcome failure = TransferOutcome::Delivered;
        QString detail;
    };

    QNetworkAccessManager* manager()
    {
        if (!m_manager)
        {
            m_manager = new QNetworkAccessManager(this);
            // certificate errors are never ignored: the transfer fails
            connect(m_manager, &QNetworkAccessManager::sslErrors, this,
                    [this](QNetworkReply* pReply, const QList<QSslError>& rErrors)
                    {
                        for (auto& rEntry : m_running)
                        {
                            if (rEntry.second->reply == pReply)
                            {
                                rEntry.second->failure = TransferOutcome::NetworkFailure;
                                rEntry.second->detail = rErrors.isEmpty()
                                                            ? QStringLiteral("TLS refused the peer")
                                                            : rErrors.first().errorString();
                            }
                        }
                        pReply->abort();
                    });
        }
        return m_manager;
    }

    void pump()
    {
        while (!m_waiting.empty() && static_cast<int>(m_running.size()) < TransferEngine::kMaxRunning)
        {
            const std::pair<quint64, TransferRequest> next = m_waiting.front();
            m_waiting.pop_front();
            begin(next.first, next.second);
        }
        if (m_running.empty())
            m_tick.stop();
        else if (!m_tick.isActive())
            m_tick.start();
    }

    void begin(quint64 uiId, const TransferRequest& rRequest)
    {
        auto pRun = std::make_unique<Running>();
        pRun->id = uiId;
        pRun->request = rRequest;
        // ranges are answered to GET only
        pRun->request.resume = rRequest.resume && rRequest.method == "GET";
        if (!rRequest.expectedSha256.isEmpty())
        {
            pRun->digest.reset(EVP_MD_CTX_new());
            if (pRun->digest)
                EVP_DigestInit_ex(pRun->digest.get(), EVP_sha256(), nullptr);
        }
        QString qstrDetail;
        if (!openTemporary(*pRun, qstrDetail))
        {
            report({uiId, TransferOutcome::NotCreated, 0, 0, 0, qstrDetail});
            return;
        }
        Running& rRun = *pRun;
        m_running.emplace(uiId, std::move(pRun));
        if (servesDirectly(rRequest.url))
            startDirect(rRun);
        else
            startReply(rRun);
    }

    // The direct path serves a URL when it reaches the host as Qt's stack
    // would: http or https, a host that is no IPv6 address, and no proxy on
    // the way for either stack (a proxy stays Qt's to use, with Qt's rules).
    // A name without an IPv4 address is handed back from the transfer's
    // thread (see fetchDirect).
    bool servesDirectly(const QUrl& url) const
    {
        if (!m_directPath)
            return false;
        const QString qstrScheme = url.scheme().toLower();
        const bool bSecure = qstrScheme == QLatin1String("https");
        if ((!bSecure && qstrScheme != QLatin1String("http")) || url.host().isEmpty() ||
            url.host().contains(QLatin1Char(':')))
            return false;
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
        if (!proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy)
            return false;
        // the networking library tunnels TLS through the proxy https_proxy
        // names, also where Qt goes direct (HTTPS_PROXY, an address block in
        // no_proxy)
        const int iPort = url.port(bSecure ? 443 : 80);
        return !bSecure || !nVorn::ProxySettings::FromEnvironment().AppliesTo(
                               url.host(QUrl::FullyEncoded).toStdString(), static_cast<std::uint16_t>(iPort));
    }

    void startReply(Running& rRun)
    {
        const TransferRequest& rRequest = rRun.request;
        const quint64 uiId = rRun.id;
        QNetworkRequest request(rRequest.url);
        for (const auto& rHeader : rRequest.headers)
            request.setRawHeader(rHeader.first, rHeader.second);
        if (rRun.request.resume)
        {
            // ranges count the bytes as they are stored, not as Qt would
            // unpack them
            request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        }
        if (rRun.resumeFrom > 0)
        {
            request.setRawHeader(QByteArrayLiteral("Range"),
                                 "bytes=" + QByteArray::number(rRun.resumeFrom) + '-');
            // a file that changed since comes whole (200), not as a rest
            // that does not fit the part
            request.setRawHeader(QByteArrayLiteral("If-Range"), rRun.record.validator());
        }
        // a redirect is an answer like any other, and no file
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // a peer that stalls does not hold the transfer for ever
        request.setTransferTimeout(rRequest.stallTimeoutMs);
        QNetworkReply* pReply =
            rRequest.method == "POST" ? manager()->post(request, rRequest.body) : manager()->get(request);
        // What the reply holds is bounded, whatever the file's size and
        // however slowly the disk takes it. Without a bound a 1 GiB download
        // grew the launcher by 100 MiB and more while the disk caught up
        // (bench/update).
        pReply->setReadBufferSize(kReplyBufferSize);
        rRun.reply = pReply;
        Running* pRaw = &rRun;
        connect(pReply, &QNetworkReply::metaDataChanged, this, [this, pRaw] { checkStatus(*pRaw); });
        connect(pReply, &QNetworkReply::readyRead, this, [this, pRaw] { drain(*pRaw); });
        connect(pReply, &QNetworkReply::downloadProgress, this,
                [pRaw](qint64 iReceived, qint64 iTotal)
                {
                    // of the whole file, when the answer continues a part
                    pRaw->received = pRaw->base + iReceived;
                    pRaw->total = iTotal < 0 ? -1 : pRaw->base + iTotal;
                });
        connect(pReply, &QNetworkReply::finished, this, [this, uiId] { end(uiId); });
    }

    // One thread per transfer connects, asks, and reads, checks, paces and
    // writes the body itself: no byte is handed between threads on the way.
    // Its end comes back to this thread, which takes it from there as it
    // takes the end of a reply.
    void startDirect(Running& rRun)
    {
        if (!m_client)
        {
            m_client = std::make_unique<nVorn::HTTPSClient>();
            // each transfer's own thread receives and decrypts what it reads
            m_client->SetDirectReceive(true);
        }
        // taken here, where cancel runs: a cancel before the thread starts
        // is not lost
        const nVorn::AbortToken token(rRun.abort, rRun.abort.Round());
        const quint64 uiId = rRun.id;
        Running* pRaw = &rRun;
        rRun.thread = std::thread(
            [this, pRaw, token, uiId]
            {
                fetchDirect(*pRaw, token);
                QMetaObject::invokeMethod(this, handoff::carried([this, uiId] { directEnded(uiId); }),
                                          Qt::QueuedConnection);
            });
    }

    void directEnded(quint64 uiId)
    {
        const auto it = m_running.find(uiId);
        if (it == m_running.end())
            return;
        Running& rRun = *it->second;
        if (rRun.thread.joinable())
            rRun.thread.join();
        if (rRun.handOver && !rRun.canceled)
        {
            rRun.handOver = false;
            startReply(rRun);
            return;
        }
        end(uiId);
    }

    // Collects what one read of the body brings, in a buffer of a fixed size.
    class BodyBuffer : public std::streambuf
    {
    public:
        explicit BodyBuffer(std::vector<char>& rBuffer) : m_buffer(rBuffer) {}
        void clear() { m_size = 0; }
        std::size_t size() const { return m_size; }

    protected:
        std::streamsize xsputn(const char* p, std::streamsize iCount) override
        {
            const std::size_t uiTaken = std::min(static_cast<std::size_t>(iCount), m_buffer.size() - m_size);
            std::memcpy(m_buffer.data() + m_size, p, uiTaken);
            m_size += uiTaken;
            return static_cast<std::streamsize>(uiTaken);
        }
        int_type overflow(int_type c) override
        {
            if (traits_type::eq_int_type(c, traits_type::eof()) || m_size == m_buffer.size())
                return traits_type::eof();
            m_buffer[m_size++] = traits_type::to_char_type(c);
            return c;
        }

    private:
        std::vector<char>& m_buffer;
        std::size_t m_size = 0;
    };

    static QString describe(const std::error_code& error, const TransferRequest& rRequest)
    {
        if (error == nVorn::HTTP::MakeError(nVorn::HTTP::kTimedOut))
            return QStringLiteral("nothing arrived for %1 s").arg(rRequest.stallTimeoutMs / 1000.0);
        if (error == nVorn::HTTP::MakeError(nVorn::HTTP::kUnknown))
            return QStringLiteral("the connection was closed");
        return QString::fromStdString(error.message());
    }

    // On the transfer's own thread: everything here touches the transfer,
    // the shared budget and the pool of open connections, nothing else.
    void fetchDirect(Running& rRun, const nVorn::AbortToken& token)
    {
        const TransferRequest& rRequest = rRun.request;
        const bool bSecure = rRequest.url.scheme().toLower() == QLatin1String("https");
        const std::string host = rRequest.url.host(QUrl::FullyEncoded).toStdString();
        const int iPort = rRequest.url.port(bSecure ? 443 : 80);
        const int iMode = bSecure ? 1 : 0;
        nVorn::Address address(host, static_cast<std::uint16_t>(iPort), iMode);
        address.SetKind(1);
        if (address.GetIPv4() == 0)
        {
            // the library reaches IPv4 only; Qt's stack tries every address
            // the name has, and says why when there is none
            rRun.handOver = true;
            return;
        }
        std::string target =
            rRequest.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment)
                .toStdString();
        if (target.empty())
            target = "/";
        const std::string hostHeader = rRequest.url.port() < 0 ? host : host + ':' + std::to_string(iPort);
        const std::string key = host + ':' + std::to_string(iPort) + ':' + std::to_string(iMode);
        const int iConnectSeconds = std::max(1, (rRequest.stallTimeoutMs + 999) / 1000);
        std::vector<char> buffer(kReadBlock);

        // a connection kept from an earlier transfer may have been closed by
        // the server meanwhile: then the request goes again on a new one
        for (int iAttempt = 0; iAttempt < 2; ++iAttempt)
        {
            SocketType* pSocket = nullptr;
            int iConnection = takeIdleConnection(key, pSocket);
            const bool bReused = iConnection != 0;
            if (!bReused)
            {
                iConnection = m_client->Connect(address, iMode, iConnectSeconds, token);
                // held until the connection is given up, so that its id
                // is never another connection's meanwhile
                pSocket = iConnection != 0 ? m_client->GetSocket(iConnection) : nullptr;
                if (!pSocket)
                {
                    if (iConnection != 0)
                        m_client->Disconnect(iConnection);
                    const std::string message = m_client->GetLastError();
                    rRun.networkError = message.empty() ? QStringLiteral("the connection failed")
                                                        : QString::fromStdString(message);
                    return;
                }
            }
            bool bAnswered = false;
            bool bReusable = false;
            m_client->ProcessTransaction(
                iConnection, [&](nVorn::HTTPSClientRequest& rOut) { ask(rRun, hostHeader, target, rOut); },
                [&](const std::error_code& error, nVorn::HTTPSClientResponse& rIn)
                {
                    if (error)
                    {
                        rRun.networkError = describe(error, rRequest);
                        return;
                    }
                    bAnswered = true;
                    readBody(rRun, rIn, buffer);
                    bReusable =
                        !rIn.Ok() && !rIn.Error() && rIn.GetResponse().GetHeader("connection") != "close";
                },
                [&rRun] { return rRun.canceled.load(); }, token);
            if (bReusable && !rRun.canceled)
                keepIdleConnection(key, iConnection, pSocket);
            else
            {
                m_client->Disconnect(iConnection);
                m_client->ReleaseSocket(pSocket);
            }
            if (bAnswered || !bReused || rRun.canceled)
                return;
            rRun.networkError.clear();
        }
    }

    static void ask(const Running& rRun, const std::string& hostHeader, const std::string& target,
                    nVorn::HTTPSClientRequest& rOut)
    {
        const TransferRequest& rRequest = rRun.request;
        nVorn::HTTPRequest& rHead = rOut.GetRequest();
        const bool bPost = rRequest.method == "POST";
        rHead.SetMethod(bPost ? nVorn::HTTPRequest::POST : nVorn::HTTPRequest::GET);
        rHead.SetTarget(target);
        rHead.SetHeader("host", hostHeader);
        // the services see the launcher as they did through Qt's stack
        rHead.SetHeader("user-agent", "Mozilla/5.0");
        for (const auto& rHeader : rRequest.headers)
            rHead.SetHeader(rHeader.first.toStdString(), rHeader.second.toStdString());
        if (rRun.resumeFrom > 0)
        {
            rHead.SetHeader("range", "bytes=" + std::to_string(rRun.resumeFrom) + '-');
            rHead.SetHeader("if-range", rRun.record.validator().toStdString());
        }
        // a redirect is an answer like any other, and no file
        rOut.SetRedirectRule(nVorn::RedirectRule::None);
        rOut.SetResponseTimeoutMs(static_cast<std::uint32_t>(std::max(1, rRequest.stallTimeoutMs)));
        if (bPost)
        {
            rHead.SetContentLength(static_cast<std::uint64_t>(rRequest.body.size()));
            std::istringstream body(rRequest.body.toStdString());
            while (rOut.Ok() && rOut.Write(body) > 0)
            {
            }
        }
    }

    // The answer's head decides, as for a reply; then the body is read as
    // the budget allows, each read written before the next.
    void readBody(Running& rRun, nVorn::HTTPSClientResponse& rIn, std::vector<char>& rBuffer)
    {
        const nVorn::HTTPResponse& rResponse = rIn.GetResponse();
        TransferHead head;
        head.status = rResponse.GetStatus();
        head.reason = QString::fromStdString(rResponse.GetReason());
        for (const auto& rHeader : rResponse.GetHeaders())
            head.headers.append(
                {QByteArray::fromStdString(rHeader.first), QByteArray::fromStdString(rHeader.second)});
        if (rResponse.HasHeader("content-length"))
            head.contentLength = static_cast<qint64>(rResponse.GetContentLength());
        takeHead(rRun, head, rBuffer);
        // an answer that is no file is not read: its connection goes
        if (rRun.failure != TransferOutcome::Delivered || rRun.canceled)
            return;
        rRun.total = head.contentLength < 0 ? -1 : rRun.base + head.contentLength;

        BodyBuffer sink(rBuffer);
        std::ostream out(&sink);
        qint64 iCredit = 0;
        while (rIn.Ok() && !rRun.canceled)
        {
            std::size_t uiMost = rBuffer.size();
            const bool bPaced = m_limiter.limited();
            if (bPaced)
            {
                if (iCredit <= 0)
                {
                    const qint64 iGrant = m_limiter.acquire(kReplyBufferSize, rRun.canceled);
                    if (iGrant == 0)
                        break;
                    iCredit = iGrant == std::numeric_limits<qint64>::max() ? 0 : iCredit + iGrant;
                }
                if (iCredit > 0)
                    uiMost = std::min(uiMost, static_cast<std::size_t>(iCredit));
            }
            sink.clear();
            out.clear();
            rIn.ReadSome(out, uiMost);
            const qint64 iRead = static_cast<qint64>(sink.size());
            if (iRead == 0)
                continue;
            iCredit -= std::min(iCredit, iRead);
            // a limit set while this read waited counts what it brought
            if (!bPaced && m_limiter.limited())
                m_limiter.take(iRead);
            if (!consume(rRun, rBuffer.data(), iRead))
                return;
            rRun.received = rRun.base + static_cast<qint64>(rIn.BytesRead());
        }
        if (rIn.Error() && !rRun.canceled)
            rRun.networkError = describe(rIn.Error(), rRun.request);
    }

    int takeIdleConnection(const std::string& key, SocketType*& rpSocket)
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        for (auto it = m_idle.find(key); it != m_idle.end() && it->first == key; it = m_idle.find(key))
        {
            const std::pair<int, SocketType*> connection = it->second;
            m_idle.erase(it);
            // An idle connection has nothing to read: bytes waiting there are
            // more than the last answer announced, or the server's close, and
            // the next answer would begin with them.
            if (connection.second->IsConnected() && connection.second->WaitOnIncoming(0) == 0)
            {
                rpSocket = connection.second;
                return connection.first;
            }
            m_client->Disconnect(connection.first);
            m_client->ReleaseSocket(connection.second);
        }
        return 0;
    }

    void keepIdleConnection(const std::string& key, int iConnection, SocketType* pSocket)
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        if (m_idle.count(key) < kIdleConnectionsPerEndpoint)
        {
            m_idle.emplace(key, std::make_pair(iConnection, pSocket));
            return;
        }
        m_client->Disconnect(iConnection);
        m_client->ReleaseSocket(pSocket);
    }

    void closeIdleConnections()
    {
        std::lock_guard<std::mutex> lock(m_idleMutex);
        for (const auto& rEntry : m_idle)
        {
            m_client->Disconnect(rEntry.second.first);
            m_client->ReleaseSocket(rEntry.second.second);
        }
        m_idle.clear();
    }

    // Makes the target's temporary file. Its folder is reached as the
    // request allows, and held open until the file has its final name, so
    // that the name is taken in the folder that was checked. The temporary
    // name is made new: whatever had it before, a link too, is removed first
    // (the link itself, not what it names), and a link that appears there
    // meanwhile makes the creation fail rather than be followed.
    static bool openTemporary(Running& rRun, QString& rqstrDetail)
    {
        const TransferRequest& rRequest = rRun.request;
        const QFileInfo target(rRequest.targetPath);
        QString qstrRoot = target.path();
        QString qstrBelow;
        if (!rRequest.confinedTo.isEmpty())
        {
            qstrRoot = rRequest.confinedTo;
            qstrBelow = QDir(qstrRoot).relativeFilePath(target.path());
        }
        rRun.folder = pathrules::openFolderBelow(qstrRoot, qstrBelow, rqstrDetail);
        if (rRun.folder < 0)
            return false;
        rRun.finalName = QFile::encodeName(target.fileName());
        rRun.tempName = QFile::encodeName(target.fileName() + kTempSuffix);
        rRun.stateName = rRun.tempName + kStateSuffix;
        if (rRequest.resume && openPart(rRun))
            return true;
        // a part that is not continued goes with its record
        ::unlinkat(rRun.folder, rRun.tempName.constData(), 0);
        ::unlinkat(rRun.folder, rRun.stateName.constData(), 0);
        // a part that may be continued is read back when it is
        const int iAccess = rRequest.resume ? O_RDWR | O_APPEND : O_WRONLY;
        const int iFile = ::openat(rRun.folder, rRun.tempName.constData(),
                                   iAccess | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (iFile < 0)
        {
            rqstrDetail = QStringLiteral("%1 cannot be made: %2")
                              .arg(QDir::toNativeSeparators(rRequest.targetPath + kTempSuffix),
                                   QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        // unbuffered: what arrived is on disk, where a later run can find it
        if (!rRun.file.open(iFile, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::AutoCloseHandle))
        {
            rqstrDetail = rRun.file.errorString();
            ::close(iFile);
            ::unlinkat(rRun.folder, rRun.tempName.constData(), 0);
            return false;
        }
        return true;
    }

    // The part an earlier attempt left, opened for appending when its record
    // vouches for it: the same URL, a full length that the part has not
    // passed (and that the request expects), a validator to ask with. The
    // part is a plain file of its own, not a link.
    static bool openPart(Running& rRun)
    {
        const TransferRequest& rRequest = rRun.request;
        PartRecord record;
        if (!readRecord(rRun.folder, rRun.stateName, record) || record.url != rRequest.url.toEncoded() ||
            (rRequest.expectedSize >= 0 && record.length != rRequest.expectedSize))
            return false;
        const int iFile =
            ::openat(rRun.folder, rRun.tempName.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
        if (iFile < 0)
            return false;
        struct stat info;
        if (::fstat(iFile, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_size <= 0 ||
            info.st_size > record.length ||
            !rRun.file.open(iFile, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::AutoCloseHandle))
        {
            ::close(iFile);
            return false;
        }
        rRun.record = record;
        rRun.resumeFrom = info.st_size;
        rRun.written = rRun.writebackFrom = info.st_size;
        return true;
    }

    // What the answer's status makes of the transfer, taken once: a file
    // from its start, the rest of the part, the part as it is, or no file
    // at all. A non-file answer is stopped as soon as its status is known.
    void checkStatus(Running& rRun)
    {
        if (rRun.answered || rRun.failure != TransferOutcome::Delivered || rRun.canceled)
            return;
        const QVariant status = rRun.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid())
            return;
        TransferHead head;
        head.status = status.toInt();
        head.reason = rRun.reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        head.headers = rRun.reply->rawHeaderPairs();
        const QVariant length = rRun.reply->header(QNetworkRequest::ContentLengthHeader);
        head.contentLength = length.isValid() ? length.toLongLong() : -1;
        takeHead(rRun, head, m_buffer);
        // not from inside the reply's own signal, which is still reporting
        if (rRun.failure != TransferOutcome::Delivered)
            QTimer::singleShot(0, rRun.reply, [pReply = rRun.reply] { pReply->abort(); });
    }

    // The same for both stacks, once per answer.
    static void takeHead(Running& rRun, const TransferHead& rHead, std::vector<char>& rBuffer)
    {
        rRun.answered = true;
        rRun.head = rHead;
        const int iStatus = rHead.status;
        if (rRun.resumeFrom > 0 && iStatus == 206)
            continuePart(rRun, rBuffer);
        else if (rRun.resumeFrom > 0 && iStatus == 416)
            checkPartIsWhole(rRun, rBuffer);
        else if (carriesTheFile(iStatus))
            startPart(rRun);
        else
        {
            rRun.failure = TransferOutcome::BadStatus;
            rRun.detail = QStringLiteral("the answer was %1 %2, not the file").arg(iStatus).arg(rHead.reason);
        }
        const qint64 iRoom = rRun.request.roomBytes;
        if (rRun.failure == TransferOutcome::Delivered && iRoom >= 0 && rHead.contentLength > iRoom)
        {
            rRun.failure = TransferOutcome::NoRoom;
            rRun.detail = QStringLiteral("it is %1 bytes, and %2 bytes are free on the disk")
                              .arg(rHead.contentLength)
                              .arg(iRoom);
        }
    }

    // The whole file comes: a part from before is emptied first, its record
    // gone before it (the server has another file now, or takes no ranges).
    // The answer's own record follows once the part is worth continuing.
    static void startPart(Running& rRun)
    {
        if (!rRun.request.resume)
            return;
        if (rRun.resumeFrom > 0)
        {
            ::unlinkat(rRun.folder, rRun.stateName.constData(), 0);
            if (::ftruncate(rRun.file.handle(), 0) != 0)
            {
                rRun.failure = TransferOutcome::WriteFailed;
                rRun.detail = QStringLiteral("the part %1 could not be emptied: %2")
                                  .arg(QDir::toNativeSeparators(rRun.request.targetPath + kTempSuffix),
                                       QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
            rRun.resumeFrom = 0;
            rRun.written = rRun.writebackFrom = 0;
        }
        PartRecord record;
        record.url = rRun.request.url.toEncoded();
        record.length = rRun.head.contentLength;
        const QByteArray etag = rRun.head.header(QByteArrayLiteral("ETag"));
        // a weak ETag never matches in If-Range
        if (!etag.startsWith("W/") && fitsARecord(etag))
            record.etag = etag;
        const QByteArray lastModified = rRun.head.header(QByteArrayLiteral("Last-Modified"));
        if (fitsARecord(lastModified))
            record.lastModified = lastModified;
        // without its length or a validator, a part could not be continued
        // safely: it is fetched whole next time
        rRun.record = record;
        rRun.recordPending = record.length > 0 && !record.validator().isEmpty();
    }

    // 206: the rest of the part's file, from exactly where the part ends to
    // the file's end, of the length the record names. When the file's
    // digest is to be checked, the part is hashed first, here, so that the
    // digest covers the whole file.
    static void continuePart(Running& rRun, std::vector<char>& rBuffer)
    {
        const QByteArray range = rRun.head.header(QByteArrayLiteral("Content-Range"));
        qint64 iFirst = -1;
        qint64 iLast = -1;
        qint64 iLength = -1;
        if (!parseContentRange(range, iFirst, iLast, iLength) || iFirst != rRun.resumeFrom ||
            iLength != rRun.record.length || iLast != iLength - 1)
        {
            rRun.failure = TransferOutcome::BadStatus;
            rRun.detail = QStringLiteral("the answer's part was \"%1\", and bytes %2 to %3 were asked for")
                              .arg(QString::fromLatin1(range))
                              .arg(rRun.resumeFrom)
                              .arg(rRun.record.length - 1);
            return;
        }
        const QByteArray etag = rRun.head.header(QByteArrayLiteral("ETag"));
        if (!rRun.record.etag.isEmpty() && !etag.isEmpty() && etag != rRun.record.etag)
        {
            rRun.failure = TransferOutcome::BadStatus;
            rRun.detail = QStringLiteral("the rest came of another file (ETag %1, the part's is %2)")
                              .arg(QString::fromLatin1(etag), QString::fromLatin1(rRun.record.etag));
            return;
        }
        rRun.base = rRun.resumeFrom;
        if (rRun.digest && !hashPart(rRun, rBuffer))
            return;
    }

    // 416: the server has nothing past the part. The part is the file when
    // it has the file's length (and, checked at the end, its size and
    // digest); otherwise it goes and the file is fetched again.
    static void checkPartIsWhole(Running& rRun, std::vector<char>& rBuffer)
    {
        qint64 iFirst = -1;
        qint64 iLast = -1;
        qint64 iLength = -1;
        const bool bRange =
            parseContentRange(rRun.head.header(QByteArrayLiteral("Content-Range")), iFirst, iLast, iLength);
        rRun.partWhole = rRun.resumeFrom == rRun.record.length && (!bRange || iLength == rRun.resumeFrom) &&
                         (!rRun.digest || hashPart(rRun, rBuffer));
        rRun.restart = !rRun.partWhole;
        // the answer's own body is no part of the file: it is passed over
        rRun.failure = TransferOutcome::BadStatus;
        rRun.detail = QStringLiteral("the part was not the file");
    }

    // Feeds the part's bytes to the digest, before anything is appended.
    static bool hashPart(Running& rRun, std::vector<char>& rBuffer)
    {
        const int iFile = rRun.file.handle();
        qint64 iAt = 0;
        while (iAt < rRun.resumeFrom)
        {
            const std::size_t uiWant =
                static_cast<std::size_t>(std::min<qint64>(rRun.resumeFrom - iAt, rBuffer.size()));
            const ssize_t iRead = ::pread(iFile, rBuffer.data(), uiWant, iAt);
            if (iRead < 0 && errno == EINTR)
                continue;
            if (iRead <= 0)
            {
                rRun.failure = TransferOutcome::WriteFailed;
                rRun.detail = QStringLiteral("the part %1 could not be read back")
                                  .arg(QDir::toNativeSeparators(rRun.request.targetPath + kTempSuffix));
                return false;
            }
            EVP_DigestUpdate(rRun.digest.get(), rBuffer.data(), static_cast<std::size_t>(iRead));
            iAt += iRead;
        }
        return true;
    }

    void drain(Running& rRun)
    {
        if (rRun.failure == TransferOutcome::Delivered && !rRun.canceled)
            checkStatus(rRun);
        if (rRun.failure != TransferOutcome::Delivered || rRun.canceled)
        {
            // what comes until the abort is passed over, not held
            while (rRun.reply->read(m_buffer.data(), static_cast<qint64>(m_buffer.size())) > 0)
            {
            }
            return;
        }
        for (;;)
        {
            qint64 iWanted = static_cast<qint64>(m_buffer.size());
            // Under a limit, what is not yet due stays in the reply, whose
            // bounded buffer then holds the peer back through TCP; the rest
            // is read when the budget has room again. What a reply holds
            // once it has ended is no longer on the way: it is read at once,
            // and counted all the same.
            if (m_limiter.limited() && !rRun.reply->isFinished())
            {
                if (rRun.reply->bytesAvailable() <= 0)
                    return;
                iWanted = std::min(iWanted, m_limiter.available());
                if (iWanted <= 0)
                {
                    resumeLater();
                    return;
                }
            }
            const qint64 iRead = rRun.reply->read(m_buffer.data(), iWanted);
            if (iRead <= 0)
                return;
            if (m_limiter.limited())
                m_limiter.take(iRead);
            if (!consume(rRun, m_buffer.data(), iRead))
            {
                rRun.reply->abort();
                return;
            }
        }
    }

    // What arrived of the body, in order, on either stack: checked against
    // the size the file may have, hashed and written. False when it ended
    // the transfer.
    static bool consume(Running& rRun, const char* pData, qint64 iRead)
    {
        // not a byte past what the file may hold
        const qint64 iLimit = rRun.request.expectedSize;
        if (iLimit >= 0 && rRun.written + iRead > iLimit)
        {
            rRun.failure = TransferOutcome::WrongContent;
            rRun.detail = QStringLiteral("more than the %1 bytes it must have arrived").arg(iLimit);
            return false;
        }
        // what this answer brought, a part it continues aside
        const qint64 iRoom = rRun.request.roomBytes;
        if (iRoom >= 0 && rRun.written - rRun.base + iRead > iRoom)
        {
            rRun.failure = TransferOutcome::NoRoom;
            rRun.detail = QStringLiteral("more than the %1 bytes free on the disk arrived").arg(iRoom);
            return false;
        }
        if (rRun.digest)
            EVP_DigestUpdate(rRun.digest.get(), pData, static_cast<std::size_t>(iRead));
        // Written here rather than through QFile: a disk that fills up
        // takes part of a block first, and QFile then reported "Unknown
        // error" where the system says "No space left on device".
        if (!writeAll(rRun.file.handle(), QByteArray::fromRawData(pData, static_cast<int>(iRead))))
        {
            const int iError = errno;
            rRun.failure = TransferOutcome::WriteFailed;
            rRun.detail = QString::fromLocal8Bit(std::strerror(iError));
            return false;
        }
        rRun.written += iRead;
        startWriteback(rRun);
        return true;
    }

    // Reading goes on when the budget has room for a reply's buffer, so that
    // a wake-up reads a good part of a transfer, not a few bytes of each.
    void resumeLater()
    {
        if (m_resume.isActive())
            return;
        const qint64 iWaitMs = (m_limiter.waitForUs(kReplyBufferSize) + 999) / 1000;
        m_resume.start(static_cast<int>(std::clamp<qint64>(iWaitMs, 1, 60 * 1000)));
    }

    // Every transfer reads what the budget allows, in turns: the one that
    // went first last time goes last this time, so that one transfer does
    // not take the whole limit.
    void resumeReading()
    {
        std::vector<quint64> ids;
        for (auto it = m_running.lower_bound(m_uiFirstInTurn); it != m_running.end(); ++it)
            ids.push_back(it->first);
        for (auto it = m_running.begin(); it != m_running.end() && it->first < m_uiFirstInTurn; ++it)
            ids.push_back(it->first);
        if (ids.empty())
            return;
        m_uiFirstInTurn = ids.front() + 1;
        for (const quint64 uiId : ids)
        {
            // a read that fails ends its transfer, and may start another
            // the direct path's transfers wait for their budget themselves
            const auto it = m_running.find(uiId);
            if (it != m_running.end() && it->second->reply)
                drain(*it->second);
        }
    }

    // The file is flushed to disk before it takes its name. Asking the disk
    // to write what arrived as it goes, without waiting for it, leaves that
    // flush little to do at the end.
    static void startWriteback(Running& rRun)
    {
        // The record follows the bytes it vouches for: a part killed before
        // it has no record, and is fetched again.
        if (rRun.recordPending && rRun.written >= kRecordAfter)
        {
            rRun.recordPending = false;
            if (!writeRecord(rRun.folder, rRun.stateName, rRun.record))
                ::unlinkat(rRun.folder, rRun.stateName.constData(), 0);
        }
#ifdef __linux__
        if (rRun.written - rRun.writebackFrom < kWritebackBlock)
            return;
        ::sync_file_range(rRun.file.handle(), rRun.writebackFrom, rRun.written - rRun.writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        rRun.writebackFrom = rRun.written;
#else
        Q_UNUSED(rRun);
#endif
    }

    void end(quint64 uiId)
    {
        const auto it = m_running.find(uiId);
        if (it == m_running.end())
            return;
        std::unique_ptr<Running> pRun = std::move(it->second);
        m_running.erase(it);
        if (pRun->thread.joinable())
            pRun->thread.join();
        QNetworkReply* pReply = pRun->reply;
        if (pReply)
        {
            pReply->disconnect(this);
            pReply->deleteLater();
            if (pReply->error() != QNetworkReply::NoError && pRun->networkError.isEmpty())
            {
                // not cancelled here: Qt ended it for its stall
                pRun->networkError = pReply->error() == QNetworkReply::OperationCanceledError
                                         ? QStringLiteral("nothing arrived for %1 s")
                                               .arg(pRun->request.stallTimeoutMs / 1000.0)
                                         : pReply->errorString();
            }
            if (!pRun->answered)
                pRun->head.status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        }

        TransferResult result{uiId, TransferOutcome::Delivered, 0, 0, 0, QString()};
        result.httpStatus = pRun->head.status;
        if (!pRun->canceled && pRun->failure == TransferOutcome::Delivered)
        {
            if (!pRun->networkError.isEmpty())
            {
                // what came before the break is good, in order: the part
                // that a later attempt continues keeps it
                if (pRun->request.resume && pReply)
                    drain(*pRun);
                if (pRun->failure == TransferOutcome::Delivered)
                {
                    pRun->failure = TransferOutcome::NetworkFailure;
                    pRun->detail = pRun->networkError;
                }
            }
            else
            {
                if (pReply)
                {
                    drain(*pRun);
                    checkStatus(*pRun);
                    result.httpStatus = pRun->head.status;
                }
                const bool bRest = result.httpStatus == 206 && pRun->base > 0;
                if (pRun->failure == TransferOutcome::Delivered && !carriesTheFile(result.httpStatus) &&
                    !bRest)
                {
                    pRun->failure = TransferOutcome::BadStatus;
                    pRun->detail = QStringLiteral("the answer carried no file");
                }
            }
        }
        result.bytes = pRun->file.size();
        result.resumedFrom = pRun->partWhole ? pRun->resumeFrom : pRun->base;
        if (pRun->canceled)
            result.outcome = TransferOutcome::Canceled;
        else if (pRun->partWhole)
        {
            // the part is the file, if its size and digest say so
            result.outcome = checkContent(*pRun, result.detail);
            pRun->restart = !result.delivered();
        }
        else if (pRun->failure != TransferOutcome::Delivered)
            result.outcome = pRun->failure;
        else
            result.outcome = checkLength(*pRun, result.detail);
        if (result.outcome == TransferOutcome::Delivered && !pRun->partWhole)
            result.outcome = checkContent(*pRun, result.detail);
        if (pRun->restart && !pRun->canceled)
        {
            // the part goes with its record; the next request asks for the
            // whole file, so this happens once
            pRun->file.close();
            ::unlinkat(pRun->folder, pRun->tempName.constData(), 0);
            ::unlinkat(pRun->folder, pRun->stateName.constData(), 0);
            const TransferRequest request = pRun->request;
            m_ended.push_back(std::move(pRun));
            if (m_ended.size() == 1)
                QTimer::singleShot(0, this, [this] { m_ended.clear(); });
            begin(uiId, request);
            return;
        }
        // the last bytes are reported before the end
        if (pRun->received != pRun->reported && !pRun->canceled)
        {
            pRun->reported = pRun->received;
            reportProgress(*pRun);
        }
        if (result.outcome == TransferOutcome::Delivered)
        {
            finishOnDisk(*pRun, result);
        }
        else
        {
            if (result.detail.isEmpty())
                result.detail = pRun->detail;
            pRun->file.close();
            const bool bBroken = result.outcome == TransferOutcome::Canceled ||
                                 result.outcome == TransferOutcome::NetworkFailure;
            // a server in trouble leaves the part as good as it was; an
            // empty part is worth nothing to the next attempt
            const bool bKept = pRun->request.resume
                                   ? (bBroken || (result.outcome == TransferOutcome::BadStatus &&
                                                  result.httpStatus >= 500)) &&
                                         result.bytes > 0
                                   : bBroken && pRun->request.keepPartial;
            if (!bKept)
            {
                ::unlinkat(pRun->folder, pRun->tempName.constData(), 0);
                ::unlinkat(pRun->folder, pRun->stateName.constData(), 0);
            }
            report(result);
        }
        // An abort ends a reply at once, inside whatever called it: the
        // transfer's record stays until that call has returned.
        m_ended.push_back(std::move(pRun));
        if (m_ended.size() == 1)
            QTimer::singleShot(0, this, [this] { m_ended.clear(); });
        pump();
    }

    // The size and digest the request names, when it names them.
    static TransferOutcome checkContent(const Running& rRun, QString& rqstrDetail)
    {
        const qint64 iExpected = rRun.request.expectedSize;
        if (iExpected >= 0 && rRun.written != iExpected)
        {
            rqstrDetail =
                QStringLiteral("%1 bytes arrived, and it must have %2").arg(rRun.written).arg(iExpected);
            return TransferOutcome::WrongContent;
        }
        if (!rRun.digest)
            return TransferOutcome::Delivered;
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int uiLength = 0;
        EVP_DigestFinal_ex(rRun.digest.get(), hash, &uiLength);
        const QByteArray sha256 =
            QByteArray(reinterpret_cast<const char*>(hash), static_cast<int>(uiLength)).toHex();
        if (sha256 != rRun.request.expectedSha256)
        {
            rqstrDetail =
                QStringLiteral("its SHA-256 is %1, and it must be %2")
                    .arg(QString::fromLatin1(sha256), QString::fromLatin1(rRun.request.expectedSha256));
            return TransferOutcome::WrongContent;
        }
        return TransferOutcome::Delivered;
    }

    static TransferOutcome checkLength(const Running& rRun, QString& rqstrDetail)
    {
        // an answer that continues a part counts from the part's end
        const qint64 iLength = rRun.head.contentLength;
        if (iLength >= 0 && rRun.base + iLength != rRun.file.size())
        {
            rqstrDetail =
                QStringLiteral("%1 bytes arrived of %2").arg(rRun.file.size() - rRun.base).arg(iLength);
            return TransferOutcome::WrongLength;
        }
        return TransferOutcome::Delivered;
    }

    // The body is whole: it is flushed to disk and takes its final name on a
    // thread of the disk's, so that the flush holds up no transfer; the
    // report follows from there.
    void finishOnDisk(Running& rRun, const TransferResult& rResult)
    {
        const int iDescriptor = ::dup(rRun.file.handle());
        rRun.file.close();
        // the folder goes along: the file is renamed within it
        const int iFolder = ::dup(rRun.folder);
        const QString qstrTemp = rRun.request.targetPath + kTempSuffix;
        const QByteArray tempName = rRun.tempName;
        const QByteArray finalName = rRun.finalName;
        const QByteArray stateName = rRun.stateName;
        m_disk.start(handoff::carried(
            [this, iDescriptor, iFolder, qstrTemp, tempName, finalName, stateName, rResult]
            {
                TransferResult result = rResult;
                const bool bFlushed = iDescriptor >= 0 && ::fsync(iDescriptor) == 0;
                if (iDescriptor >= 0)
                    ::close(iDescriptor);
                // renameat() puts the new file in the place of an old one, or
                // of a link, in one step
                if (!bFlushed)
                {
                    result.outcome = TransferOutcome::WriteFailed;
                    result.detail = QStringLiteral("%1 could not be written to disk").arg(qstrTemp);
                }
                else if (iFolder < 0 ||
                         ::renameat(iFolder, tempName.constData(), iFolder, finalName.constData()) != 0)
                {
                    result.outcome = TransferOutcome::WriteFailed;
                    result.detail = QStringLiteral("%1 could not be moved to its name").arg(qstrTemp);
                }
                if (!result.delivered() && iFolder >= 0)
                    ::unlinkat(iFolder, tempName.constData(), 0);
                // once the part has its name (or is gone), its record
                // vouches for nothing
                if (iFolder >= 0)
                {
                    ::unlinkat(iFolder, stateName.constData(), 0);
                    ::close(iFolder);
                }
                QMetaObject::invokeMethod(this, handoff::carried([this, result] { report(result); }),
                                          Qt::QueuedConnection);
            }));
    }

    void reportProgress()
    {
        for (auto& rEntry : m_running)
        {
            Running& rRun = *rEntry.second;
            if (rRun.received == rRun.reported)
                continue;
            rRun.reported = rRun.received;
            reportProgress(rRun);
        }
    }

    void reportProgress(const Running& rRun)
    {
        if (m_silent)
            return;
        const quint64 uiId = rRun.id;
        const qint64 iReceived = rRun.received;
        const qint64 iTotal = rRun.total;
        TransferEngine* pEngine = m_engine;
        QMetaObject::invokeMethod(m_engine,
                                  handoff::carried([pEngine, uiId, iReceived, iTotal]
                                                   { emit pEngine->progress(uiId, iReceived, iTotal); }),
                                  Qt::QueuedConnection);
    }

    void report(const TransferResult& rResult)
    {
        if (m_silent)
            return;
        TransferEngine* pEngine = m_engine;
        QMetaObject::invokeMethod(m_engine,
                                  handoff::carried([pEngine, rResult] { emit pEngine->finished(rResult); }),
                                  Qt::QueuedConnection);
    }

    TransferEngine* m_engine;
    QNetworkAccessManager* m_manager = nullptr;
    std::deque<std::pair<quint64, TransferRequest>> m_waiting;
    std::map<quint64, std::unique_ptr<Running>> m_running;
    std::vector<std::unique_ptr<Running>> m_ended;
    std::vector<char> m_buffer;
    // flushes and renames whole files, a few at a time
    QThreadPool m_disk;
    QTimer m_tick;
    // One budget for all transfers of both stacks, and the wake-up that
    // reads on for the replies when it has room again.
    SharedRateLimiter m_limiter;
    QTimer m_resume;
    // the direct path: whether it is used, its client, and the connections
    // it keeps open between transfers (with a reference on each socket)
    bool m_directPath = false;
    std::unique_ptr<nVorn::HTTPSClient> m_client;
    std::mutex m_idleMutex;
    std::multimap<std::string, std::pair<int, SocketType*>> m_idle;
    quint64 m_uiFirstInTurn = 0;
    bool m_silent = false;
};

TransferEngine::TransferEngine(QObject* pParent) : QObject(pParent)
{
    qRegisterMetaType<TransferResult>("TransferResult");
    m_thread.setObjectName(QStringLiteral("transfers"));
    m_worker = new TransferWorker(this);
    m_worker->moveToThread(&m_thread);
    // the thread's last deeds, seen by the destructor once it has waited for them
    connect(
        &m_thread, &QThread::finished, this, [this] { handoff::released(&m_thread); }, Qt::DirectConnection);
    m_thread.start();
}

TransferEngine::~TransferEngine()
{
    TransferWorker* pWorker = m_worker;
    QMetaObject::invokeMethod(pWorker, handoff::carried([pWorker] { pWorker->shutdown(); }),
                              Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    handoff::acquired(&m_thread);
    delete m_worker;
}

quint64 TransferEngine::start(const TransferRequest& rRequest)
{
    const quint64 uiId = m_uiNextId++;
    TransferWorker* pWorker = m_worker;
    QMetaObject::invokeMethod(
        pWorker, handoff::carried([pWorker, uiId, rRequest] { pWorker->enqueue(uiId, rRequest); }),
        Qt::QueuedConnection);
    return uiId;
}

void TransferEngine::cancel(quint64 uiId)
{
    TransferWorker* pWorker = m_worker;
    QMetaObject::invokeMethod(pWorker, handoff::carried([pWorker, uiId] { pWorker->cancel(uiId); }),
                              Qt::QueuedConnection);
}

void TransferEngine::setRateLimit(qint64 iBytesPerSecond)
{
    m_iRateLimit = std::max<qint64>(iBytesPerSecond, 0);
    TransferWorker* pWorker = m_worker;
    const qint64 iLimit = m_iRateLimit;
    QMetaObject::invokeMethod(pWorker, handoff::carried([pWorker, iLimit] { pWorker->setRateLimit(iLimit); }),
                              Qt::QueuedConnection);
}

void TransferEngine::cancelAll()
{
    TransferWorker* pWorker = m_worker;
    QMetaObject::invokeMethod(pWorker, handoff::carried([pWorker] { pWorker->cancelAll(); }),
                              Qt::QueuedConnection);
}
