#pragma once

#include <QByteArray>
#include <QString>

namespace clitest
{

// Why `line` is not a line that a terminal shows as it is; empty when it is
// one: valid UTF-8, and no control character (C0, DEL, C1) but a line end at
// its end.
inline QString unsafe(const QByteArray& line)
{
    const QString text = QString::fromUtf8(line);
    if (text.toUtf8() != line)
        return QStringLiteral("not valid UTF-8: ") + QString::fromLatin1(line.toPercentEncoding());
    for (int i = 0; i < text.size(); ++i)
    {
        const ushort c = text.at(i).unicode();
        if ((c < 0x20 && !(c == '\n' && i == text.size() - 1)) || (c >= 0x7F && c <= 0x9F))
            return QStringLiteral("control character U+%1 at %2 of %3")
                .arg(c, 4, 16, QLatin1Char('0'))
                .arg(i)
                .arg(QString::fromLatin1(line.toPercentEncoding()));
    }
    return QString();
}

} // namespace clitest
