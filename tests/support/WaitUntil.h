#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport
{

// Polls `done` until it holds or `limit` has passed; true when it held. For
// state that other threads or processes change: a check that something does
// happen must not hang the run when it doesn't.
template <class Predicate>
bool waitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Short at first, to see a quick change at once; longer later, so a long
    // wait leaves the shared cores to the threads it waits for.
    std::chrono::milliseconds pause(1);
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace testsupport
