#pragma once

#include "net/http/HTTPClient.h"
#include "net/http/HTTPStreams.h"
#include "net/http/NetClient.h"
#include "net/transport/Compression.h"
#include "net/transport/TLS_Encryption.h"

namespace nVorn
{

// The HTTP stack the launcher uses: TLS (which also speaks plain TCP for an
// address of mode 0), no compression.
using HTTPSClientRequest = HTTPClientRequest<TLS_Encryption, NoCompression>;
using HTTPSClientResponse = HTTPClientResponse<TLS_Encryption, NoCompression>;
using HTTPSClient = HTTPClient<TLS_Encryption, NoCompression>;
using HTTPSNetClient = NetClient<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;
using HTTPSNetClientModule = NetClientModule<HTTPSNetClient>;

// Built once, in HTTP.cpp.
extern template class HTTPClient<TLS_Encryption, NoCompression>;
extern template class NetClientWorkerThread<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;
extern template class NetClient<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;
extern template class NetClientModule<HTTPSNetClient>;

} // namespace nVorn
