/*
 * Adds TLS client encryption on top of NoEncryption. In mode 0 every call goes straight to plain
 * TCP. In mode 1 the code connects directly or through a proxy tunnel read from the environment,
 * runs a verified handshake, then routes reads and writes through one OpenSSL session. Other modes
 * fail the data calls. One client context is shared process-wide and rebuilt when the identity of
 * a trust file changes. m_mutex guards the session, so Receive, Send and Close are serialized
 * through CallSession. Close keeps the session for resumption by a later Handshake with the same
 * host.
 */
#include "net/transport/TLS_Encryption.h"

#include "net/transport/Address.h"
#include "net/transport/ProxyTunnel.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace nVorn
{

namespace
{
// The largest length that still fits the int that SSL_read and SSL_write take. Beyond it Receive
// returns 0 and Send returns -1.
constexpr std::size_t kMaxLength = 0x7FFFFFFF;
// Longest a blocked write waits before it looks at the session again.
constexpr int kWriteWaitMs = 200;

// Empties the whole OpenSSL error queue into one string, joining entries with "; ". It returns
// empty when the queue held nothing.
std::string OpenSslError()
{
    std::string text;
    while (unsigned long e = ERR_get_error())
    {
        // ERR_error_string_n truncates to the buffer and always null-terminates.
        char buffer[256];
        ERR_error_string_n(e, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

// Restarts the poll after signal interruptions. It returns false on time-out or poll failure, and
// true when any event is reported, including an error or hang-up.
bool WaitFor(int handle, short events, int timeoutMs)
{
    pollfd p{handle, events, 0};
    int result;
    do
        result = ::poll(&p, 1, timeoutMs);
    while (result < 0 && errno == EINTR);
    return result > 0;
}

// Time-out the caller put on the socket (TCPClient's connect time-out), -1 for none.
int ReceiveTimeoutMs(int handle)
{
    timeval tv{};
    socklen_t size = sizeof tv;
    // A failed query and a zero time-out both mean no limit. Otherwise, for example, 2 s plus
    // 500000 us gives 2500 ms.
    if (getsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0))
        return -1;
    return static_cast<int>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

std::string DottedAddress(std::uint32_t ipv4)
{
    // htonl turns the host-order value back into network order for inet_ntop. For example,
    // 0x7F000001 gives 127.0.0.1.
    in_addr a{htonl(ipv4)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Only dotted IPv4 text counts. Names and IPv6 literals return false, and Handshake treats them as
// host names.
bool IsIpAddressText(const std::string& host)
{
    in_addr a{};
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// Function-local statics are built on first use, so there is no cross-file initialization order to
// depend on. This mutex guards the path below.
std::mutex& TrustFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& TrustFilePath()
{
    static std::string path;
    return path;
}

// What the trust of a new context is made of: the extra trust file and the
// system store, each with the identity of its file, so that a changed file
// gives a new context.
std::string TrustKey(const std::string& extra)
{
    // Each file adds its path, plus its device, inode, size and modification time when stat
    // succeeds, as one line. A missing file adds only its path.
    std::string key;
    auto add = [&key](const std::string& path)
    {
        key += path;
        struct stat st
        {
        };
        if (!path.empty() && ::stat(path.c_str(), &st) == 0)
            key += ":" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
                   std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                   std::to_string(st.st_mtim.tv_nsec);
        key += '\n';
    };
    add(extra);
    // The environment variables OpenSSL reads for its default store take precedence over the
    // built-in paths. This matches what SSL_CTX_set_default_verify_paths loads.
    const char* fileVariable = std::getenv(X509_get_default_cert_file_env());
    add(fileVariable ? fileVariable : X509_get_default_cert_file());
    const char* dirVariable = std::getenv(X509_get_default_cert_dir_env());
    add(dirVariable ? dirVariable : X509_get_default_cert_dir());
    return key;
}

SSL_CTX* NewClientContext(const std::string& extra, std::string& error)
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
    {
        error = "TLS context could not be created: " + OpenSslError();
        return nullptr;
    }
    // TLS 1.2 is the lowest version accepted. SSL_VERIFY_PEER with no callback makes the client
    // handshake fail on a chain that does not verify.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // partial writes let a send that would block resume where it stopped
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(context);
    if (!extra.empty() && SSL_CTX_load_verify_locations(context, extra.c_str(), nullptr) != 1)
        ERR_clear_error(); // an unreadable extra file only means fewer trusted roots
    return context;
}

// One client context for every connection while the trust stays the same:
// reading the system store costs far more than the handshake itself. The
// caller owns one reference of the context it is given.
SSL_CTX* SharedClientContext(std::string& error)
{
    static std::mutex mutex;
    static SSL_CTX* shared = nullptr;
    static std::string sharedKey;

    // read once, so that the key and the context it stands for agree
    const std::string extra = TLS_Encryption::ExtraTrustFile();
    const std::string key = TrustKey(extra);
    std::lock_guard<std::mutex> lock(mutex);
    // A context is built when none exists or the key changed. If building fails, the old shared
    // context stays in place and null is returned with error filled in.
    if (!shared || sharedKey != key)
    {
        SSL_CTX* context = NewClientContext(extra, error);
        if (!context)
            return nullptr;
        // This frees only the static's own reference. Objects already holding the old context keep
        // it alive through their up_ref.
        if (shared)
            SSL_CTX_free(shared);
        shared = context;
        sharedKey = key;
    }
    // The caller owns this reference, and the destructor's SSL_CTX_free gives it back.
    SSL_CTX_up_ref(shared);
    return shared;
}
} // namespace

void TLS_Encryption::SetExtraTrustFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(TrustFileMutex());
    TrustFilePath() = path;
}

std::string TLS_Encryption::ExtraTrustFile()
{
    std::lock_guard<std::mutex> lock(TrustFileMutex());
    return TrustFilePath();
}

TLS_Encryption::TLS_Encryption()
{
    AddMode(1);
    // OpenSSL writes with write(2): a peer that closed would kill the process
    // with SIGPIPE instead of failing the write.
    static std::once_flag sigpipe;
    std::call_once(sigpipe,
                   []
                   {
                       struct sigaction current
                       {
                       };
                       // Only the default disposition is replaced, so a handler the program
                       // installed is left alone. call_once makes this run at most once per
                       // process.
                       if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
                           signal(SIGPIPE, SIG_IGN);
                   });
}

TLS_Encryption::~TLS_Encryption()
{
    // Holding the lock keeps a concurrent CallSession from using the session while it is freed.
    std::lock_guard<std::mutex> lock(m_mutex);
    FreeSession();
    if (m_kept)
        SSL_SESSION_free(m_kept);
    if (m_context)
        SSL_CTX_free(m_context);
}

bool TLS_Encryption::PrepareContext(std::string& error)
{
    // The context is fetched once per object and kept. A trust change therefore reaches only
    // objects that have not yet connected with TLS.
    if (m_context)
        return true;
    m_context = SharedClientContext(error);
    return m_context != nullptr;
}

int TLS_Encryption::Connect(int handle, const Address& address, const ConnectCallback& callback)
{
    // The address's mode replaces the current one, and every mode but 1 connects plain through the
    // base class.
    SetMode(address.GetEncryptionMode());
    if (GetMode() != 1)
        return NoEncryption::Connect(handle, address, callback);

    // A transport failure has already gone to the callback and is returned unchanged.
    const int result = ConnectTransport(handle, address, callback);
    if (result != 0)
        return result;

    std::string error;
    int handshake = -1;
    {
        // Held across context setup and handshake, so reads, writes and Close never see a
        // half-built session.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (PrepareContext(error))
            handshake = Handshake(handle, address.GetHostName(), address.GetIPv4(), error);
        m_lastError = error;
    }
    if (handshake != 0)
    {
        // Callers that check errno after -1 see an aborted connection, whether the handshake
        // failed or the certificate was refused.
        errno = ECONNABORTED;
        if (callback)
            callback(-1, error);
        return -1;
    }
    if (callback)
        callback(0, "No Error");
    return 0;
}

int TLS_Encryption::ConnectTransport(int handle, const Address& address, const ConnectCallback& callback)
{
    // Read at every connect: cheap, and a change of the settings holds from
    // the next connection on.
    const ProxySettings proxies = ProxySettings::FromEnvironment();
    // An address with no name uses its dotted form both for the proxy decision and as the tunnel
    // target.
    const std::string host =
        address.GetHostName().empty() ? DottedAddress(address.GetIPv4()) : address.GetHostName();
    std::string message;
    const auto fail = [&](int result)
    {
        if (callback)
            callback(result, message);
        return result;
    };
    // Hosts and ports the proxy settings do not cover connect directly. The base message is
    // captured so it reaches the caller's callback only on failure.
    if (!proxies.AppliesTo(host, address.GetPort()))
    {
        const int result =
            NoEncryption::Connect(handle, address, [&message](int, const std::string& m) { message = m; });
        return result == 0 ? 0 : fail(result);
    }

    if (!proxies.IsUsable())
    {
        message = proxies.Problem();
        errno = EINVAL;
        return fail(-1);
    }
    // the proxy resolves the service's name: it may be one only the proxy knows
    const ProxyServer& proxy = proxies.Server();
    // Port and mode 0: the hop to the proxy itself is always plain.
    const Address proxyAddress(proxy.host, proxy.port, 0);
    if (proxyAddress.GetIPv4() == 0)
    {
        message = "The proxy host " + proxy.host + " could not be resolved.";
        errno = EHOSTUNREACH;
        return fail(-1);
    }
    const int result =
        NoEncryption::Connect(handle, proxyAddress, [&message](int, const std::string& m) { message = m; });
    if (result != 0)
    {
        message = "The proxy " + proxy.Text() + " could not be reached: " + message;
        return fail(result);
    }
    // A true result means the tunnel failed with message filled in. Its wait is bounded by any
    // receive time-out already set on the handle, or -1 for none.
    if (ConnectTunnel(handle, host, address.GetPort(), proxy, ReceiveTimeoutMs(handle), message))
    {
        errno = ECONNABORTED;
        return fail(-1);
    }
    return 0;
}

int TLS_Encryption::Handshake(int handle, const std::string& hostName, std::uint32_t ipv4, std::string& error)
{
    // The earlier session is dropped and stale errors are cleared, so OpenSslError reports only
    // this handshake.
    FreeSession();
    ERR_clear_error();
    m_host = hostName.empty() ? DottedAddress(ipv4) : hostName;
    m_session = SSL_new(m_context);
    if (!m_session || SSL_set_fd(m_session, handle) != 1)
    {
        error = "TLS session could not be created: " + OpenSslError();
        FreeSession();
        return -1;
    }
    // IP literals are checked against the certificate's IP entries and sent without SNI, which
    // carries only names. Names get both SNI and host-name checking.
    if (IsIpAddressText(m_host))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_session), m_host.c_str());
    else
    {
        SSL_set_tlsext_host_name(m_session, m_host.c_str());
        SSL_set1_host(m_session, m_host.c_str());
    }
    // The session kept by the last Close is offered for resumption only to the same host.
    if (m_kept && m_keptHost == m_host)
        SSL_set_session(m_session, m_kept);

    // Run the handshake on a non-blocking handle so that the caller's time-out holds.
    const int flags = fcntl(handle, F_GETFL);
    // The original flags are restored on every path out, so the handle is blocking again for the
    // receive and send threads.
    fcntl(handle, F_SETFL, flags | O_NONBLOCK);
    const int timeoutMs = ReceiveTimeoutMs(handle);
    // With no time-out the deadline is never read and each wait is unbounded (-1).
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    int result = 0;
    for (;;)
    {
        result = SSL_connect(m_session);
        if (result == 1)
            break;
        const int e = SSL_get_error(m_session, result);
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE)
            break;
        int waitMs = -1;
        if (timeoutMs >= 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            waitMs = static_cast<int>(left.count());
            // For example, a 5000 ms time-out with 5200 ms spent gives -200, which ends the loop.
            // The failure texts below then report it.
            if (waitMs <= 0)
                break;
        }
        // WANT_READ waits for input and WANT_WRITE for room to send. A poll time-out or error ends
        // the handshake here.
        if (!WaitFor(handle, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, waitMs))
        {
            ERR_clear_error();
            error = "TLS handshake with " + m_host + " timed out.";
            fcntl(handle, F_SETFL, flags);
            FreeSession();
            return -1;
        }
    }
    fcntl(handle, F_SETFL, flags);
    // Success needs both a finished handshake and a verified chain.
    if (result == 1 && SSL_get_verify_result(m_session) == X509_V_OK)
        return 0;

    const long verify = SSL_get_verify_result(m_session);
    // A verification failure is reported first. Otherwise the OpenSSL error queue supplies the
    // detail, and when it is empty the text just ends in "failed.".
    if (verify != X509_V_OK)
        error =
            "The certificate of " + m_host + " was refused: " + X509_verify_cert_error_string(verify) + ".";
    else
    {
        const std::string detail = OpenSslError();
        error =
            "TLS handshake with " + m_host + " failed" + (detail.empty() ? std::string(".") : ": " + detail);
    }
    ERR_clear_error();
    FreeSession();
    return -1;
}

int TLS_Encryption::Receive(int handle, void* buffer, std::size_t length, int flags)
{
    if (GetMode() == 0)
        return NoEncryption::Receive(handle, buffer, length, flags);
    if (GetMode() != 1)
        return -1;
    if (length > kMaxLength)
        return 0;
    int error = SSL_ERROR_NONE;
    const int result =
        CallSession([&](SSL* session) { return SSL_read(session, buffer, static_cast<int>(length)); }, error);
    if (result == -1 && (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE))
        errno = EWOULDBLOCK; // the rest of the record has not arrived yet; the receive thread polls again
    return result;
}

// Datagram receive exists only in plain mode, and any other mode returns -1.
int TLS_Encryption::ReceiveFrom(int handle, void* buffer, std::size_t length, int flags, Address& from)
{
    if (GetMode() != 0)
        return -1;
    return NoEncryption::ReceiveFrom(handle, buffer, length, flags, from);
}

int TLS_Encryption::Send(int handle, const void* data, std::size_t length, int flags)
{
    if (GetMode() == 0)
        return NoEncryption::Send(handle, data, length, flags);
    if (GetMode() != 1 || length > kMaxLength)
        return -1;
    // Returns at once without touching the session.
    if (length == 0)
        return 0;
    // After WANT_READ or WANT_WRITE, SSL_write is retried with the same buffer and length.
    // Partial-write mode lets a positive result cover less than length.
    for (;;)
    {
        int error = SSL_ERROR_NONE;
        const int result = CallSession(
            [&](SSL* session) { return SSL_write(session, data, static_cast<int>(length)); }, error);
        if (result != -1 || (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE))
            return result;
        // The wait's result is ignored and the next SSL_write decides. A session freed meanwhile
        // returns -1 with ENOTCONN, which ends the loop.
        WaitFor(handle, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kWriteWaitMs);
    }
}

// Runs one SSL call under m_mutex. A positive result passes through, a clean close_notify gives 0,
// and everything else gives -1 with error set to the SSL error code.
template <class Operation> int TLS_Encryption::CallSession(Operation operation, int& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_session)
    {
        errno = ENOTCONN;
        error = SSL_ERROR_SYSCALL;
        return -1;
    }
    ERR_clear_error();
    const int result = operation(m_session);
    if (result > 0)
        return result;
    error = SSL_get_error(m_session, result);
    if (error == SSL_ERROR_ZERO_RETURN)
        return 0;
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
    {
        ERR_clear_error();
        // An end of stream without close_notify (errno 0), a stale EAGAIN, or any non-syscall
        // error becomes ECONNRESET, so callers see a dropped connection.
        if (error != SSL_ERROR_SYSCALL || errno == 0 || errno == EAGAIN)
            errno = ECONNRESET;
    }
    return -1;
}

int TLS_Encryption::SendTo(int handle, const void* data, std::size_t length, int flags, const Address& to)
{
    if (GetMode() != 0)
        return -1;
    return NoEncryption::SendTo(handle, data, length, flags, to);
}

void TLS_Encryption::Close(int handle)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_session)
        {
            // get1 takes its own reference, so the session outlives SSL_free. It replaces any
            // session kept earlier.
            if (SSL_SESSION* session = SSL_get1_session(m_session))
            {
                if (m_kept)
                    SSL_SESSION_free(m_kept);
                m_kept = session;
                m_keptHost = m_host;
            }
            SSL_shutdown(m_session); // sends our close_notify; the answer is not awaited
            ERR_clear_error();
            FreeSession();
        }
    }
    // The plain close runs outside the lock, after the TLS session is gone.
    NoEncryption::Close(handle);
}

// Holds only the last handshake's error, since Receive and Send never update it.
std::string TLS_Encryption::GetLastError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void TLS_Encryption::FreeSession()
{
    if (m_session)
        SSL_free(m_session);
    // Resetting to null makes a second call harmless and lets CallSession report ENOTCONN.
    m_session = nullptr;
}

} // namespace nVorn
