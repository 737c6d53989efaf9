#pragma once

#include "net/http/NetClient.h"
#include "net/http/UniformResourceId.h"

#include <functional>
#include <string>

namespace nVorn
{

// The account service's client side over a net client: handles come from the
// shared pool and every operation ends in one result message, empty on
// success.
template <class NetClientT> class UserInformationClientModule : public NetClientModule<NetClientT>
{
public:
    using NetClientType = NetClientT;
    using ResultCallback = std::function<void(const std::string&)>;

    explicit UserInformationClientModule(NetClientT& client) : NetClientModule<NetClientT>(&client) {}

protected:
    // A new handle for the service, or -1 when the pool has none to give.
    int Acquire(const UniformResourceLocator& service) { return this->m_netClient->Connect(service); }

    // The handle goes back before the callback runs, so that the callback may
    // start the next login at once.
    void Finish(int handle, const ResultCallback& callback, const std::string& message)
    {
        this->m_netClient->Release(handle);
        if (callback)
            callback(message);
    }
};

} // namespace nVorn
