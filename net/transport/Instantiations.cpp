// The transport is written over its packet type and policies; the launcher
// uses it once, as TLS without compression. Instantiating everything here
// checks every member of the templates at library build time.
#include "net/transport/Compression.h"
#include "net/transport/Packet.h"
#include "net/transport/Socket.h"
#include "net/transport/TCP.h"
#include "net/transport/TCPClient.h"
#include "net/transport/TLS_Encryption.h"

namespace nVorn
{

template class Socket<Packet, TLS_Encryption, NoCompression>;
template class SocketWarehouse<Packet, TLS_Encryption, NoCompression>;
template class TCPConnectionThread<Packet, TLS_Encryption, NoCompression>;
template class TCPAcceptThread<Packet, TLS_Encryption, NoCompression>;
template class TCP<Packet, TLS_Encryption, NoCompression>;
template class TCPClient<Packet, TLS_Encryption, NoCompression>;

} // namespace nVorn
