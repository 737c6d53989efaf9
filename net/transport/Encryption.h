#pragma once

#include "net/transport/ModeList.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nVorn
{

class Address;

// Told the result of a connect and a description of it ("No Error" on success).
using ConnectCallback = std::function<void(int result, const std::string& message)>;

// Encryption policy of a socket: every byte a socket moves goes through one of
// these. Modes: 2 no connection mode chosen, 0 plain, 1 TLS. Each constructor
// appends its own mode and makes it current.
class Encryption : public ModeList
{
public:
    Encryption();
    virtual ~Encryption();

    virtual int Connect(int handle, const Address& address, const ConnectCallback& callback);
    virtual int Receive(int handle, void* buffer, std::size_t length, int flags);
    virtual int ReceiveFrom(int handle, void* buffer, std::size_t length, int flags, Address& from);
    virtual int Send(int handle, const void* data, std::size_t length, int flags);
    virtual int SendTo(int handle, const void* data, std::size_t length, int flags, const Address& to);
    virtual void Close(int handle);
};

// Plain socket calls.
class NoEncryption : public Encryption
{
public:
    NoEncryption();

    int Connect(int handle, const Address& address, const ConnectCallback& callback) override;
    int Receive(int handle, void* buffer, std::size_t length, int flags) override;
    int ReceiveFrom(int handle, void* buffer, std::size_t length, int flags, Address& from) override;
    int Send(int handle, const void* data, std::size_t length, int flags) override;
    int SendTo(int handle, const void* data, std::size_t length, int flags, const Address& to) override;
    void Close(int handle) override;
};

} // namespace nVorn
