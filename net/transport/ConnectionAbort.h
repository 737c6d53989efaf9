#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace nVorn
{

// Lets one thread cut short the network waits of another: a connect, a TLS
// handshake, a wait for incoming data. The working thread watches the handle
// it waits on for the round of work it runs; Abort ends the round and shuts
// every watched handle down, which wakes a connect, poll or read blocked on it
// at once and makes whatever follows on it fail. A handle watched for a round
// that is already over is refused (and shut down) as it comes, so an abort
// that falls between two waits is not lost.
//
// A watched handle must stay open until it is unwatched: an abort then only
// ever touches a socket its owner still holds, never a number the system may
// have handed to another socket since.
class ConnectionAbort
{
public:
    ConnectionAbort() = default;
    ConnectionAbort(const ConnectionAbort&) = delete;
    ConnectionAbort& operator=(const ConnectionAbort&) = delete;

    // The round now running; each Abort starts the next one.
    std::uint64_t Round() const { return m_round.load(); }

    // Ends the round and shuts down every handle watched now.
    void Abort();

    // Watches `handle` for work of `round`; false, with the handle shut down,
    // when that round is over. A handle may be watched more than once; each
    // Watch that returned true needs its own Unwatch.
    bool Watch(int handle, std::uint64_t round);
    void Unwatch(int handle);

    // Cuts `handle` off: a blocked connect, poll or read returns at once, and
    // a connect that has not begun yet gives up right after it began.
    static void ShutDown(int handle);

private:
    std::mutex m_mutex;
    std::atomic<std::uint64_t> m_round{0};
    std::vector<int> m_handles;
};

// One piece of work's view of an abort: the abort and the round the work
// belongs to. The default token belongs to no abort and is never aborted.
class AbortToken
{
public:
    AbortToken() = default;
    AbortToken(ConnectionAbort& abort, std::uint64_t round) : m_abort(&abort), m_round(round) {}

    bool IsAborted() const { return m_abort && m_abort->Round() != m_round; }
    bool Watch(int handle) const { return !m_abort || m_abort->Watch(handle, m_round); }
    void Unwatch(int handle) const
    {
        if (m_abort)
            m_abort->Unwatch(handle);
    }

private:
    ConnectionAbort* m_abort = nullptr;
    std::uint64_t m_round = 0;
};

// Watches a handle until Release or the end of the object, whichever comes
// first; release it before the handle may be closed.
class WatchedHandle
{
public:
    WatchedHandle(const AbortToken& token, int handle)
        : m_token(token), m_handle(handle), m_watched(token.Watch(handle))
    {
    }
    ~WatchedHandle() { Release(); }
    WatchedHandle(const WatchedHandle&) = delete;
    WatchedHandle& operator=(const WatchedHandle&) = delete;

    // False when the round was over already: the handle is shut down.
    bool IsWatched() const { return m_watched; }

    void Release()
    {
        if (m_watched)
            m_token.Unwatch(m_handle);
        m_watched = false;
    }

private:
    const AbortToken m_token;
    const int m_handle;
    bool m_watched;
};

} // namespace nVorn
