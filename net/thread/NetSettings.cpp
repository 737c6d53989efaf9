#include "net/thread/NetSettings.h"

#include <csignal>

namespace tVorn
{

NetSettings::NetSettings()
{
    // A write to a connection the peer has closed must fail with EPIPE, not
    // end the process; TLS writes go through plain write() calls.
    std::signal(SIGPIPE, SIG_IGN);
}

NetSettings& NetSettings::Instance()
{
    static NetSettings settings;
    return settings;
}

} // namespace tVorn
