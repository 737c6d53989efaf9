#include "model/LauncherSettings.h"

#include "platform/Environment.h"
#include "platform/Folder.h"

#include <QFile>

namespace
{

const QString kAutoClose = QStringLiteral("Auto Close");
const QString kDisable64Bit = QStringLiteral("Disable 64 bit");
const QString kSingleCli = QStringLiteral("Single CLI");
const QString kMultiCli = QStringLiteral("Multi CLI");
const QString kDevCli = QStringLiteral("Dev CLI");
const QString kDedicatedCli = QStringLiteral("Dedicated CLI");
const QString kDedicatedUi = QStringLiteral("Dedicated UI");
const QString kDownloadLimit = QStringLiteral("Download Limit");

QString line(const QString& key, const QString& value)
{
    return key + QLatin1Char(':') + value + QStringLiteral("\r\n");
}

QString flag(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// Digits only: no sign, no spaces, no fraction.
qint64 wholeBytes(const QString& value)
{
    if (value.isEmpty() || value.size() > 18)
        return 0;
    for (const QChar c : value)
    {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return value.toLongLong();
}

bool fitsOneByte(const QString& text)
{
    for (const QChar c : text)
    {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

// Loading passes through here too: a hand-edited file can hold a lone CR
// inside a line.
QString LauncherSettings::oneLine(const QString& text)
{
    QString flat = text;
    flat.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    flat.replace(QLatin1Char('\r'), QLatin1Char(' '));
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flat;
}

LauncherSettings::LauncherSettings(CapabilityProbe is64BitCapable)
    : m_is64BitCapable(is64BitCapable ? is64BitCapable : &platform::is64BitCapable)
{
}

bool LauncherSettings::use64BitExecutables() const
{
    return m_is64BitCapable() && !m_disable64Bit;
}

QByteArray LauncherSettings::toBytes() const
{
    // no field holds a line break (see oneLine), so each value stays on its line
    const QString text = line(kAutoClose, flag(m_autoClose)) + line(kSingleCli, m_singlePlayerCli) +
                         line(kMultiCli, m_multiplayerCli) + line(kDevCli, m_developerCli) +
                         line(kDedicatedCli, m_dedicatedCli) + line(kDedicatedUi, m_dedicatedUi) +
                         line(kDisable64Bit, flag(m_disable64Bit));
    // without a limit the file is the one every launcher writes
    if (m_downloadLimit == 0)
        return text.toLatin1();
    return (text + line(kDownloadLimit, QString::number(m_downloadLimit))).toLatin1();
}

void LauncherSettings::fromBytes(const QByteArray& bytes)
{
    const QString text = QString::fromLatin1(bytes);
    const int length = text.size();
    int position = 0;
    while (position < length)
    {
        // a line without a colon runs on into the next line's key
        const int colon = text.indexOf(QLatin1Char(':'), position);
        if (colon < 0)
            break;
        const QString key = text.mid(position, colon - position);
        const int lineEnd = text.indexOf(QLatin1Char('\n'), colon + 1);
        QString value = lineEnd < 0 ? text.mid(colon + 1) : text.mid(colon + 1, lineEnd - colon - 1);
        if (value.endsWith(QLatin1Char('\r')))
            value.chop(1);
        position = lineEnd < 0 ? length : lineEnd + 1;

        if (key == kAutoClose)
            m_autoClose = value == QLatin1String("True");
        else if (key == kDisable64Bit)
            m_disable64Bit = value == QLatin1String("True");
        else if (key == kSingleCli)
            setSinglePlayerCli(value);
        else if (key == kMultiCli)
            setMultiplayerCli(value);
        else if (key == kDevCli)
            setDeveloperCli(value);
        else if (key == kDedicatedCli)
            setDedicatedCli(value);
        else if (key == kDedicatedUi)
            setDedicatedUi(value);
        else if (key == kDownloadLimit)
            setDownloadLimit(wholeBytes(value));
    }
}

bool LauncherSettings::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    fromBytes(file.readAll());
    return true;
}

bool LauncherSettings::save() const
{
    // a character the one-byte file cannot hold would come back as another
    for (const QString* text :
         {&m_singlePlayerCli, &m_multiplayerCli, &m_developerCli, &m_dedicatedCli, &m_dedicatedUi})
    {
        if (!fitsOneByte(*text))
            return false;
    }
    const QByteArray bytes = toBytes();
    std::string why;
    // whole under a new name, never through a link at its own; a writable
    // file in a folder that is not still takes the new settings
    return platform::writeFileAt(QFile::encodeName(m_filePath).toStdString(),
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                 0644, true, why);
}
