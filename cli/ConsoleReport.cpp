/*
 * Writes a command's events in one of three forms chosen at construction: JSON lines on standard
 * output, a progress line redrawn in place on a terminal, or plain lines when standard output is
 * not a terminal. message, prompt and result write text; startRun begins a progress estimate that
 * fileStarted and fileProgress feed, and showProgress draws it at most once per refresh interval
 * unless it is forced. On a terminal the progress line is erased before any other text and drawn
 * again after a message, so text and progress never share a line. Text meant for a person has its
 * controls replaced, and JSON text is escaped, C1 controls included.
 */
#include "cli/ConsoleReport.h"

#include "model/ProgressText.h"
#include "json/JSONWriter.h"

#include <QtGlobal>

#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace
{

// how often the progress is drawn again, or sent as a JSON event
constexpr qint64 kTerminalRefreshMs = 200;
constexpr qint64 kJsonRefreshMs = 500;

// C0 and C1 controls and DEL
bool isControl(char16_t c)
{
    // Covers U+0000 to U+001F, DEL (U+007F) and U+0080 to U+009F.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The text with each half of a UTF-16 pair that lacks its other half, which
// has no UTF-8 form, as U+FFFD; and with each control character as U+FFFD too
// when `bControls` is set.
QString replaced(const QString& qstrText, bool bControls)
{
    QString qstrOut;
    qstrOut.reserve(qstrText.size());
    for (int i = 0; i < qstrText.size(); ++i)
    {
        const QChar c = qstrText.at(i);
        // A high half followed by a low half is a valid pair and is copied whole, with the index
        // stepping over the low half; a lone U+D800 becomes U+FFFD.
        if (c.isHighSurrogate() && i + 1 < qstrText.size() && qstrText.at(i + 1).isLowSurrogate())
        {
            qstrOut += c;
            qstrOut += qstrText.at(++i);
        }
        else if (c.isSurrogate() || (bControls && isControl(c.unicode())))
            qstrOut += QChar(QChar::ReplacementCharacter);
        else
            qstrOut += c;
    }
    return qstrOut;
}

std::string jsonText(const QString& qstrText)
{
    std::ostringstream out;
    // Controls are kept here (false) because the writer and the loop below escape them.
    ZTKUtility::JSONWriter::write(out, replaced(qstrText, false).toStdString());
    // The writer escapes the C0 controls and DEL. The C1 ones (U+0080 to
    // U+009F) are valid JSON as they are, but a terminal that shows the line
    // may take U+009B for the start of an escape sequence: they are escaped
    // here. In valid UTF-8 they are 0xC2 followed by 0x80 to 0x9F.
    static const char hex[] = "0123456789abcdef";
    const std::string written = out.str();
    std::string text;
    text.reserve(written.size());
    for (std::size_t i = 0; i < written.size(); ++i)
    {
        // next is 0 past the end, which is outside 0x80 to 0x9F, so a final 0xC2 byte is copied as
        // it is.
        const unsigned char next = i + 1 < written.size() ? static_cast<unsigned char>(written[i + 1]) : 0;
        if (written[i] == '\xC2' && next >= 0x80 && next <= 0x9F)
        {
            text += "\\u00";
            text += hex[next >> 4];
            text += hex[next & 0x0F];
            ++i;
        }
        else
            text += written[i];
    }
    return text;
}

} // namespace

ConsoleReport::ConsoleReport(const QString& qstrCommand, bool bJson)
    : ConsoleReport(qstrCommand,
                    bJson ? Form::Json : (::isatty(STDOUT_FILENO) ? Form::Terminal : Form::Plain))
{
}

ConsoleReport::ConsoleReport(const QString& qstrCommand, Form eForm) : m_command(qstrCommand), m_form(eForm)
{
    // The refresh throttle and the estimator's times are measured from here.
    m_clock.start();
}

QString ConsoleReport::shownText(const QString& qstrText)
{
    return replaced(qstrText, true);
}

QByteArray ConsoleReport::jsonLine(const QString& qstrEvent, const std::vector<Member>& members)
{
    // The event name comes first, then the members in the order given; member names are escaped
    // like values.
    std::string line = "{\"event\":" + jsonText(qstrEvent);
    for (const Member& rMember : members)
    {
        line += ',' + jsonText(rMember.name) + ':';
        switch (rMember.kind)
        {
        case Member::Kind::Text:
            line += jsonText(rMember.text);
            break;
        case Member::Kind::Number:
            line += std::to_string(rMember.number);
            break;
        case Member::Kind::Texts:
        {
            line += '[';
            for (int i = 0; i < rMember.texts.size(); ++i)
                line += (i > 0 ? "," : "") + jsonText(rMember.texts.at(i));
            line += ']';
            break;
        }
        }
    }
    // Each event ends with its own line end, so every object is exactly one line.
    line += "}\n";
    return QByteArray::fromStdString(line);
}

void ConsoleReport::write(const QByteArray& bytes, bool bError)
{
    // In JSON form even failures go to standard output, so a single stream carries every event;
    // the flush makes lines appear at once even through a pipe.
    std::FILE* pOut = bError && m_form != Form::Json ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), pOut);
    std::fflush(pOut);
}

void ConsoleReport::clearProgressLine()
{
    if (m_progressLineShown)
        write("\r\033[K");
    m_progressLineShown = false;
}

void ConsoleReport::message(const QString& qstrText)
{
    if (m_form == Form::Json)
    {
        write(jsonLine(QStringLiteral("message"), {Member::of(QStringLiteral("text"), qstrText)}));
        return;
    }
    clearProgressLine();
    // Controls are replaced, so a text from elsewhere cannot send escape sequences to the
    // terminal.
    write(shownText(qstrText).toUtf8() + '\n');
    // The progress is drawn again at once, forced, under the message; in plain form a line is
    // printed only when the tenth has changed.
    if (m_running)
        showProgress(true);
}

void ConsoleReport::prompt(const QString& qstrText, const QString& qstrInformativeText, bool bAnswer)
{
    const QString qstrAnswer = bAnswer ? QStringLiteral("yes") : QStringLiteral("no");
    if (m_form == Form::Json)
    {
        write(jsonLine(QStringLiteral("prompt"), {Member::of(QStringLiteral("text"), qstrText),
                                                  Member::of(QStringLiteral("detail"), qstrInformativeText),
                                                  Member::of(QStringLiteral("answer"), qstrAnswer)}));
        return;
    }
    // In the text forms the answer follows the question, as in "Repair? 3 files yes".
    message(qstrInformativeText.isEmpty()
                ? qstrText + QLatin1Char(' ') + qstrAnswer
                : qstrText + QLatin1Char(' ') + qstrInformativeText + QLatin1Char(' ') + qstrAnswer);
}

void ConsoleReport::startRun(int iFileCount)
{
    // A fresh estimate. With -1 in both fields the next draw appears at once and the plain form
    // prints its 0% line.
    m_estimate = ProgressEstimator();
    m_estimate.start(iFileCount);
    m_running = true;
    m_lastShownMs = -1;
    m_lastPlainTenth = -1;
}

void ConsoleReport::fileStarted(qint64 iIndex, qint64 iCount)
{
    // Ignored outside a run, or when there are no files to count.
    if (!m_running || iCount <= 0)
        return;
    m_estimate.fileStarted(static_cast<int>(iIndex), static_cast<int>(iCount));
    showProgress(false);
}

void ConsoleReport::fileProgress(qint64 iDone, qint64 iSize)
{
    if (!m_running)
        return;
    m_estimate.fileProgress(m_clock.elapsed(), iDone, iSize);
    showProgress(false);
}

void ConsoleReport::showProgress(bool bForce)
{
    const qint64 iNow = m_clock.elapsed();
    const qint64 iRefresh = m_form == Form::Json ? kJsonRefreshMs : kTerminalRefreshMs;
    // Unforced draws come at most every 200 ms on a terminal and every 500 ms in JSON.
    if (!bForce && m_lastShownMs >= 0 && iNow - m_lastShownMs < iRefresh)
        return;
    const auto total = m_estimate.total();
    const auto rate = m_estimate.bytesPerSecond(iNow);
    const auto left = m_estimate.secondsLeft(iNow);
    const int iFiles = m_estimate.fileCount();
    // by bytes where their total is known, else by files
    int iPercent = -1;
    // 30 MB done of 120 MB gives 25; with no byte total, a file index of 3 of 12 gives 25 too.
    if (total && total->bytes > 0)
        iPercent = static_cast<int>(qBound<qint64>(0, m_estimate.doneBytes() * 100 / total->bytes, 100));
    else if (iFiles > 0)
        iPercent = qBound(0, m_estimate.fileIndex() * 100 / iFiles, 100);
    // With neither bytes nor files known, nothing is shown.
    if (iPercent < 0)
        return;

    if (m_form == Form::Plain)
    {
        // a line at every tenth of the way
        if (iPercent / 10 == m_lastPlainTenth)
            return;
        m_lastPlainTenth = iPercent / 10;
        m_lastShownMs = iNow;
        write(QStringLiteral("Progress: %1% (file %2 of %3)\n")
                  .arg(iPercent)
                  .arg(qMin(m_estimate.fileIndex() + 1, iFiles))
                  .arg(iFiles)
                  .toUtf8());
        return;
    }
    m_lastShownMs = iNow;
    if (m_form == Form::Json)
    {
        std::vector<Member> members{Member::of(QStringLiteral("percent"), qint64(iPercent)),
                                    Member::of(QStringLiteral("file"), qint64(m_estimate.fileIndex())),
                                    Member::of(QStringLiteral("files"), qint64(iFiles)),
                                    Member::of(QStringLiteral("bytes"), m_estimate.doneBytes())};
        if (rate)
            members.push_back(Member::of(QStringLiteral("bytesPerSecond"), static_cast<qint64>(*rate)));
        if (left)
            members.push_back(Member::of(QStringLiteral("secondsLeft"), static_cast<qint64>(*left + 0.5)));
        write(jsonLine(QStringLiteral("progress"), members));
        return;
    }
    QString qstrLine = QStringLiteral("%1%, file %2 of %3")
                           .arg(iPercent, 3)
                           .arg(progresstext::count(qMin(m_estimate.fileIndex() + 1, iFiles)))
                           .arg(progresstext::count(iFiles));
    if (rate)
        qstrLine += QStringLiteral(", ") + progresstext::rate(*rate);
    if (left)
        qstrLine += QStringLiteral(", ") + progresstext::timeLeft(*left);
    // No line end is written, so the next draw overwrites this one; m_progressLineShown tells
    // clearProgressLine to erase it.
    write("\r\033[K" + qstrLine.toUtf8());
    m_progressLineShown = true;
}

int ConsoleReport::result(int iStatus, const QString& qstrText, const std::vector<Member>& members)
{
    // The run ends, so later progress calls are ignored.
    m_running = false;
    if (m_form == Form::Json)
    {
        // Every JSON result holds the command, status and text, followed by the extra members.
        std::vector<Member> all{Member::of(QStringLiteral("command"), m_command),
                                Member::of(QStringLiteral("status"), qint64(iStatus)),
                                Member::of(QStringLiteral("text"), qstrText)};
        all.insert(all.end(), members.begin(), members.end());
        write(jsonLine(QStringLiteral("result"), all));
        return iStatus;
    }
    clearProgressLine();
    // statuses 10 and 11 are answers, not failures
    const bool bFailure = iStatus != 0 && iStatus != 10 && iStatus != 11;
    // A failure goes to standard error with the program's name in front; an answer or a success
    // goes to standard output without it.
    write((bFailure ? QByteArrayLiteral("velorin-launcher: ") : QByteArray()) + shownText(qstrText).toUtf8() +
              '\n',
          bFailure);
    return iStatus;
}
