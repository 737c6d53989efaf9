#pragma once

#include "net/http/HTTPClient.h"
#include "net/thread/Event.h"
#include "net/thread/EventSet.h"
#include "net/thread/Mutex.h"
#include "net/thread/NetLog.h"
#include "net/thread/Thread.h"
#include "net/transport/Address.h"
#include "net/transport/ConnectionAbort.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace nVorn
{

// The thread of one pooled worker: it owns one connection of the shared client
// and runs the transactions queued for its handle, in order, one at a time.
//
// Every handle the worker serves is a new generation, a round of the worker's
// connection abort. A cancel starts the next one: queued transactions of the
// old generation are dropped without a callback; the one running has its
// callbacks and redirects suppressed and the connection it connects or waits
// on shut down at once, so it ends within moments, not at the end of a
// connect or receive time-out; and the worker's connection is closed before a
// transaction of a later generation is sent, so a worker that is reused at
// once never sends the new handle's requests over the old handle's connection.
//
// The queue lock guards the queue only and is never held while a transaction
// runs: queuing never waits for a busy worker, and callbacks may queue onto any
// worker (their own included) or cancel it without lock-order trouble.
template <class ClientT, class RequestT, class ResponseT> class NetClientWorkerThread : public tVorn::Thread
{
public:
    using RequestCallback = std::function<void(RequestT&)>;
    using ResponseCallback = std::function<void(const std::error_code&, ResponseT&)>;
    using SocketType = typename ClientT::SocketType;
    static constexpr std::uint32_t kWaitMs = 500;

    explicit NetClientWorkerThread(ClientT& client)
        : tVorn::Thread(&NetClientWorkerThread::Run, this), m_client(client)
    {
        m_waitSet.Add(&m_work);
        m_waitSet.Add(&m_cancel);
        m_waitSet.Add(&m_exit);
        m_idle.Set();
    }

    ~NetClientWorkerThread() override
    {
        Cancel();
        Stop();
    }

    NetClientWorkerThread(const NetClientWorkerThread&) = delete;
    NetClientWorkerThread& operator=(const NetClientWorkerThread&) = delete;

    void SetEndpoint(const Address& endpoint)
    {
        tVorn::MutexLock lock(m_queueLock);
        m_endpoint = endpoint;
    }

    Address GetEndpoint()
    {
        tVorn::MutexLock lock(m_queueLock);
        return m_endpoint;
    }

    bool Queue(RequestCallback request, ResponseCallback response)
    {
        tVorn::MutexLock lock(m_queueLock);
        m_idle.Reset();
        // the endpoint goes along: a later handle of this worker may have another one
        m_queue.push_back(Entry{std::move(request), std::move(response), m_abort.Round(), m_endpoint});
        m_work.Set();
        return true;
    }

    struct Entry
    {
        RequestCallback request;
        ResponseCallback response;
        std::uint64_t generation;
        Address endpoint;
    };

    // Transactions a cancel dropped; their callbacks' captures are destroyed
    // with it, which the caller does once it holds no lock of its own.
    using Dropped = std::deque<Entry>;

    // Ends the current generation: queued transactions are dropped without
    // their callbacks (and returned), the running one is aborted (its connect,
    // handshake or wait cut short), and the connection goes. Sets the client's
    // abort flag as well, for transactions run on it directly.
    Dropped Cancel()
    {
        Dropped dropped;
        tVorn::MutexLock lock(m_queueLock);
        // only shuts sockets down, never waits: fine under the lock
        m_abort.Abort();
        dropped.swap(m_queue);
        m_client.MarkInUse();
        m_cancel.Set();
        return dropped;
    }

    // Starts the thread unless it runs; false when it could not be started.
    bool EnsureRunning()
    {
        if (IsRunning())
            return true;
        try
        {
            return Start();
        }
        catch (const std::exception&)
        {
            return false; // no thread to be had
        }
    }

    // Signals exit and waits for the thread without limit (not from the thread itself).
    bool Stop()
    {
        m_exit.Set();
        if (RunsOnCurrentThread())
            return false;
        tVorn::Thread::Stop(tVorn::INFINITE);
        return true;
    }

    bool RunsOnCurrentThread() const { return m_threadId.load() == std::this_thread::get_id(); }

    // Set while no transaction is queued or running.
    bool WaitForIdle(std::uint32_t timeoutMs) { return m_idle.Wait(timeoutMs); }

private:
    static void Run(void* self) { static_cast<NetClientWorkerThread*>(self)->Loop(); }

    void Loop()
    {
        m_threadId = std::this_thread::get_id();
        MarkStarted();
        m_connectionId = -1;
        while (ShouldContinue())
        {
            const int index = m_waitSet.Wait(kWaitMs);
            if (index == 0)
                RunQueue();
            else if (index == 1 || index == 2)
            {
                {
                    tVorn::MutexLock lock(m_queueLock);
                    // an exit drops what is left; a cancel already dropped its generation
                    if (index == 2)
                        m_queue.clear();
                    if (m_queue.empty())
                        m_idle.Set();
                }
                if (index == 2 || m_connectionGeneration != m_abort.Round())
                    DropConnection();
                if (index == 2)
                    break;
            }
        }
        DropConnection();
        m_threadId = std::thread::id();
        MarkStopped();
    }

    void RunQueue()
    {
        while (!StopRequested())
        {
            Entry entry;
            {
                tVorn::MutexLock lock(m_queueLock);
                if (m_queue.empty())
                {
                    m_work.Reset();
                    m_idle.Set();
                    return;
                }
                entry = std::move(m_queue.front());
                m_queue.pop_front();
            }
            const std::uint64_t generation = entry.generation;
            auto aborted = [this, generation] { return m_abort.Round() != generation || StopRequested(); };
            const AbortToken abort(m_abort, generation);
            if (aborted())
                continue; // cancelled between the pop and here
            try
            {
                EnsureConnection(generation, entry.endpoint, abort);
                // cancelled while connecting: nothing of it may be sent
                if (aborted())
                {
                    DropConnection();
                    continue;
                }
                m_client.ProcessTransaction(m_connectionId, std::move(entry.request),
                                            std::move(entry.response), aborted, abort);
            }
            catch (const std::exception& e)
            {
                // A callback that throws loses its transaction, not the worker:
                // the connection is in an unknown state and goes.
                Log(std::string("NetClient worker dropped a transaction: ") + e.what());
                DropConnection();
            }
            catch (...)
            {
                Log("NetClient worker dropped a transaction.");
                DropConnection();
            }
            // closed by the transaction, or by the peer: the next one connects anew
            if (m_socket && !m_socket->IsConnected())
                DropConnection();
        }
    }

    static void Log(const std::string& message) { VORN_NET_LOG(0, message); }

    // An open connection of this generation to `endpoint`, or the id -1 when
    // the connect failed. A cancel cuts the connect and its handshake short;
    // one that comes after them is seen by the caller.
    void EnsureConnection(std::uint64_t generation, const Address& endpoint, const AbortToken& abort)
    {
        if (m_socket && (m_connectionGeneration != generation || !m_socket->IsConnected()))
            DropConnection();
        if (m_socket)
            return;
        const int id = m_client.Connect(endpoint, 2, ClientT::ConnectTimeoutSeconds(), abort);
        if (id == 0)
            return;
        // The worker keeps a reference for as long as it owns the connection:
        // the handle then stays open, so its id cannot be handed to another
        // connection while this worker still holds it.
        m_socket = m_client.GetSocket(id);
        if (!m_socket)
            return;
        m_connectionId = id;
        m_connectionGeneration = generation;
    }

    // Closes the id while our reference still reserves it, then lets go.
    void DropConnection()
    {
        if (m_socket)
        {
            m_client.Disconnect(m_connectionId);
            m_client.ReleaseSocket(m_socket);
            m_socket = nullptr;
        }
        m_connectionId = -1;
    }

    tVorn::Mutex m_queueLock;
    tVorn::Event m_work;
    tVorn::Event m_idle;
    tVorn::Event m_cancel;
    tVorn::Event m_exit;
    tVorn::EventSet m_waitSet;
    Address m_endpoint;
    // thread-side state
    int m_connectionId = -1;
    SocketType* m_socket = nullptr;
    std::uint64_t m_connectionGeneration = 0;

    ClientT& m_client;
    std::deque<Entry> m_queue;
    // Its round is the current generation; a cancel aborts it.
    ConnectionAbort m_abort;
    std::atomic<std::thread::id> m_threadId{};
};

// Runs HTTP transactions without blocking the caller: a handle is bound to an
// endpoint and served by one pooled worker with its own thread and connection;
// transactions queued on a handle run in order and report through their
// response callback on that worker's thread. Callbacks may connect, submit and
// release, also on their own handle. The net client must not be destroyed
// from one of its callbacks.
template <class ClientT, class RequestT, class ResponseT> class NetClient
{
public:
    using Worker = NetClientWorkerThread<ClientT, RequestT, ResponseT>;
    using RequestCallback = typename Worker::RequestCallback;
    using ResponseCallback = typename Worker::ResponseCallback;
    static constexpr std::uint32_t kMaxWorkers = 32;

    NetClient() : m_client(std::make_unique<ClientT>()) {}

    ~NetClient()
    {
        std::vector<std::unique_ptr<Worker>> workers;
        {
            tVorn::MutexLock lock(m_lock);
            m_closing = true;
            for (auto& entry : m_active)
                workers.push_back(std::move(entry.second));
            m_active.clear();
            for (auto& worker : m_idle)
                workers.push_back(std::move(worker));
            m_idle.clear();
        }
        // Outside the lock: a callback still running may want it before its worker can stop.
        for (auto& worker : workers)
            worker->Cancel();
        workers.clear();
        m_client.reset();
    }

    NetClient(const NetClient&) = delete;
    NetClient& operator=(const NetClient&) = delete;

    // A new handle for `endpoint`, or -1 when all workers are in use. The
    // connection itself is made by the worker when its first transaction comes.
    int Connect(const Address& endpoint)
    {
        std::vector<std::unique_ptr<Worker>> surplus;
        int handle = -1;
        {
            tVorn::MutexLock lock(m_lock);
            if (m_closing)
                return -1;
            Log("NetClient \"Connecting\" to " + endpoint.ToString() + ":" +
                std::to_string(endpoint.GetPort()) +
                ".  Actual transport level connection occurs in worker thread.");
            while (m_idle.size() >= m_maxWorkers)
            {
                Log("NetClient has to many available workers. This should not happen. Max set to " +
                    std::to_string(m_maxWorkers) + ". Queue size is " + std::to_string(m_idle.size()) + ".");
                // never the worker whose callback is asking: it cannot wait for its own end
                auto victim = m_idle.begin();
                if ((*victim)->RunsOnCurrentThread())
                    ++victim;
                surplus.push_back(std::move(*victim));
                m_idle.erase(victim);
            }
            std::unique_ptr<Worker> worker;
            if (!m_idle.empty())
            {
                Log("NetClient found available worker already created.");
                worker = std::move(m_idle.front());
                m_idle.pop_front();
            }
            else if (m_active.size() < m_maxWorkers)
            {
                Log("NetClient found no available worker so creating a new one.");
                worker = std::make_unique<Worker>(*m_client);
            }
            if (worker)
            {
                worker->SetEndpoint(endpoint);
                handle = m_nextHandle++;
                m_active.emplace(handle, std::move(worker));
            }
        }
        // stopped outside the lock, like in the destructor
        for (auto& worker : surplus)
            worker->Cancel();
        return handle;
    }

    int Connect(const UniformResourceLocator& url) { return Connect(MakeAddress(url)); }

    // False for a handle that is not active; otherwise the transaction is queued.
    bool Submit(int handle, RequestCallback request, ResponseCallback response)
    {
        tVorn::MutexLock lock(m_lock);
        auto found = m_active.find(handle);
        if (found == m_active.end())
            return false;
        Worker& worker = *found->second;
        if (!worker.EnsureRunning())
            return false;
        // never waits for a running transaction (see the worker)
        return worker.Queue(std::move(request), std::move(response));
    }

    // Cancels the handle's worker (its waiting transactions are dropped without
    // their callbacks, the running one is cut off with its connection) and puts
    // it back in the pool. The handle is gone. A callback that releases its own
    // handle has read what it needs of its response before.
    void Release(int handle)
    {
        typename Worker::Dropped dropped;
        {
            tVorn::MutexLock lock(m_lock);
            auto found = m_active.find(handle);
            if (found == m_active.end())
                return;
            // cancelled under the lock, so that no later handle of this worker is cancelled instead
            dropped = found->second->Cancel();
            m_idle.push_back(std::move(found->second));
            m_active.erase(found);
        }
        // the dropped callbacks' captures go after the lock; their destructors may wait for others
    }

    ClientT& GetClient() { return *m_client; }

    std::size_t ActiveWorkers()
    {
        tVorn::MutexLock lock(m_lock);
        return m_active.size();
    }

    std::size_t IdleWorkers()
    {
        tVorn::MutexLock lock(m_lock);
        return m_idle.size();
    }

private:
    static void Log(const std::string& message) { VORN_NET_LOG(0, message); }

    tVorn::Mutex m_lock;
    std::unique_ptr<ClientT> m_client;
    std::uint32_t m_maxWorkers = kMaxWorkers;
    int m_nextHandle = 0;
    std::map<int, std::unique_ptr<Worker>> m_active;
    std::deque<std::unique_ptr<Worker>> m_idle;
    // set by the destructor: a callback that still runs gets no new worker
    bool m_closing = false;
};

// Base of the services that run their transactions on the shared net client.
template <class NetClientT> class NetClientModule
{
public:
    explicit NetClientModule(NetClientT* net) : m_netClient(net) {}
    virtual ~NetClientModule() = default;

protected:
    NetClientT* m_netClient;
};

} // namespace nVorn
