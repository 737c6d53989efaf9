#pragma once

#include "net/thread/Event.h"
#include "net/thread/Mutex.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tVorn
{

// A worker thread with a start gate, started/stopped events and pausing.
// The thread function calls MarkStarted first, ShouldContinue on every round
// and MarkStopped last. A class that runs a loop over its own members must
// stop the thread in its own destructor, before those members go away.
class Thread
{
public:
    using Function = void (*)(void*);

    Thread();
    Thread(Function function, void* argument);
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void SetFunction(Function function, void* argument);

    // False when already running (or a previous run has not ended yet);
    // otherwise starts the thread and waits until it reports started.
    bool Start();
    // Asks the loop to end and waits up to the time-out for it; true when it ended.
    // False when the thread was not running.
    bool Stop(std::uint32_t timeoutMs = INFINITE);
    // Makes the loop wait in ShouldContinue for `ms` (INFINITE: until Resume or Stop).
    bool Pause(std::uint32_t ms);
    bool Resume();

    bool IsRunning() const;
    bool WaitForStart(std::uint32_t timeoutMs = INFINITE);
    bool WaitForStop(std::uint32_t timeoutMs = INFINITE);
    // Waits until the loop sits in a pause, waiting in ShouldContinue for
    // Resume, Stop or the pause's end; false when the time ran out first.
    bool WaitForPause(std::uint32_t timeoutMs = INFINITE);

    // For the thread function.
    void MarkStarted();
    bool ShouldContinue();
    void MarkStopped();

    // True once Stop was asked for (or the loop ended); does not block on a pause.
    bool StopRequested() const { return !m_running.load(); }

protected:
    // Runs on the thread itself just before ShouldContinue starts a pause.
    virtual void BeforePause() {}

private:
    void JoinFinished();
    void SetInPause(bool inPause);

    Event m_startGate;
    Event m_startedEvent;
    Event m_stoppedEvent;
    Mutex m_mutex;
    void* m_argument = nullptr;
    std::atomic<bool> m_running{false};
    Function m_function = nullptr;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<std::uint32_t> m_pauseMs{0};

    // Start waits here for "started or stopped", WaitForPause for a pause; an
    // event per state could lose the wake-up.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_inPause = false; // guarded by m_stateMutex

    std::mutex m_joinMutex;
    std::thread m_thread;
};

} // namespace tVorn
