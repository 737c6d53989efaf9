#pragma once

#include "controller/UpdateTrust.h"

#include <QString>
#include <QStringList>

// Whether a download fits on the disk it goes to, checked before anything is
// fetched: the packages themselves, and the files unpacked from them.
namespace diskroom
{

// Bytes free to the user on the disk that holds `folder` (its nearest
// existing parent); -1 when that cannot be found out.
qint64 freeBytes(const QString& folder);
// Tests: the figure freeBytes gives instead of the disk's; -1 for the disk's.
void setFreeBytesForTests(qint64 iBytes);

// What `entries` of an update need: each package's signed size, and its
// unpacked size where the answer gives one (else the package's size again).
// -1 when the answer does not say the size of some entry.
qint64 bytesNeeded(const updatetrust::SignedFiles& files, const QStringList& entries);

// The log line when `need` bytes do not fit into `free`; empty when they do
// or when either is not known.
QString shortfall(qint64 iNeed, qint64 iFree);

} // namespace diskroom
