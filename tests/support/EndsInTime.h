#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace testsupport
{

// Runs `work` on a thread of its own and tells whether it ended within
// `limit`, so that work that blocks fails the test instead of holding it.
// Work that does not end is left behind with whatever it holds.
template <class Work> bool endsInTime(Work work, std::chrono::milliseconds limit)
{
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread runner(
        [work = std::move(work), finished]() mutable
        {
            work();
            finished->set_value();
        });
    const bool ended = done.wait_for(limit) == std::future_status::ready;
    if (ended)
        runner.join();
    else
        runner.detach();
    return ended;
}

} // namespace testsupport
