/*
 * Tests the transport Socket over a connected AF_UNIX pair. The fixture wraps one end in a
 * PlainSocket with no encryption or compression and starts its receive and send threads. The test
 * plays the peer on the other end with raw send, recv, poll and ioctl calls. Stream sockets are
 * the default; SOCK_SEQPACKET is opened where message boundaries must show how the socket cuts or
 * reassembles packets. The cases cover packetising, bounded and delimiter reads, close and
 * reference counting across threads, back-pressure of the incoming queue, pause and resume,
 * progress, files, and a socket built without a handle.
 */
#include "net/transport/Compression.h"
#include "net/transport/Encryption.h"
#include "net/transport/Packet.h"
#include "net/transport/Socket.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using PlainSocket = nVorn::Socket<nVorn::Packet, nVorn::NoEncryption, nVorn::NoCompression>;

namespace
{

using testsupport::waitUntil;

// Builds `size` bytes from a formula of the index, so any test can rebuild the expected data and a
// byte out of place fails the comparison. Unlike i * 7 alone, which repeats every 256 bytes, the i
// / 251 term makes the bytes at i and i + 256 always differ. For example, i = 1 gives 7, and i =
// 251 gives (1757 + 1) & 0xFF = 222.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Loops until every byte is taken, since send may accept only part of the buffer. MSG_NOSIGNAL
// makes a write to a closed peer fail with an error instead of raising SIGPIPE, which would end
// the test process. EINTR retries the call; any other error, or a zero return, gives false.
bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size())
    {
        const ssize_t result = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return false;
        written += static_cast<std::size_t>(result);
    }
    return true;
}

// One read of up to `size` bytes, waiting at most five seconds; "" on close or time-out.
std::string ReadSome(int fd, std::size_t size)
{
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 5000) <= 0)
        return std::string();
    std::string bytes(size, '\0');
    const ssize_t result = recv(fd, &bytes[0], size, 0);
    // A negative recv result resizes to zero rather than converting -1 into a huge size_t, so an
    // error looks like a close.
    bytes.resize(result > 0 ? static_cast<std::size_t>(result) : 0);
    return bytes;
}

// What the kernel holds for `fd` that nobody has read yet.
int UnreadBytes(int fd)
{
    int count = -1;
    // -1 tells a failed ioctl apart from a socket that holds zero unread bytes.
    return ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Repeats ReadSome until `size` bytes have arrived, because a stream socket can deliver them in
// several pieces. It stops early on a close or a five-second gap, so callers compare the result
// with the full expected string and a short read fails instead of blocking.
std::string ReadExactly(int fd, std::size_t size)
{
    std::string bytes;
    while (bytes.size() < size)
    {
        const std::string part = ReadSome(fd, size - bytes.size());
        if (part.empty())
            break;
        bytes += part;
    }
    return bytes;
}

// A started socket on one end of a connected pair; the test plays the peer
// with plain calls on the other end.
class SocketPairTest : public testing::Test
{
protected:
    void SetUp() override { Open(SOCK_STREAM); }

    void TearDown() override
    {
        socket.reset();
        if (peer >= 0)
            close(peer);
    }

    // Can be called again inside a test to switch the socket type; the previous socket is
    // destroyed and its peer end closed first. Under gtest's rule for fatal failures in helpers,
    // these ASSERTs end only Open, not the calling test.
    void Open(int type)
    {
        socket.reset();
        if (peer >= 0)
            close(peer);
        int fds[2];
        // fds[0] goes to the socket under test and fds[1] stays with the test as the peer.
        ASSERT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
        peer = fds[1];
        socket = std::make_unique<PlainSocket>(fds[0]);
        ASSERT_TRUE(socket->StartRecvThread());
        ASSERT_TRUE(socket->StartSendThread());
        ASSERT_TRUE(socket->WaitForThreadsToStart(5000));
        ASSERT_TRUE(socket->IsConnected());
    }

    void ClosePeer()
    {
        close(peer);
        // Resetting to -1 keeps TearDown and Open from closing the descriptor a second time.
        peer = -1;
    }

    std::unique_ptr<PlainSocket> socket;
    int peer = -1;
};

} // namespace

TEST_F(SocketPairTest, BytesTravelBothWays)
{
    ASSERT_TRUE(socket->Send("hello", 5));
    EXPECT_EQ(ReadExactly(peer, 5), "hello");

    ASSERT_TRUE(WriteAll(peer, "world"));
    char buffer[5] = {};
    // Receive returns the number of bytes it copied, here all five within the 5000 ms limit.
    EXPECT_EQ(socket->Receive(buffer, sizeof buffer, 5000), 5u);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_TRUE(socket->Send("", 0)) << "nothing to send succeeds";
}

TEST_F(SocketPairTest, SendCutsBytesIntoPacketsOfAtMost4096)
{
    // Datagram boundaries show where each packet ended.
    Open(SOCK_SEQPACKET);
    // 10000 bytes cut into packets of at most 4096 give 4096 + 4096 + 1808, and on a SEQPACKET
    // pair each packet arrives as one message.
    const std::string bytes = Pattern(10000);
    ASSERT_TRUE(socket->Send(bytes.data(), bytes.size()));
    std::vector<std::size_t> sizes;
    std::string received;
    while (received.size() < bytes.size())
    {
        // A 65536-byte read takes a whole message, so each size recorded is one packet's size.
        const std::string message = ReadSome(peer, 65536);
        ASSERT_FALSE(message.empty());
        sizes.push_back(message.size());
        received += message;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
    EXPECT_EQ(received, bytes);
}

TEST_F(SocketPairTest, ReceiveNeverWritesPastTheCallersBuffer)
{
    Open(SOCK_SEQPACKET);
    const std::string bytes = Pattern(4096);
    ASSERT_TRUE(WriteAll(peer, bytes));
    // Waiting until the packet is queued makes the reads below work on the one 4096-byte packet
    // instead of racing its arrival.
    ASSERT_TRUE(waitUntil([&] { return socket->HasIncoming(); }));

    // Exactly five bytes on the heap, so a sanitizer sees any overrun; the
    // guard bytes catch it in a plain build.
    std::unique_ptr<char[]> exact(new char[5]);
    EXPECT_EQ(socket->Receive(exact.get(), 5, 5000), 5u);
    EXPECT_EQ(std::string(exact.get(), 5), bytes.substr(0, 5));

    std::vector<char> guarded(5 + 64, '\x5A');
    // The second read resumes inside the same packet, so the unread rest of a packet stays queued
    // between calls.
    EXPECT_EQ(socket->Receive(guarded.data(), 5, 5000), 5u);
    EXPECT_EQ(std::string(guarded.data(), 5), bytes.substr(5, 5)) << "continues at byte 6";
    EXPECT_EQ(std::string(guarded.begin() + 5, guarded.end()), std::string(64, '\x5A'));

    std::vector<char> rest(8192);
    // 4096 minus the two five-byte reads leaves 4086. The short 50 ms limit keeps the wait for
    // more data brief.
    EXPECT_EQ(socket->Receive(rest.data(), rest.size(), 50), 4086u) << "the rest, then the time-out";
    EXPECT_EQ(std::string(rest.data(), 4086), bytes.substr(10));
}

TEST_F(SocketPairTest, ReceiveUntilFindsADelimiterSplitAcrossPackets)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n";
    const std::string message = head + "BODY";
    // The message is 38 + 4 = 42 bytes, so splits 1 to 41 cut the delimiter at each of its
    // positions as well as elsewhere.
    for (std::size_t split = 1; split < message.size(); ++split)
    {
        SCOPED_TRACE("split at " + std::to_string(split));
        Open(SOCK_STREAM);
        ASSERT_TRUE(WriteAll(peer, message.substr(0, split)));
        // The first part must be queued before the second is written, or the stream could merge
        // both into one packet.
        ASSERT_TRUE(waitUntil([&] { return socket->HasIncoming(); }));
        ASSERT_TRUE(WriteAll(peer, message.substr(split)));

        std::ostringstream out;
        // A limit of 0 sets no cap. The count and the text include the delimiter and stop right
        // after it, 38 bytes here.
        EXPECT_EQ(socket->ReceiveUntil(out, "\r\n\r\n", 5000, 0), head.size());
        EXPECT_EQ(out.str(), head);
        char body[4];
        ASSERT_EQ(socket->Receive(body, 4, 5000), 4u) << "the body stays queued";
        EXPECT_EQ(std::string(body, 4), "BODY");
    }
}

TEST_F(SocketPairTest, ReceiveUntilStopsAtTheLimitOrWhenNothingArrives)
{
    ASSERT_TRUE(WriteAll(peer, "abcdef"));
    std::ostringstream limited;
    // A limit of 4 ends the read after four bytes although no delimiter came.
    EXPECT_EQ(socket->ReceiveUntil(limited, "\r\n", 5000, 4), 4u);
    EXPECT_EQ(limited.str(), "abcd");

    std::ostringstream rest;
    // "ef" holds no delimiter, so the read ends at its 50 ms time-out and still returns the two
    // bytes it collected.
    EXPECT_EQ(socket->ReceiveUntil(rest, "\r\n", 50, 0), 2u);
    EXPECT_EQ(rest.str(), "ef");

    std::ostringstream none;
    EXPECT_EQ(socket->ReceiveUntil(none, "", 50, 0), 0u);
}

TEST_F(SocketPairTest, DataOfAPeerThatClosedRightAfterSendingStaysReadable)
{
    // 20000 bytes span several packets, so every one of them, not only the first, must survive the
    // close.
    const std::string bytes = Pattern(20000);
    ASSERT_TRUE(WriteAll(peer, bytes));
    ClosePeer();
    ASSERT_TRUE(waitUntil([&] { return !socket->IsRecvConnected(); }));
    EXPECT_FALSE(socket->IsConnected());

    // WaitOnIncoming answers 1 while data is queued, even after a close; 0 means a time-out; -1
    // means closed with nothing left.
    EXPECT_EQ(socket->WaitOnIncoming(0), 1);
    std::ostringstream out;
    EXPECT_EQ(socket->Receive(out, 0, 1000), bytes.size()) << "count 0 reads up to the close";
    EXPECT_EQ(out.str(), bytes);
    EXPECT_EQ(socket->WaitOnIncoming(0), -1);
    EXPECT_EQ(socket->WaitOnIncoming(tVorn::INFINITE), -1) << "a closed socket does not wait";
}

TEST_F(SocketPairTest, WaitOnIncomingTimesOutWithNothingQueued)
{
    // Both a zero wait and a 30 ms wait return 0, a time-out, not a close.
    EXPECT_EQ(socket->WaitOnIncoming(0), 0);
    EXPECT_EQ(socket->WaitOnIncoming(30), 0);
}

TEST_F(SocketPairTest, LeftOverWakeUpIsNotTakenForAClose)
{
    // Reading a packet without waiting leaves the incoming event set; it used
    // to make the next wait report the connection closed.
    ASSERT_TRUE(WriteAll(peer, "x"));
    ASSERT_TRUE(waitUntil([&] { return socket->HasIncoming(); }));
    nVorn::Packet packet;
    ASSERT_EQ(socket->ReceivePacket(packet), 1);
    // The 50 ms wait must still end in a time-out (0), with the connection open.
    EXPECT_EQ(socket->WaitOnIncoming(50), 0);
    EXPECT_TRUE(socket->IsConnected());
}

TEST_F(SocketPairTest, CloseWhileReferencedWaitsForTheLastRelease)
{
    ASSERT_TRUE(socket->AddRef());
    // With a reference held, Close returns false and the close stays pending until the reference
    // goes.
    EXPECT_FALSE(socket->Close());
    EXPECT_TRUE(socket->IsClosing());
    EXPECT_FALSE(socket->IsClosed());

    ASSERT_TRUE(WriteAll(peer, "late"));
    char buffer[4];
    EXPECT_EQ(socket->Receive(buffer, 4, 5000), 4u) << "the holder can still read";
    EXPECT_EQ(std::string(buffer, 4), "late");

    // Dropping the only reference completes the pending close.
    socket->Release();
    EXPECT_TRUE(socket->IsClosed());
    EXPECT_EQ(ReadSome(peer, 16), "") << "the peer sees the close";
}

TEST_F(SocketPairTest, ReferencesStopAt256)
{
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(socket->AddRef());
    // The 257th AddRef is refused and the count stays at 256.
    EXPECT_FALSE(socket->AddRef());
    EXPECT_EQ(socket->References(), 256u);
    // Each Release lowers the count by one. With no Close pending, reaching zero closes nothing.
    for (int i = 0; i < 256; ++i)
        socket->Release();
    EXPECT_EQ(socket->References(), 0u);
    EXPECT_FALSE(socket->IsClosed()) << "not closing: the last Release leaves it open";
}

TEST_F(SocketPairTest, SocketHeldByAnotherThreadIsNotDeletedUnderIt)
{
    // Ownership leaves the fixture so TearDown does not delete the socket again; the owner thread
    // deletes it instead.
    PlainSocket* shared = socket.release();
    ASSERT_TRUE(shared->AddRef()); // on behalf of the reader below
    tVorn::Event go;
    std::string readByHolder;
    std::thread holder(
        [&]
        {
            // The holder waits for `go` so its read finds the bytes written below. The 5000 ms
            // bound keeps a lost Set from hanging the test.
            go.Wait(5000);
            char buffer[5];
            const std::size_t got = shared->Receive(buffer, 5, 5000);
            readByHolder.assign(buffer, got);
            shared->Release();
        });

    std::atomic<bool> deleted{false};
    std::thread owner(
        [&]
        {
            // This delete blocks in the destructor until the holder's Release, so `deleted` stays
            // false until then.
            delete shared;
            deleted = true;
        });
    // The destructor marks the socket closing before it waits for the reference.
    ASSERT_TRUE(waitUntil([&] { return shared->IsClosing(); }));
    EXPECT_FALSE(deleted.load()) << "a reference is still held";

    // The bytes are written before go.Set, so the holder's Receive has data to take. Its Release
    // then lets the delete finish.
    ASSERT_TRUE(WriteAll(peer, "hello"));
    go.Set();
    holder.join();
    owner.join();
    EXPECT_EQ(readByHolder, "hello");
    EXPECT_TRUE(deleted.load());
}

TEST_F(SocketPairTest, CloseReleasesAReaderWaitingWithoutLimit)
{
    // 2 is none of the answers WaitOnIncoming gives here, so it would reveal a reader that never
    // stored a result.
    std::atomic<int> result{2};
    std::thread reader([&] { result = socket->WaitOnIncoming(tVorn::INFINITE); });
    // Waiting for one waiter on the incoming event makes Close hit a reader that is already
    // blocked.
    EXPECT_TRUE(socket->IncomingEvent().WaitForWaiters(1, 5000));
    // Close returns true because no reference is held. The blocked wait then returns -1, and Send
    // fails on the closed socket.
    EXPECT_TRUE(socket->Close());
    reader.join();
    EXPECT_EQ(result.load(), -1);
    EXPECT_FALSE(socket->IsConnected());
    EXPECT_FALSE(socket->Send("x", 1));
}

TEST_F(SocketPairTest, FullIncomingQueueHoldsTheReceiverBackWithoutLosingBytes)
{
    // 4 MiB is far more than the 256 queued packets plus the socket buffers.
    const std::string bytes = Pattern(4 << 20);
    // The writer has its own thread because WriteAll blocks once the queue and the socket buffers
    // are full; it goes on as Receive drains them.
    std::thread writer([&] { WriteAll(peer, bytes); });
    // The queue fills; the receiver must stop there instead of growing it.
    EXPECT_TRUE(waitUntil([&] { return socket->GetRecvThread()->Incoming().Count() >= 256u; }));
    EXPECT_LE(socket->GetRecvThread()->Incoming().Count(), 256u);

    std::string received(bytes.size(), '\0');
    std::size_t got = 0;
    // Receive fills the buffer from `got` onwards. A zero return means 5000 ms without data, so
    // the loop stops and the size check fails.
    while (got < bytes.size())
    {
        const std::size_t part = socket->Receive(&received[got], bytes.size() - got, 5000);
        if (part == 0)
            break;
        got += part;
    }
    writer.join();
    EXPECT_EQ(got, bytes.size());
    // EXPECT_TRUE on the comparison keeps a failure from printing both 4 MiB strings.
    EXPECT_TRUE(received == bytes);
}

TEST_F(SocketPairTest, ProgressReportsTheFractionOfTheExpectedLength)
{
    std::atomic<float> last{0.0f};
    std::atomic<int> calls{0};
    socket->SetProgressCallback(
        [&](float fraction)
        {
            last = fraction;
            ++calls;
        });
    // With an expected length of 10000, the last report after all 10000 bytes must be 1.0.
    socket->SetExpectedLength(10000);
    ASSERT_TRUE(WriteAll(peer, Pattern(10000)));
    std::ostringstream out;
    ASSERT_EQ(socket->Receive(out, 10000, 5000), 10000u);
    EXPECT_GE(calls.load(), 1);
    EXPECT_FLOAT_EQ(last.load(), 1.0f);
}

TEST_F(SocketPairTest, PausedIncomingKeepsWhatIsQueuedAndReadsOnAfterResume)
{
    ASSERT_TRUE(WriteAll(peer, "before"));
    ASSERT_TRUE(waitUntil([&] { return socket->HasIncoming(); }));
    // Pausing stops the receive thread from reading the socket, but Receive can still take what is
    // already queued.
    socket->PauseIncoming();
    char before[6];
    EXPECT_EQ(socket->Receive(before, 6, 5000), 6u) << "queued bytes stay readable while paused";

    // Bytes that came before the receive thread took the pause would still
    // be read.
    ASSERT_TRUE(socket->GetRecvThread()->WaitForPause(5000));
    ASSERT_TRUE(WriteAll(peer, "after"));
    // "after" is five bytes, and FIONREAD reporting 5 shows they are still in the kernel buffer.
    EXPECT_TRUE(waitUntil([&] { return UnreadBytes(socket->GetHandle()) == 5; }))
        << "the bytes wait in the socket, not taken by the paused receive thread";
    EXPECT_FALSE(socket->HasIncoming()) << "a paused receive thread reads nothing";

    // Once resumed, the receive thread takes the five bytes and Receive returns them.
    socket->ResumeIncoming();
    char after[5];
    EXPECT_EQ(socket->Receive(after, 5, 5000), 5u);
    EXPECT_EQ(std::string(after, 5), "after");
}

TEST_F(SocketPairTest, IdleConnectionDoesNotSpin)
{
    timespec before{}, after{};
    // CLOCK_PROCESS_CPUTIME_ID counts all threads of the process, including the socket's receive
    // and send threads; together they must stay under 0.1 s over one second of sleep.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    std::this_thread::sleep_for(1s);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    const double cpuSeconds = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
    EXPECT_LT(cpuSeconds, 0.1) << "an idle open connection should cost next to no CPU";
    EXPECT_TRUE(socket->IsConnected());
}

TEST_F(SocketPairTest, SendAfterThePeerWentAwayFails)
{
    ClosePeer();
    const std::string chunk = Pattern(4096);
    // The first sends may still fit in the kernel buffers, so waitUntil repeats Send until one
    // reports the broken connection.
    EXPECT_TRUE(waitUntil([&] { return !socket->Send(chunk.data(), chunk.size()); }));
    EXPECT_FALSE(socket->IsConnected());
}

TEST_F(SocketPairTest, FilesGoOutAndComeIn)
{
    char name[] = "/tmp/socket-file-XXXXXX";
    // mkstemp turns XXXXXX into a unique name and creates the file. Its descriptor is closed
    // because writeFile opens the file by name.
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string bytes = Pattern(9000);
    testsupport::writeFile(name, bytes);
    // SendFile answers 0 on success.
    EXPECT_EQ(socket->SendFile(std::string(name)), 0);
    EXPECT_EQ(ReadExactly(peer, bytes.size()), bytes);

    ASSERT_TRUE(WriteAll(peer, "reply"));
    // Closing the peer ends the incoming data, which gives ReceiveFile its stopping point; it
    // returns the five bytes it wrote over the file.
    ClosePeer();
    EXPECT_EQ(socket->ReceiveFile(std::string(name)), 5u) << "reads up to the close";
    EXPECT_EQ(testsupport::readFile(name), "reply");
    std::remove(name);
}

TEST(SocketTest, SocketWithoutHandleRefusesEverything)
{
    // A default-constructed socket has no handle. Starting threads and sending fail, reads give 0
    // or -1, and Close still returns true.
    PlainSocket socket;
    EXPECT_FALSE(socket.StartRecvThread());
    EXPECT_FALSE(socket.StartSendThread());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(socket.Send("x", 1));
    char buffer[4];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0), 0u);
    EXPECT_EQ(socket.WaitOnIncoming(0), -1);
    EXPECT_FALSE(socket.WaitOnOutgoing(0));
    EXPECT_TRUE(socket.Close());
}
