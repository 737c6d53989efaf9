/*
 * Checks OutgoingQueue<Packet>, which holds packets per channel, 0 to 4, and hands them out by
 * credit. As the credit test shows, Take resets the picked channel's credit to 0 and raises the
 * credit of a channel still holding packets, while order within a channel stays first in, first
 * out. A channel holding 8 packets holds the next Schedule until a Take or a Clear. WaitForWork
 * reports which event woke it.
 */
#include "net/transport/OutgoingQueue.h"
#include "net/transport/Packet.h"
#include "tests/support/TableRow.h"

#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using nVorn::Packet;
using Queue = nVorn::OutgoingQueue<Packet>;

namespace
{

// The data "channel:number" lets the take loop check the order inside each channel.
Packet OnChannel(int channel, int number)
{
    Packet packet;
    packet.SetData(std::to_string(channel) + ":" + std::to_string(number));
    packet.SetChannel(channel);
    return packet;
}

struct TakeOrderCase : testsupport::Row
{
    std::vector<int> scheduled; // channel of each packet, in schedule order
    std::vector<int> taken;     // channel of each packet, in take order
};

class OutgoingQueueOrderTest : public testing::TestWithParam<TakeOrderCase>
{
};

} // namespace

TEST_P(OutgoingQueueOrderTest, ChannelsAreServedByCredit)
{
    Queue queue;
    // Numbers each packet within its own channel, for the five channels 0 to 4.
    std::vector<int> perChannel(5, 0);
    for (int channel : GetParam().scheduled)
        ASSERT_TRUE(queue.Schedule(OnChannel(channel, perChannel[channel]++)));

    std::vector<int> taken;
    std::vector<int> nextOnChannel(5, 0);
    Packet packet;
    while (queue.Take(packet))
    {
        const int channel = packet.GetChannel();
        taken.push_back(channel);
        EXPECT_EQ(packet.ToString(), std::to_string(channel) + ":" + std::to_string(nextOnChannel[channel]++))
            << "first in, first out within a channel";
    }
    EXPECT_EQ(taken, GetParam().taken);
    // Once Take gives false, every packet has been handed out and HasWork must agree.
    EXPECT_FALSE(queue.HasWork());
}

// In the first row, one packet each on 0 and 4 leaves as 4 then 0; the single-channel row shows
// that a lone channel is simply drained in order.
INSTANTIATE_TEST_SUITE_P(
    Schedules, OutgoingQueueOrderTest,
    testing::Values(
        TakeOrderCase{"channel_4_first_then_channel_0", {0, 4}, {4, 0}},
        TakeOrderCase{"equal_ratios_take_the_highest_channel", {2, 3}, {3, 2}},
        TakeOrderCase{"waiting_channel_0_wins_once_it_has_credit", {0, 0, 2, 2, 4, 4}, {4, 0, 2, 0, 2, 4}},
        TakeOrderCase{"channels_0_and_1_alternate", {0, 0, 0, 1, 1, 1}, {1, 0, 1, 0, 1, 0}},
        TakeOrderCase{"credit_grows_only_while_waiting", {0, 3, 3, 3, 4, 4, 4}, {4, 0, 3, 4, 3, 4, 3}},
        TakeOrderCase{"single_channel_in_order", {1, 1, 1}, {1, 1, 1}}),
    testsupport::RowName());

TEST(OutgoingQueueTest, TakeResetsThePickedCreditAndRaisesTheWaiting)
{
    Queue queue;
    ASSERT_TRUE(queue.Schedule(OnChannel(0, 0)));
    ASSERT_TRUE(queue.Schedule(OnChannel(4, 0)));
    ASSERT_TRUE(queue.Schedule(OnChannel(4, 1)));
    Packet packet;
    ASSERT_TRUE(queue.Take(packet));
    EXPECT_EQ(queue.Credit(4), 0u);
    EXPECT_EQ(queue.Credit(0), 1u);
    // Channel 2 holds nothing, so it earns no credit while the others are served.
    EXPECT_EQ(queue.Credit(2), 0u) << "an empty channel earns nothing";
    ASSERT_TRUE(queue.Take(packet));
    EXPECT_EQ(packet.GetChannel(), 0);
    // Channel 4 still holds its second packet, so it gains 1 while channel 0 is taken.
    EXPECT_EQ(queue.Credit(4), 1u);
}

TEST(OutgoingQueueTest, FullChannelHoldsTheWriterUntilTaken)
{
    Queue queue;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.Schedule(OnChannel(2, i)));
    std::atomic<bool> returned{false};
    std::thread writer(
        [&]
        {
            queue.Schedule(OnChannel(2, 8));
            returned = true;
        });
    // Waits for one blocked writer on channel 2, for up to 5000.
    EXPECT_TRUE(queue.WaitForBlockedWriters(2, 1, 5000));
    EXPECT_FALSE(returned.load());
    Packet packet;
    // Taking one packet frees a place on channel 2 and lets the ninth Schedule finish.
    ASSERT_TRUE(queue.Take(packet));
    writer.join();
    EXPECT_TRUE(returned.load());
}

TEST(OutgoingQueueTest, ClearReleasesAWaitingWriter)
{
    Queue queue;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(queue.Schedule(OnChannel(1, i)));
    bool scheduled = true;
    std::thread writer([&] { scheduled = queue.Schedule(OnChannel(1, 8)); });
    EXPECT_TRUE(queue.WaitForBlockedWriters(1, 1, 5000));
    queue.Clear();
    writer.join();
    // Clear empties the queue and makes the waiting Schedule give false.
    EXPECT_FALSE(scheduled);
    EXPECT_FALSE(queue.HasWork());
}

TEST(OutgoingQueueTest, WaitForWorkWakesOnScheduleAndOnWake)
{
    Queue queue;
    std::thread scheduler(
        [&]
        {
            // The scheduler waits until the test thread sits in WaitForWork, so the wake comes
            // from the Schedule itself.
            EXPECT_TRUE(queue.WaitForWorkWaiter(5000));
            queue.Schedule(OnChannel(3, 0));
        });
    // WaitForWork gives 0 for the wake event and 1 + channel for a channel's event, so channel 3
    // gives 4.
    EXPECT_EQ(queue.WaitForWork(), 1 + 3) << "the channel's event, after the wake event";
    scheduler.join();
    EXPECT_TRUE(queue.HasWork());

    queue.Wake();
    // Wake sets event 0, which is reported even though channel 3 still holds its packet.
    EXPECT_EQ(queue.WaitForWork(), 0);
    EXPECT_EQ(queue.WaitForWork(), -1) << "nothing new within 500 ms";
}
