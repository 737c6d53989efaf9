#pragma once

#include <QString>

// How the Update tab and the title bar write sizes, rates and times for a
// person: decimal units that scale (B, kB, MB, GB, TB), one decimal below 100
// and none above; times in s, min and h, coarser as they grow.
namespace progresstext
{

// "512 B", "18.3 MB", "410 MB", "2.9 GB"
QString bytes(qint64 qintBytes);
// "0 B/s", "999 kB/s", "1.0 MB/s"
QString rate(double dBytesPerSecond);
// "about 40 s left", "about 1 min 35 s left", "about 12 min left", "about 2 h 5 min left"
QString timeLeft(double dSeconds);
// a count with its thousands grouped: "5,000"
QString count(qint64 qintCount);

} // namespace progresstext
