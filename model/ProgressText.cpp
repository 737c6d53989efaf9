#include "model/ProgressText.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace
{

QString progressText(const char* pszText)
{
    return QCoreApplication::translate("ProgressText", pszText);
}

// Steps up a unit while the value would read 1000 or more once rounded, so
// that 999,960 bytes read "1.0 MB", not "1000 kB".
QString scaled(double dValue, const QString& rqstrSuffix)
{
    static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
    constexpr int kLast = sizeof kUnits / sizeof kUnits[0] - 1;
    int iUnit = 0;
    while (iUnit < kLast && dValue >= 999.5)
    {
        dValue /= 1000.0;
        ++iUnit;
    }
    const QString qstrUnit = QLatin1String(kUnits[iUnit]) + rqstrSuffix;
    if (iUnit == 0 || dValue >= 99.95)
        return QString::number(std::llround(dValue)) + QLatin1Char(' ') + qstrUnit;
    return QString::number(dValue, 'f', 1) + QLatin1Char(' ') + qstrUnit;
}

} // namespace

namespace progresstext
{

QString bytes(qint64 qintBytes)
{
    return scaled(static_cast<double>(std::max<qint64>(qintBytes, 0)), QString());
}

QString rate(double dBytesPerSecond)
{
    return scaled(std::max(dBytesPerSecond, 0.0), QStringLiteral("/s"));
}

QString timeLeft(double dSeconds)
{
    // a second that has begun is counted: the last one reads "1 s", not "0 s"
    const qint64 qintSeconds = std::max<qint64>(static_cast<qint64>(std::ceil(dSeconds)), 1);
    QString qstrTime;
    if (qintSeconds < 60)
    {
        qstrTime = progressText("%1 s").arg(qintSeconds);
    }
    else if (qintSeconds < 10 * 60)
    {
        // under ten minutes the seconds still tell something
        qstrTime = progressText("%1 min").arg(qintSeconds / 60);
        if (qintSeconds % 60 != 0)
            qstrTime += QLatin1Char(' ') + progressText("%1 s").arg(qintSeconds % 60);
    }
    else
    {
        const qint64 qintMinutes = std::llround(static_cast<double>(qintSeconds) / 60.0);
        if (qintMinutes < 60)
        {
            qstrTime = progressText("%1 min").arg(qintMinutes);
        }
        else
        {
            qstrTime = progressText("%1 h").arg(qintMinutes / 60);
            if (qintMinutes % 60 != 0)
                qstrTime += QLatin1Char(' ') + progressText("%1 min").arg(qintMinutes % 60);
        }
    }
    return progressText("about %1 left").arg(qstrTime);
}

QString count(qint64 qintCount)
{
    // the window's texts are English, whatever the desktop's language
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qintCount);
}

} // namespace progresstext
