// A TCP delay line for the benchmarks: listens on 127.0.0.1, connects each
// client to a loopback target and hands every chunk on, in each direction, a
// fixed time after it arrived. Chunks wait side by side, not behind each
// other's delays, so the relay adds latency without capping the rate (up to
// what it holds in flight per direction, kMaxHeld, i.e. kMaxHeld / delay).
//
//   delay_relay --target 127.0.0.1:PORT [--delay-ms 10] [--lifetime-s 900]
//
// Prints the port it listens on as its first line. It ends on SIGTERM or
// SIGINT, when its parent process has gone, or at the end of its lifetime,
// whichever comes first, and then writes what it forwarded to stderr.
//
// The relay accepts the client's connection at once and connects to the
// target on its own: the TCP handshakes see no delay, everything after them
// (TLS included) does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Held per direction before the relay stops reading from that side.
constexpr std::size_t kMaxHeld = 64u << 20;
constexpr std::size_t kReadSize = 256u << 10;

struct Chunk
{
    Clock::time_point due;
    std::vector<char> bytes;
    std::size_t sent = 0;
};

struct Totals
{
    unsigned long long connections = 0;
    unsigned long long bytesUp = 0;
    unsigned long long bytesDown = 0;
    std::size_t mostHeld = 0;
};

Totals g_totals;

// One direction of a connection: read from `from`, written to `to` once due.
struct Direction
{
    int from = -1;
    int to = -1;
    unsigned long long* total = nullptr;
    std::deque<Chunk> held;
    std::size_t heldBytes = 0;
    bool readable = true;
    bool writable = true;
    bool ended = false;    // `from` sent its FIN
    bool shutDown = false; // and `to` got it
};

struct Connection;

// What an epoll event points at.
struct Endpoint
{
    Connection* connection;
};

struct Connection
{
    int client = -1;
    int upstream = -1;
    Direction up;   // client to target
    Direction down; // target to client
    Endpoint clientEnd{this};
    Endpoint upstreamEnd{this};
    bool closed = false;

    void close()
    {
        if (closed)
            return;
        closed = true;
        ::close(client);
        ::close(upstream);
    }
};

bool setNonBlocking(int fd)
{
    return fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0;
}

void noDelay(int fd)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Moves what can move in one direction; false when the connection broke.
// Reads until the socket has nothing more or enough is held, writes what is
// due, and reads again where the writes made room.
bool pump(Direction& d, Clock::duration delay, Clock::time_point now)
{
    for (bool moved = true; moved;)
    {
        moved = false;
        while (d.readable && !d.ended && d.heldBytes < kMaxHeld)
        {
            // read into one block, held in a copy of just the bytes that came
            static char block[kReadSize];
            const ssize_t got = ::read(d.from, block, sizeof block);
            if (got < 0)
            {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    d.readable = false;
                    break;
                }
                return false;
            }
            if (got == 0)
            {
                d.ended = true;
                break;
            }
            Chunk chunk;
            chunk.bytes.assign(block, block + got);
            chunk.due = now + delay;
            d.heldBytes += chunk.bytes.size();
            g_totals.mostHeld = std::max(g_totals.mostHeld, d.heldBytes);
            d.held.push_back(std::move(chunk));
        }
        while (d.writable && !d.held.empty() && d.held.front().due <= now)
        {
            Chunk& chunk = d.held.front();
            const ssize_t put =
                ::send(d.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (put < 0)
            {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                {
                    d.writable = false;
                    break;
                }
                return false;
            }
            chunk.sent += static_cast<std::size_t>(put);
            *d.total += static_cast<unsigned long long>(put);
            if (chunk.sent == chunk.bytes.size())
            {
                d.heldBytes -= chunk.bytes.size();
                d.held.pop_front();
                moved = d.readable && !d.ended;
            }
        }
    }
    if (d.ended && d.held.empty() && !d.shutDown)
    {
        ::shutdown(d.to, SHUT_WR);
        d.shutDown = true;
    }
    return true;
}

// Reading may go on where writing made room; repeats until nothing moves.
void pumpConnection(Connection& c, Clock::duration delay)
{
    if (c.closed)
        return;
    const Clock::time_point now = Clock::now();
    if (!pump(c.up, delay, now) || !pump(c.down, delay, now))
    {
        c.close();
        return;
    }
    if (c.up.shutDown && c.down.shutDown)
        c.close();
}

bool parseTarget(const std::string& text, sockaddr_in& address)
{
    const auto colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    const int port = std::atoi(text.c_str() + colon + 1);
    if (port <= 0 || port > 65535 ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1)
        return false;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // the loopback range only: the relay is for peers on this machine
    return (ntohl(address.sin_addr.s_addr) >> 24) == 127;
}

int usage()
{
    std::fprintf(stderr, "usage: delay_relay --target 127.0.0.1:PORT [--delay-ms N] [--lifetime-s N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    sockaddr_in target{};
    bool haveTarget = false;
    long delayMs = 10;
    long lifetimeS = 900;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--target")
            haveTarget = parseTarget(argv[i + 1], target);
        else if (option == "--delay-ms")
            delayMs = std::atol(argv[i + 1]);
        else if (option == "--lifetime-s")
            lifetimeS = std::atol(argv[i + 1]);
        else
            return usage();
    }
    if (!haveTarget || argc % 2 == 0 || delayMs < 0 || lifetimeS <= 0)
        return usage();
    const Clock::duration delay = std::chrono::milliseconds(delayMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(lifetimeS);
    const pid_t parent = getppid();

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    {
        std::perror("delay_relay: listen");
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    static int listenerTag, signalTag, timerTag;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &listenerTag;
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    event.data.ptr = &signalTag;
    epoll_ctl(poller, EPOLL_CTL_ADD, signals, &event);
    event.data.ptr = &timerTag;
    epoll_ctl(poller, EPOLL_CTL_ADD, timer, &event);

    std::printf("%d\n", ntohs(local.sin_port));
    std::fflush(stdout);

    std::vector<std::unique_ptr<Connection>> connections;
    bool stop = false;
    std::vector<epoll_event> events(64);
    while (!stop)
    {
        // the timer stands at the earliest chunk due that can be written
        Clock::time_point next = Clock::time_point::max();
        for (const auto& c : connections)
            for (const Direction* d : {&c->up, &c->down})
                if (!d->held.empty() && d->writable)
                    next = std::min(next, d->held.front().due);
        itimerspec when{};
        if (next != Clock::time_point::max())
        {
            // timerfd and steady_clock both run on CLOCK_MONOTONIC
            const auto ns = std::max<long long>(
                1, std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count());
            when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
            when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);

        // wakes at least once a second to look at its parent and lifetime
        const int count = epoll_wait(poller, events.data(), static_cast<int>(events.size()), 1000);
        if (count < 0 && errno != EINTR)
            break;
        bool timerDue = false;
        for (int i = 0; i < count; ++i)
        {
            void* tag = events[i].data.ptr;
            if (tag == &signalTag)
            {
                stop = true;
            }
            else if (tag == &timerTag)
            {
                std::uint64_t expirations = 0;
                while (::read(timer, &expirations, sizeof expirations) > 0)
                {
                }
                timerDue = true;
            }
            else if (tag == &listenerTag)
            {
                for (;;)
                {
                    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (client < 0)
                        break;
                    const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    // a loopback connect is answered at once, or refused
                    if (upstream < 0 ||
                        connect(upstream, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
                    {
                        ::close(client);
                        if (upstream >= 0)
                            ::close(upstream);
                        continue;
                    }
                    setNonBlocking(client);
                    setNonBlocking(upstream);
                    noDelay(client);
                    noDelay(upstream);
                    auto c = std::make_unique<Connection>();
                    c->client = client;
                    c->upstream = upstream;
                    c->up.from = c->down.to = client;
                    c->up.to = c->down.from = upstream;
                    c->up.total = &g_totals.bytesUp;
                    c->down.total = &g_totals.bytesDown;
                    epoll_event ends{};
                    ends.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
                    ends.data.ptr = &c->clientEnd;
                    epoll_ctl(poller, EPOLL_CTL_ADD, client, &ends);
                    ends.data.ptr = &c->upstreamEnd;
                    epoll_ctl(poller, EPOLL_CTL_ADD, upstream, &ends);
                    ++g_totals.connections;
                    connections.push_back(std::move(c));
                }
            }
            else
            {
                auto* end = static_cast<Endpoint*>(tag);
                Connection& c = *end->connection;
                if (c.closed)
                    continue;
                const bool isClient = end == &c.clientEnd;
                Direction& reading = isClient ? c.up : c.down;
                Direction& writing = isClient ? c.down : c.up;
                if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
                    reading.readable = true;
                if (events[i].events & (EPOLLOUT | EPOLLHUP | EPOLLERR))
                    writing.writable = true;
                pumpConnection(c, delay);
            }
        }
        if (timerDue)
            for (const auto& c : connections)
                pumpConnection(*c, delay);
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                          connections.end());
        if (Clock::now() >= deadline || getppid() != parent)
            stop = true;
    }

    for (const auto& c : connections)
        c->close();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(
        stderr,
        "delay_relay: %llu connections, %llu bytes to the target, %llu bytes back, at most %zu bytes "
        "held in one direction, %.2f s of CPU\n",
        g_totals.connections, g_totals.bytesUp, g_totals.bytesDown, g_totals.mostHeld, cpuSeconds);
    return 0;
}
