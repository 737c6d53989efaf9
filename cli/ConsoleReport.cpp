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

std::string jsonText(const QString& qstrText)
{
    std::ostringstream out;
    ZTKUtility::JSONWriter::write(out, qstrText.toStdString());
    return out.str();
}

} // namespace

ConsoleReport::ConsoleReport(const QString& qstrCommand, bool bJson)
    : ConsoleReport(qstrCommand,
                    bJson ? Form::Json : (::isatty(STDOUT_FILENO) ? Form::Terminal : Form::Plain))
{
}

ConsoleReport::ConsoleReport(const QString& qstrCommand, Form eForm) : m_command(qstrCommand), m_form(eForm)
{
    m_clock.start();
}

QByteArray ConsoleReport::jsonLine(const QString& qstrEvent, const std::vector<Member>& members)
{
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
    line += "}\n";
    return QByteArray::fromStdString(line);
}

void ConsoleReport::write(const QByteArray& bytes, bool bError)
{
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
    write(qstrText.toUtf8() + '\n');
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
    message(qstrInformativeText.isEmpty()
                ? qstrText + QLatin1Char(' ') + qstrAnswer
                : qstrText + QLatin1Char(' ') + qstrInformativeText + QLatin1Char(' ') + qstrAnswer);
}

void ConsoleReport::startRun(int iFileCount)
{
    m_estimate = ProgressEstimator();
    m_estimate.start(iFileCount);
    m_running = true;
    m_lastShownMs = -1;
    m_lastPlainTenth = -1;
}

void ConsoleReport::fileStarted(qint64 iIndex, qint64 iCount)
{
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
    if (!bForce && m_lastShownMs >= 0 && iNow - m_lastShownMs < iRefresh)
        return;
    const auto total = m_estimate.total();
    const auto rate = m_estimate.bytesPerSecond(iNow);
    const auto left = m_estimate.secondsLeft(iNow);
    const int iFiles = m_estimate.fileCount();
    // by bytes where their total is known, else by files
    int iPercent = -1;
    if (total && total->bytes > 0)
        iPercent = static_cast<int>(qBound<qint64>(0, m_estimate.doneBytes() * 100 / total->bytes, 100));
    else if (iFiles > 0)
        iPercent = qBound(0, m_estimate.fileIndex() * 100 / iFiles, 100);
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
    write("\r\033[K" + qstrLine.toUtf8());
    m_progressLineShown = true;
}

int ConsoleReport::result(int iStatus, const QString& qstrText, const std::vector<Member>& members)
{
    m_running = false;
    if (m_form == Form::Json)
    {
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
    write((bFailure ? QByteArrayLiteral("velorin-launcher: ") : QByteArray()) + qstrText.toUtf8() + '\n',
          bFailure);
    return iStatus;
}
