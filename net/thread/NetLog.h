#pragma once

#include "net/thread/Mutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace tVorn
{

// Diagnostic logs of the networking library, in the current directory:
// per connection "nv_net_<id>.msg", "nv_net_recv_<id>.raw" and
// "nv_net_sent_<id>.raw"; globally "nv_net_global.msg", "nv_trans_global.msg"
// and "nv_app_global.msg". Disabled until OpenGlobalLogs; while disabled no
// file is ever created.
class NetLog
{
public:
    static NetLog& Instance();
    static bool IsEnabled() { return s_enabled.load(std::memory_order_relaxed); }

    // Opens the global logs named by the channel bits and enables logging. Once only.
    bool OpenGlobalLogs(std::uint32_t channelMask);
    // Closes every log and disables logging again.
    void CloseAll();
    // Closes one connection's logs. A later line for the id is appended to them.
    void CloseConnection(std::uint64_t connectionId);

    // One line "<file>:<line> <message>" to the connection's log, or to the
    // global net log for id 0. True when a line was written.
    bool Write(std::uint64_t connectionId, const std::string& message, const char* sourceFile,
               int sourceLine);
    bool WriteReceived(std::uint64_t connectionId, const void* bytes, std::size_t count);
    bool WriteSent(std::uint64_t connectionId, const void* bytes, std::size_t count);

    NetLog(const NetLog&) = delete;
    NetLog& operator=(const NetLog&) = delete;

private:
    struct ConnectionFiles
    {
        std::ofstream messages;
        std::ofstream received;
        std::ofstream sent;
    };

    NetLog() = default;
    // Under m_mutex; nullptr when this connection is not logged.
    ConnectionFiles* FilesFor(std::uint64_t connectionId);
    static bool NetChannelOn();

    static std::atomic<bool> s_enabled;
    Mutex m_mutex;
    bool m_opened = false;
    std::map<std::uint32_t, std::unique_ptr<std::ofstream>> m_globals;
    std::map<std::uint64_t, std::unique_ptr<ConnectionFiles>> m_connections;
    // Connections whose files were started since the logs were opened.
    std::set<std::uint64_t> m_started;
};

} // namespace tVorn

// Every log statement tests the enabled flag first, so a disabled log costs one load.
#define VORN_NET_LOG(connectionId, message)                                                                  \
    do                                                                                                       \
    {                                                                                                        \
        if (::tVorn::NetLog::IsEnabled())                                                                    \
            ::tVorn::NetLog::Instance().Write((connectionId), (message), __FILE__, __LINE__);                \
    } while (0)
