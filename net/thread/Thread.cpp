/*
 * Runs a user function on a std::thread and steers it through flags and events. Start launches the
 * thread and blocks until the run calls MarkStarted or MarkStopped; the run is to poll
 * ShouldContinue, which carries out pauses, and to end with MarkStopped, which Stop and
 * WaitForStop wait for before joining. m_mutex orders the control calls, m_stateMutex with
 * m_stateChanged carries state changes, and m_joinMutex guards the std::thread.
 */
#include "net/thread/Thread.h"

#include <chrono>
#include <system_error>

namespace tVorn
{

Thread::Thread() = default;

Thread::Thread(Function function, void* argument) : m_argument(argument), m_function(function) {}

Thread::~Thread()
{
    bool self;
    {
        std::lock_guard<std::mutex> lock(m_joinMutex);
        self = m_thread.get_id() == std::this_thread::get_id();
    }
    if (!self && m_started.load() && !m_stopped.load())
    {
        Stop(INFINITE);
        WaitForStop(INFINITE);
    }
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_thread.joinable())
    {
        // Joining from the run's own thread would throw, so the thread is detached instead.
        if (self)
            m_thread.detach();
        else
            m_thread.join();
    }
}

void Thread::SetFunction(Function function, void* argument)
{
    MutexLock lock(m_mutex);
    m_function = function;
    m_argument = argument;
}

bool Thread::Start()
{
    {
        MutexLock lock(m_mutex);
        if (m_running.load() || !m_function)
            return false;
        // A previous run that was asked to stop but has not ended keeps its OS thread.
        if (m_started.load() && !m_stopped.load())
            return false;
        // Reaps the previous run's OS thread, because assigning to a still-joinable std::thread
        // calls std::terminate.
        JoinFinished();

        m_running = true;
        // The flags are cleared before launch, so the wait below cannot see the previous run's
        // started or stopped state.
        m_started = false;
        m_stopped = false;
        m_pauseMs = 0;
        m_startGate.Reset();
        m_startedEvent.Reset();
        m_stoppedEvent.Reset();
        std::lock_guard<std::mutex> joinLock(m_joinMutex);
        try
        {
            m_thread = std::thread(m_function, m_argument);
        }
        catch (const std::system_error&)
        {
            // no thread (out of threads or memory): not running, so a later
            // Stop does not wait for a run that never began
            m_running = false;
            m_stopped = true;
            m_stoppedEvent.Set();
            return false;
        }
    }
    // The gate opens only now, after m_thread is assigned and m_mutex released; MarkStarted waits
    // on it first.
    m_startGate.Set();
    // Started or stopped: a run that ends at once must not leave Start waiting.
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stateChanged.wait(lock, [this] { return m_started.load() || m_stopped.load(); });
    }
    return m_started.load();
}

void Thread::MarkStarted()
{
    if (m_started.load())
        return;
    // Holds the run until Start has finished its setup; the gate is then reset so that
    // ShouldContinue can reuse it for pauses.
    m_startGate.Wait(INFINITE);
    MutexLock lock(m_mutex);
    m_startGate.Reset();
    m_stoppedEvent.Reset();
    {
        std::lock_guard<std::mutex> stateLock(m_stateMutex);
        // Set under m_stateMutex, so Start, which checks its predicate under the same mutex,
        // cannot miss the notify.
        m_started = true;
    }
    m_stateChanged.notify_all();
    m_startedEvent.Set();
}

bool Thread::ShouldContinue()
{
    if (m_running.load() && m_pauseMs.load() != 0)
    {
        std::uint32_t pauseMs;
        {
            // Resume and Stop take the same mutex, so their Set cannot fall
            // between the Reset and the wait below.
            MutexLock lock(m_mutex);
            pauseMs = m_pauseMs.load();
            if (pauseMs != 0)
                m_startGate.Reset();
        }
        if (pauseMs != 0)
        {
            BeforePause();
            SetInPause(true);
            // After Pause(500) with no Resume, this wait times out at 500 ms and the pause is
            // cleared below; a Resume or Stop sets the gate and ends it early.
            const bool woken = m_startGate.Wait(pauseMs);
            SetInPause(false);
            // Resume clears the pause itself; only a pause that ran out is
            // cleared here, and never a newer one asked for meanwhile.
            if (!woken)
            {
                MutexLock lock(m_mutex);
                // If Pause(800) came during that 500 ms wait, the values differ and the newer
                // pause stays for the next call.
                if (m_pauseMs.load() == pauseMs)
                    m_pauseMs = 0;
            }
        }
    }
    return m_running.load();
}

void Thread::MarkStopped()
{
    MutexLock lock(m_mutex);
    if (m_stopped.load())
        return;
    {
        std::lock_guard<std::mutex> stateLock(m_stateMutex);
        m_stopped = true;
    }
    m_running = false;
    m_stateChanged.notify_all();
    m_stoppedEvent.Set();
}

bool Thread::Stop(std::uint32_t timeoutMs)
{
    {
        MutexLock lock(m_mutex);
        if (!m_running.load())
            return false;
        m_running = false;
        m_pauseMs = 0;
        // Releases a run that waits at the start gate or in a pause, so it can see that m_running
        // is false.
        m_startGate.Set();
        if (m_stopped.load())
        {
            JoinFinished();
            return true;
        }
        // A loop stopping itself cannot wait for its own end.
        std::lock_guard<std::mutex> joinLock(m_joinMutex);
        if (m_thread.get_id() == std::this_thread::get_id())
            return false;
    }
    if (!m_stoppedEvent.Wait(timeoutMs))
        return false;
    JoinFinished();
    return true;
}

bool Thread::Pause(std::uint32_t ms)
{
    MutexLock lock(m_mutex);
    if (!m_running.load() || ms == 0)
        return false;
    m_pauseMs = ms;
    return true;
}

bool Thread::Resume()
{
    MutexLock lock(m_mutex);
    if (!m_running.load() || m_pauseMs.load() == 0)
        return false;
    m_pauseMs = 0;
    m_startGate.Set();
    return true;
}

bool Thread::IsRunning() const
{
    // This counts the window between Start and MarkStarted, when only m_running is set, and the
    // one between Stop and MarkStopped, when only m_started is set.
    return (m_started.load() || m_running.load()) && !m_stopped.load();
}

bool Thread::WaitForStart(std::uint32_t timeoutMs)
{
    if (m_started.load())
        return true;
    return m_startedEvent.Wait(timeoutMs) || m_started.load();
}

bool Thread::WaitForStop(std::uint32_t timeoutMs)
{
    if (m_stopped.load())
    {
        JoinFinished();
        return true;
    }
    if (!m_stoppedEvent.Wait(timeoutMs) && !m_stopped.load())
        return false;
    JoinFinished();
    return true;
}

bool Thread::WaitForPause(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_stateMutex);
    auto paused = [this] { return m_inPause; };
    if (timeoutMs == INFINITE)
    {
        m_stateChanged.wait(lock, paused);
        return true;
    }
    return m_stateChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), paused);
}

void Thread::SetInPause(bool inPause)
{
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_inPause = inPause;
    }
    m_stateChanged.notify_all();
}

void Thread::JoinFinished()
{
    std::lock_guard<std::mutex> lock(m_joinMutex);
    // Joins only a run that has marked itself stopped, so the join does not wait on a live loop,
    // and never joins the calling thread itself.
    if (!m_stopped.load() || !m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return;
    m_thread.join();
}

} // namespace tVorn
