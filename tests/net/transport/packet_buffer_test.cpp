/*
 * Checks PacketBuffer<Packet> in its two modes: Overwrite drops the oldest packet when full, while
 * Blocking holds a writer until room appears or the buffer is closed. Each packet carries its
 * number as text, so the order can be read back with ToString. Blocked writers are counted with
 * WaitForBlockedWriters before a test acts on them, and listener Events show which pushes
 * signalled. The last test runs a writer thread against the reading test thread through a buffer
 * of 8.
 */
#include "net/thread/Event.h"
#include "net/transport/Packet.h"
#include "net/transport/PacketBuffer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using nVorn::Packet;
using Buffer = nVorn::PacketBuffer<Packet>;

namespace
{

Packet Numbered(int number)
{
    Packet packet;
    packet.SetData(std::to_string(number));
    return packet;
}

// Front copies the first packet without removing it, as the PopFront calls after it in
// KeepsCopiesInOrder show; an empty buffer reads as "<empty>".
std::string FrontOf(Buffer& buffer)
{
    Packet packet;
    return buffer.Front(packet) ? packet.ToString() : std::string("<empty>");
}

using testsupport::waitUntil;

// A buffer of capacity 8 in blocking mode, already full.
class FullBlockingBufferTest : public testing::Test
{
protected:
    void SetUp() override
    {
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(buffer.Push(Numbered(i)));
    }

    Buffer buffer{Buffer::Blocking, 8};
};

} // namespace

TEST(PacketBufferTest, OverwriteModeKeepsTheNewest)
{
    Buffer buffer(Buffer::Overwrite, 256);
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(buffer.Push(Numbered(i)));
    EXPECT_EQ(buffer.Count(), 256u);
    // 300 pushes into room for 256 drop the first 44, numbers 0 to 43, so 44 is at the front and
    // 299 at the back.
    EXPECT_EQ(FrontOf(buffer), "44");
    Packet last;
    for (std::size_t i = 0; i < 256; ++i)
        ASSERT_TRUE(buffer.TakeFront(last));
    EXPECT_EQ(last.ToString(), "299");
    EXPECT_FALSE(buffer.TakeFront(last));
}

TEST(PacketBufferTest, KeepsCopiesInOrder)
{
    Buffer buffer(Buffer::Blocking, 4);
    Packet packet = Numbered(1);
    ASSERT_TRUE(buffer.Push(packet));
    // Changing the local packet after the push must not reach the buffered copy.
    packet.SetData(std::string("changed"));
    ASSERT_TRUE(buffer.Push(Numbered(2)));
    EXPECT_EQ(FrontOf(buffer), "1") << "the buffer owns a copy";
    buffer.PopFront();
    EXPECT_EQ(FrontOf(buffer), "2");
    buffer.PopFront();
    buffer.PopFront(); // on an empty buffer: no effect
    EXPECT_EQ(buffer.Count(), 0u);
}

TEST_F(FullBlockingBufferTest, NinthPushWaitsForPopFront)
{
    std::atomic<bool> returned{false};
    bool pushed = false;
    std::thread writer(
        [&]
        {
            pushed = buffer.Push(Numbered(8));
            returned = true;
        });
    // Waiting until the writer is counted as blocked keeps the test from popping before the ninth
    // push has arrived.
    EXPECT_TRUE(buffer.WaitForBlockedWriters(1, 5000));
    EXPECT_FALSE(returned.load()) << "no room yet";
    buffer.PopFront();
    writer.join();
    EXPECT_TRUE(pushed);
    EXPECT_EQ(buffer.Count(), 8u);
    // Packet 0 left and packet 8 joined at the back, so the count is 8 again and 1 leads.
    EXPECT_EQ(FrontOf(buffer), "1");
}

TEST_F(FullBlockingBufferTest, CloseReleasesEveryBlockedWriter)
{
    std::atomic<int> refused{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&, i] { refused += buffer.Push(Numbered(100 + i)) ? 0 : 1; });
    EXPECT_TRUE(buffer.WaitForBlockedWriters(3, 5000));
    buffer.Close();
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(refused.load(), 3);
    EXPECT_FALSE(buffer.IsOpen());
    EXPECT_EQ(buffer.Count(), 0u) << "closing empties the buffer";
    EXPECT_FALSE(buffer.Push(Numbered(9)));
}

TEST(PacketBufferTest, ListenersAreSetOnSignalledPushesOnly)
{
    Buffer buffer(Buffer::Overwrite, 4);
    tVorn::Event first(true), second(true);
    buffer.AddListener(&first);
    // The duplicate add leaves only one registration: a single RemoveListener below is enough to
    // stop first from being set.
    buffer.AddListener(&first);
    buffer.AddListener(&second);

    // With false, the push sets no listener.
    ASSERT_TRUE(buffer.Push(Numbered(1), false));
    EXPECT_FALSE(first.Wait(0));
    ASSERT_TRUE(buffer.Push(Numbered(2), true));
    EXPECT_TRUE(first.Wait(0));
    EXPECT_TRUE(second.Wait(0));

    buffer.RemoveListener(&first);
    ASSERT_TRUE(buffer.Push(Numbered(3), true));
    EXPECT_FALSE(first.Wait(0));
    EXPECT_TRUE(second.Wait(0));
    // SignalListeners sets the remaining listener with no push at all.
    buffer.SignalListeners();
    EXPECT_TRUE(second.Wait(0));
}

TEST(PacketBufferTest, ReaderAndWriterThreadsPassEveryPacketInOrder)
{
    Buffer buffer(Buffer::Blocking, 8);
    tVorn::Event arrived(true);
    buffer.AddListener(&arrived);
    constexpr int kPackets = 2000;
    std::thread writer(
        [&]
        {
            for (int i = 0; i < kPackets; ++i)
                buffer.Push(Numbered(i));
        });
    int expected = 0;
    Packet packet;
    while (expected < kPackets)
    {
        if (!buffer.TakeFront(packet))
        {
            // On an empty buffer the reader waits for the next signalled push and fails if none
            // comes within 5000.
            ASSERT_TRUE(arrived.Wait(5000));
            continue;
        }
        ASSERT_EQ(packet.ToString(), std::to_string(expected));
        ++expected;
    }
    writer.join();
}
