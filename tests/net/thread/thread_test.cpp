/*
 * Exercises the threading primitives: Thread's start, pause, resume and stop handshake, the Mutex
 * its owner may lock again, manual- and auto-reset Events, the EventSet multi-wait and StopWatch.
 * Three Thread subclasses supply loops with known behaviour: one counts its rounds and pauses, one
 * ignores stop requests until an Event releases it, and one has a function that ends at once.
 * Tests that could deadlock run through WithoutHanging, which aborts the process rather than let
 * ctest hang. Cross-thread steps are mostly ordered with waitUntil or WaitForWaiters rather than
 * fixed sleeps.
 */
#include "net/thread/Event.h"
#include "net/thread/EventSet.h"
#include "net/thread/Mutex.h"
#include "net/thread/StopWatch.h"
#include "net/thread/Thread.h"
#include "tests/support/TableRow.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tVorn::Event;
using tVorn::EventSet;
using tVorn::INFINITE;
using tVorn::Mutex;
using tVorn::Thread;

namespace
{

using testsupport::waitUntil;

// A thread whose loop counts its rounds.
class CountingThread : public Thread
{
public:
    // Thread is given a static entry function plus this as its argument; Run casts that argument
    // back to reach the member loop.
    CountingThread() : Thread(&CountingThread::Run, this) {}
    ~CountingThread() override
    {
        // Stopping and waiting here keeps the loop from touching the counters after the object is
        // gone. When the thread is not running, Stop returns false, which is ignored.
        Stop(INFINITE);
        WaitForStop(INFINITE);
    }

    // The counters are atomic because the loop thread writes them while the test thread reads
    // them.
    std::atomic<int> rounds{0};
    // Counts entries into Loop, so a Start that created a second thread would show up as 2.
    std::atomic<int> entries{0};
    std::atomic<int> pauses{0};

protected:
    // Counts each pause the loop takes; tests wait on this count to know that a Pause has taken
    // hold.
    void BeforePause() override { ++pauses; }

private:
    static void Run(void* self) { static_cast<CountingThread*>(self)->Loop(); }
    void Loop()
    {
        ++entries;
        // Start returns only after this call, as StartTwiceStartsOneThread checks with
        // WaitForStart(0).
        MarkStarted();
        // Pause and Stop both take effect here: the tests expect no new round once paused, and the
        // loop to end on Stop, even while paused.
        while (ShouldContinue())
        {
            ++rounds;
            std::this_thread::sleep_for(1ms);
        }
        // This lets Stop and WaitForStop return, and IsRunning report false.
        MarkStopped();
    }
};

// A thread that ignores stop requests until it is released.
class StubbornThread : public Thread
{
public:
    StubbornThread() : Thread(&StubbornThread::Run, this) {}
    ~StubbornThread() override
    {
        // Releasing first is required: the loop waits on release forever, so WaitForStop(INFINITE)
        // would never return otherwise.
        release.Set();
        WaitForStop(INFINITE);
    }

    Event release;

private:
    static void Run(void* self) { static_cast<StubbornThread*>(self)->Loop(); }
    void Loop()
    {
        MarkStarted();
        // The loop never checks ShouldContinue, so Stop cannot end it; only release can.
        release.Wait(INFINITE);
        MarkStopped();
    }
};

// A thread whose function ends at once: it reports started (or not) and stopped.
class InstantThread : public Thread
{
public:
    explicit InstantThread(bool reportsStarted)
        : Thread(&InstantThread::Run, this), m_reportsStarted(reportsStarted)
    {
    }

private:
    static void Run(void* self)
    {
        auto* thread = static_cast<InstantThread*>(self);
        // With false, the thread stops without ever reporting started, which is the case where
        // Start must still return.
        if (thread->m_reportsStarted)
            thread->MarkStarted();
        thread->MarkStopped();
    }
    const bool m_reportsStarted;
};

// Runs `body` on a helper thread; a hang aborts the run instead of holding ctest.
template <class Body> void WithoutHanging(const char* what, Body body)
{
    std::atomic<bool> done{false};
    std::thread runner(
        [&]
        {
            body();
            done = true;
        });
    if (!waitUntil([&] { return done.load(); }) && !waitUntil([&] { return done.load(); }))
    {
        std::fprintf(stderr, "%s hung\n", what);
        std::abort();
    }
    runner.join();
}

} // namespace

TEST(ThreadTest, StartTwiceStartsOneThread)
{
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    // A WaitForStart with no time succeeds at once only because Start already waited for
    // MarkStarted.
    EXPECT_TRUE(thread.WaitForStart(0)) << "Start returns only once the thread reported started";
    EXPECT_FALSE(thread.Start());
    ASSERT_TRUE(thread.Stop(INFINITE));
    // A count of one entry shows that the refused second Start made no second loop.
    EXPECT_EQ(thread.entries.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, StopOfThreadNotRunningIsRefused)
{
    CountingThread thread;
    // Stop is refused both before any Start and after the run has ended.
    EXPECT_FALSE(thread.Stop(0));
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Stop(INFINITE));
    EXPECT_FALSE(thread.Stop(0));
}

TEST(ThreadTest, StoppedThreadCanBeStartedAgain)
{
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Stop(INFINITE));
    ASSERT_TRUE(thread.Start());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(waitUntil([&] { return thread.rounds.load() > 0; }));
    EXPECT_TRUE(thread.Stop(INFINITE));
    // Each successful Start enters Loop once: two starts give 2.
    EXPECT_EQ(thread.entries.load(), 2);
}

TEST(ThreadTest, PauseHoldsTheLoopUntilResume)
{
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(waitUntil([&] { return thread.rounds.load() > 0; }));
    // WaitForPause(0) only polls, so it reports the state at this moment.
    EXPECT_FALSE(thread.WaitForPause(0)) << "not paused yet";

    ASSERT_TRUE(thread.Pause(INFINITE));
    const int atPause = thread.rounds.load();
    // Pause returns once the request is made; WaitForPause then waits for the loop itself to reach
    // its pause.
    ASSERT_TRUE(thread.WaitForPause(5000)) << "the loop reached its pause";
    EXPECT_EQ(thread.pauses.load(), 1);
    // The round in progress may finish; no new one begins.
    EXPECT_LE(thread.rounds.load() - atPause, 1);
    EXPECT_TRUE(thread.IsRunning());

    const int beforeResume = thread.rounds.load();
    ASSERT_TRUE(thread.Resume());
    // More than two new rounds shows the loop running again, not just finishing a round already in
    // progress.
    EXPECT_TRUE(waitUntil([&] { return thread.rounds.load() > beforeResume + 2; }));
    // Resume is refused when the thread is not paused.
    EXPECT_FALSE(thread.Resume()) << "nothing to resume";
    EXPECT_TRUE(thread.Stop(INFINITE));
}

TEST(ThreadTest, PauseRightAfterResumeIsKept)
{
    // The loop cleared its pause after waking, so a Pause that came between
    // Resume and that store was lost and the thread ran on.
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Pause(INFINITE));
    ASSERT_TRUE(waitUntil([&] { return thread.pauses.load() == 1; }));
    // The first pause is already counted, so i starts at 2. A pause lost in the race leaves pauses
    // below i, and waitUntil then fails. 199 quick Resume/Pause pairs make that window likely to
    // be hit.
    for (int i = 2; i <= 200; ++i)
    {
        ASSERT_TRUE(thread.Resume());
        ASSERT_TRUE(thread.Pause(INFINITE));
        ASSERT_TRUE(waitUntil([&] { return thread.pauses.load() == i; })) << "pause " << i << " was lost";
    }
    EXPECT_TRUE(thread.Stop(INFINITE));
}

TEST(ThreadTest, StopEndsAPausedLoop)
{
    CountingThread thread;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(thread.Pause(INFINITE));
    ASSERT_TRUE(waitUntil([&] { return thread.pauses.load() == 1; }));
    EXPECT_TRUE(thread.Stop(INFINITE));
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ThreadTest, PauseNeedsARunningThreadAndATime)
{
    CountingThread thread;
    EXPECT_FALSE(thread.Pause(INFINITE));
    ASSERT_TRUE(thread.Start());
    // Pause is refused on a thread not yet started, and with a time of 0 even on a running one.
    EXPECT_FALSE(thread.Pause(0));
    EXPECT_TRUE(thread.Stop(INFINITE));
}

TEST(ThreadTest, StopWithTimeOutReportsALoopThatHasNotEnded)
{
    StubbornThread thread;
    ASSERT_TRUE(thread.Start());
    // Stop times out because the loop ignores it. The thread counts as running until the loop
    // actually ends, so Start is refused meanwhile.
    EXPECT_FALSE(thread.Stop(50));
    EXPECT_TRUE(thread.IsRunning()) << "asked to stop but still in its loop";
    EXPECT_FALSE(thread.WaitForStop(0));
    EXPECT_FALSE(thread.Start()) << "the previous run has not ended";

    thread.release.Set();
    EXPECT_TRUE(thread.WaitForStop(5000));
    EXPECT_FALSE(thread.IsRunning());
}

// Start hung for ever when the thread ran MarkStarted and MarkStopped before
// Start began to wait: MarkStopped had reset the started event (seen as
// TCPClient::Connect hanging against a peer that closes at once).
TEST(ThreadTest, StartReturnsForAThreadThatEndsAtOnce)
{
    // 2000 rounds make it likely that some thread marks started and stopped before Start begins to
    // wait.
    InstantThread thread(true);
    WithoutHanging("Start of a thread that ends at once",
                   [&]
                   {
                       for (int i = 0; i < 2000; ++i)
                       {
                           ASSERT_TRUE(thread.Start()) << "round " << i;
                           ASSERT_TRUE(thread.WaitForStop(INFINITE)) << "round " << i;
                       }
                   });
    EXPECT_FALSE(thread.IsRunning());
}

// The same hang, every time: a thread that stops without reporting started.
TEST(ThreadTest, StartReturnsFalseForAThreadThatStopsWithoutStarting)
{
    InstantThread thread(false);
    WithoutHanging("Start of a thread that never reports started",
                   [&]
                   {
                       for (int i = 0; i < 3; ++i)
                       {
                           // Start returns false because the thread never reports started.
                           // WaitForStop still succeeds, since the thread does mark stopped.
                           EXPECT_FALSE(thread.Start()) << "round " << i;
                           EXPECT_TRUE(thread.WaitForStop(INFINITE)) << "round " << i;
                       }
                   });
    EXPECT_FALSE(thread.IsRunning());
}

// Locks are counted per owner: two Locks need two Unlocks, and a third Unlock is refused.
TEST(MutexTest, OwnerMayLockAgain)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.Lock(INFINITE));
    ASSERT_TRUE(mutex.Lock(0));
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread()) << "one level is still held";
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock()) << "no longer held";
}

TEST(MutexTest, OtherThreadTimesOutWhileHeldAndGetsItAfterRelease)
{
    Mutex mutex;
    ASSERT_TRUE(mutex.Lock(INFINITE));
    ASSERT_TRUE(mutex.Lock(INFINITE));

    // The flags start as the opposite of the expected results, so the checks pass only on what the
    // other thread assigned.
    bool immediate = true;
    bool timed = true;
    bool unlockByStranger = true;
    std::thread other(
        [&]
        {
            immediate = mutex.Lock(0);
            timed = mutex.Lock(50);
            // An Unlock from a thread that does not own the mutex is refused and leaves the mutex
            // held.
            unlockByStranger = mutex.Unlock();
        });
    other.join();
    EXPECT_FALSE(immediate);
    EXPECT_FALSE(timed);
    EXPECT_FALSE(unlockByStranger);

    mutex.Unlock();
    bool stillHeld = true;
    // stillHeld is true when this thread's Lock(0) fails.
    std::thread second([&] { stillHeld = !mutex.Lock(0); });
    second.join();
    EXPECT_TRUE(stillHeld) << "one Unlock of two Locks keeps it";

    mutex.Unlock();
    bool acquired = false;
    std::thread third(
        [&]
        {
            acquired = mutex.Lock(5000);
            // Unlocks so that the finished helper does not leave the mutex owned.
            if (acquired)
                mutex.Unlock();
        });
    third.join();
    EXPECT_TRUE(acquired);
}

struct EventCase : testsupport::Row
{
    bool autoReset;
    // Manual reset stays set through the first Wait; auto reset is consumed by it.
    bool secondWait; // Wait(0) right after a successful one
};

class EventResetTest : public testing::TestWithParam<EventCase>
{
};

TEST_P(EventResetTest, SetThenTwoWaits)
{
    Event event(GetParam().autoReset);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_EQ(event.Wait(0), GetParam().secondWait);
    event.Set();
    // Reset clears a pending Set for both kinds.
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST_P(EventResetTest, SetFromAnotherThreadReleasesAWaiter)
{
    Event event(GetParam().autoReset);
    bool woken = false;
    EXPECT_FALSE(event.WaitForWaiters(1, 0)) << "nobody waits yet";
    std::thread waiter([&] { woken = event.Wait(INFINITE); });
    // WaitForWaiters blocks until one thread is inside Wait, so the Set releases a blocked waiter
    // rather than being seen on entry.
    EXPECT_TRUE(event.WaitForWaiters(1, 5000));
    event.Set();
    waiter.join();
    EXPECT_TRUE(woken);
}

INSTANTIATE_TEST_SUITE_P(Events, EventResetTest,
                         testing::Values(EventCase{"manual_reset_stays_set", false, true},
                                         EventCase{"auto_reset_releases_one_wait", true, false}),
                         testsupport::RowName());

TEST(EventTest, ManualResetReleasesEveryWaiter)
{
    Event event(false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { woken += event.Wait(5000) ? 1 : 0; });
    event.Set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 3);
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet)
{
    Event event(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] { woken += event.Wait(1000) ? 1 : 0; });
    // Both threads are blocked before the one Set, so exactly one is released and the other times
    // out after 1000 ms, giving 1.
    EXPECT_TRUE(event.WaitForWaiters(2, 5000)) << "both wait before the one Set";
    event.Set();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken.load(), 1);
}

// The capacity is 64: the 65th Add is refused and leaves the count at 64, and Get past the last
// index returns nullptr.
TEST(EventSetTest, HoldsAtMost64Events)
{
    std::vector<std::unique_ptr<Event>> events;
    EventSet set;
    for (int i = 0; i < 64; ++i)
    {
        events.push_back(std::make_unique<Event>());
        ASSERT_TRUE(set.Add(events.back().get())) << "event " << i;
    }
    Event extra;
    EXPECT_FALSE(set.Add(&extra)) << "the 65th event";
    EXPECT_EQ(set.Count(), 64u);
    EXPECT_EQ(set.Get(63), events[63].get());
    EXPECT_EQ(set.Get(64), nullptr);
}

TEST(EventSetTest, WaitReturnsTheSignalledIndexAndResetsIt)
{
    Event first, second, third; // manual reset: only the set resets them
    EventSet set;
    set.Add(&first);
    set.Add(&second);
    set.Add(&third);

    third.Set();
    // Indices follow the order of Add, so third is 2. Wait also resets the event, so the next
    // Wait(0) finds nothing and returns -1.
    EXPECT_EQ(set.Wait(0), 2);
    EXPECT_FALSE(third.Wait(0)) << "left reset";
    EXPECT_EQ(set.Wait(0), -1);
}

TEST(EventSetTest, WaitIsReleasedBySetFromAnotherThread)
{
    // second is auto-reset; the setter waits until set.Wait is blocked on it before calling Set.
    Event first, second(true);
    EventSet set;
    set.Add(&first);
    set.Add(&second);
    std::thread setter(
        [&]
        {
            EXPECT_TRUE(second.WaitForWaiters(1, 5000)) << "the set's wait counts as a waiter";
            second.Set();
        });
    EXPECT_EQ(set.Wait(INFINITE), 1);
    setter.join();
}

TEST(EventSetTest, TimesOutWithoutSignal)
{
    Event event;
    EventSet set;
    set.Add(&event);
    EXPECT_EQ(set.Wait(20), -1);
}

TEST(EventSetTest, EmptySetWaitsOutTheTime)
{
    EventSet set;
    const auto start = std::chrono::steady_clock::now();
    // An empty set still waits the full 30 ms before returning -1, as the elapsed-time check
    // requires.
    EXPECT_EQ(set.Wait(30), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

// Each slot keeps its own mark. Peek returns the seconds since the slot's mark; Lap returns the
// same and then moves the mark to now.
TEST(StopWatchTest, LapRemarksAndPeekDoesNot)
{
    tVorn::StopWatch watch;
    std::this_thread::sleep_for(50ms);
    const double peeked = watch.Peek(1);
    EXPECT_GE(peeked, 0.05);
    EXPECT_GE(watch.Lap(1), peeked) << "Peek left the mark alone";
    // After Lap moved the mark, a fresh Peek measures less than the 50 ms already seen.
    EXPECT_LT(watch.Peek(1), peeked) << "Lap marked the slot again";
    EXPECT_GE(watch.Peek(0), 0.05) << "slots are independent";
    EXPECT_EQ(watch.Lap(8), 0.0);
}
