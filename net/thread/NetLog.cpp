/*
 * Writes the library's diagnostic files from a process-wide singleton that keeps the global
 * channel files and, per connection id, one message file and two raw byte files, all under
 * m_mutex. The static s_enabled flag gates every write, and connection files also need the net bit
 * of NetSettings' mask.
 */
#include "net/thread/NetLog.h"

#include "net/thread/NetSettings.h"

#include <cstring>

namespace tVorn
{

std::atomic<bool> NetLog::s_enabled{false};

namespace
{

// The file's own name: source paths carry the build machine's folders.
const char* BaseName(const char* path)
{
    // A null path gives an empty name; otherwise the name is what follows the last slash or
    // backslash, e.g. "net/thread/Thread.cpp" gives "Thread.cpp".
    if (!path)
        return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/')
            base = p + 1;
    return base;
}

const char* GlobalName(std::uint32_t channel)
{
    switch (channel)
    {
    case NetSettings::kNetChannel:
        return "nv_net_global.msg";
    case NetSettings::kTransportChannel:
        return "nv_trans_global.msg";
    case NetSettings::kAppChannel:
        return "nv_app_global.msg";
    default:
        return nullptr;
    }
}

} // namespace

NetLog& NetLog::Instance()
{
    static NetLog log;
    return log;
}

bool NetLog::NetChannelOn()
{
    return (NetSettings::Instance().GetLogMask() & NetSettings::kNetChannel) != 0;
}

bool NetLog::OpenGlobalLogs(std::uint32_t channelMask)
{
    MutexLock lock(m_mutex);
    if (m_opened)
        return false;
    // The log counts as opened even if no file opens, so a second call still fails and logging is
    // enabled either way.
    m_opened = true;
    for (std::uint32_t channel :
         {NetSettings::kNetChannel, NetSettings::kTransportChannel, NetSettings::kAppChannel})
    {
        // For example, mask 6 opens the net and transport logs and skips the application log; a
        // file that fails to open is dropped, and that channel stays silent.
        if ((channelMask & channel) == 0)
            continue;
        auto file = std::make_unique<std::ofstream>(GlobalName(channel), std::ios::out | std::ios::trunc);
        if (file->is_open())
            m_globals[channel] = std::move(file);
    }
    s_enabled = true;
    return true;
}

void NetLog::CloseAll()
{
    MutexLock lock(m_mutex);
    s_enabled = false;
    m_globals.clear();
    m_connections.clear();
    // Forgetting the started ids lets the next session truncate their files again.
    m_started.clear();
    m_opened = false;
}

void NetLog::CloseConnection(std::uint64_t connectionId)
{
    MutexLock lock(m_mutex);
    m_connections.erase(connectionId);
}

NetLog::ConnectionFiles* NetLog::FilesFor(std::uint64_t connectionId)
{
    // Checked again under the lock, since CloseAll may have disabled logging after the caller's
    // own check.
    if (!s_enabled.load() || connectionId == 0 || !NetChannelOn())
        return nullptr;
    auto found = m_connections.find(connectionId);
    if (found != m_connections.end())
        return found->second.get();

    // Lines can come after the close (the socket closes its log before its
    // owner is done with the id), and a later connection can get the same
    // handle: files started in this session are continued, never truncated.
    const std::ios::openmode start = m_started.insert(connectionId).second ? std::ios::trunc : std::ios::app;
    // For example, id 7's first lines truncate its three files; after CloseConnection(7) the next
    // line reopens them in append mode, until CloseAll clears m_started.
    const std::string id = std::to_string(connectionId);
    auto files = std::make_unique<ConnectionFiles>();
    files->messages.open("nv_net_" + id + ".msg", std::ios::out | start);
    files->received.open("nv_net_recv_" + id + ".raw", std::ios::out | start | std::ios::binary);
    files->sent.open("nv_net_sent_" + id + ".raw", std::ios::out | start | std::ios::binary);
    ConnectionFiles* result = files.get();
    m_connections.emplace(connectionId, std::move(files));
    return result;
}

bool NetLog::Write(std::uint64_t connectionId, const std::string& message, const char* sourceFile,
                   int sourceLine)
{
    // Both checks run before locking, so a disabled log or an all-zero mask costs no lock.
    if (!s_enabled.load() || NetSettings::Instance().GetLogMask() == 0)
        return false;
    MutexLock lock(m_mutex);
    std::ofstream* out = nullptr;
    if (connectionId != 0)
    {
        if (ConnectionFiles* files = FilesFor(connectionId))
            out = &files->messages;
    }
    else
    {
        // Id 0 goes to the global net log, which exists only if the mask given to OpenGlobalLogs
        // named the net channel; the net bit of the current mask is not checked here.
        auto global = m_globals.find(NetSettings::kNetChannel);
        if (global != m_globals.end())
            out = global->second.get();
    }
    if (!out || !out->is_open())
        return false;
    *out << BaseName(sourceFile) << ':' << sourceLine << ' ' << message << '\n';
    // Flushed after each line, so the file holds every line written so far even if the process
    // dies.
    out->flush();
    return static_cast<bool>(*out);
}

bool NetLog::WriteReceived(std::uint64_t connectionId, const void* bytes, std::size_t count)
{
    MutexLock lock(m_mutex);
    ConnectionFiles* files = FilesFor(connectionId);
    if (!files || !files->received.is_open())
        return false;
    files->received.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    files->received.flush();
    return true;
}

bool NetLog::WriteSent(std::uint64_t connectionId, const void* bytes, std::size_t count)
{
    MutexLock lock(m_mutex);
    ConnectionFiles* files = FilesFor(connectionId);
    if (!files || !files->sent.is_open())
        return false;
    files->sent.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    files->sent.flush();
    return true;
}

} // namespace tVorn
