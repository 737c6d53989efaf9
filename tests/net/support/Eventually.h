#pragma once

#include <chrono>
#include <thread>

namespace testsupport
{

// Polls `done` for up to five seconds; for "it does happen" checks that must
// not hang the run when it doesn't.
template <class Predicate> bool Eventually(Predicate done)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace testsupport
