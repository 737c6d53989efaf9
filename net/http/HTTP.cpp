/*
 * Explicitly instantiates the HTTPS client templates once, matching the extern declarations in
 * HTTP.h, so includers reuse this copy.
 */
#include "net/http/HTTP.h"

namespace nVorn
{

template class HTTPClient<TLS_Encryption, NoCompression>;
template class NetClientWorkerThread<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;
template class NetClient<HTTPSClient, HTTPSClientRequest, HTTPSClientResponse>;
template class NetClientModule<HTTPSNetClient>;

} // namespace nVorn
