#pragma once

#include <QString>

// The launcher's two TLS stacks trust the same roots: the system store plus
// one optional PEM file of extra CA certificates. Qt's stack carries the
// update, download and web traffic (the controller's access manager and every
// web view's page), the networking library carries the login and, when the
// transfer engine is told to use it, the downloads.
namespace TlsTrust
{

// Adds the certificates of `rqstrPemFile` to Qt's default TLS configuration,
// beside the system store, and names the file to the networking library.
// Returns false with `rqstrError` set, and changes nothing, when the file
// cannot be read or holds no certificate.
bool AddCaFile(const QString& rqstrPemFile, QString& rqstrError);

} // namespace TlsTrust
