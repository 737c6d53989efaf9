#pragma once

#include "model/ProgressEstimator.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

// What a command tells its caller, in one of three forms: on a terminal the
// log's lines with a progress line under them that is drawn again in place;
// to a pipe or a file the log's lines alone; with --json one JSON object per
// line for each event. Lines and JSON go to standard output, failures in the
// plain forms to standard error.
class ConsoleReport
{
public:
    enum class Form
    {
        Terminal,
        Plain,
        Json,
    };
    // A result's further members: a name and a value, text or a list of texts
    // or a number.
    struct Member
    {
        QString name;
        enum class Kind
        {
            Text,
            Texts,
            Number,
        } kind;
        QString text;
        QStringList texts;
        qint64 number = 0;

        static Member of(const QString& qstrName, const QString& qstrText)
        {
            return {qstrName, Kind::Text, qstrText, {}, 0};
        }
        static Member of(const QString& qstrName, const QStringList& texts)
        {
            return {qstrName, Kind::Texts, QString(), texts, 0};
        }
        static Member of(const QString& qstrName, qint64 iNumber)
        {
            return {qstrName, Kind::Number, QString(), {}, iNumber};
        }
    };

    // The form from --json and from whether standard output is a terminal.
    ConsoleReport(const QString& qstrCommand, bool bJson);
    ConsoleReport(const QString& qstrCommand, Form eForm);

    Form form() const { return m_form; }

    // A line of the update log.
    void message(const QString& qstrText);
    // A question and the answer the command gives it.
    void prompt(const QString& qstrText, const QString& qstrInformativeText, bool bAnswer);
    // A new run of files (a download, a check): its progress starts afresh.
    void startRun(int iFileCount);
    void fileStarted(qint64 iIndex, qint64 iCount);
    void fileProgress(qint64 iDone, qint64 iSize);
    // The command's end; returns `iStatus`.
    int result(int iStatus, const QString& qstrText, const std::vector<Member>& members = {});

    // One JSON object of text members, on one line: valid UTF-8 (U+FFFD for
    // what has no UTF-8 form), every control character escaped, so that any
    // JSON parser takes it and nothing raw reaches a terminal that shows it.
    static QByteArray jsonLine(const QString& qstrEvent, const std::vector<Member>& members);
    // A text as a terminal or a reader of plain lines gets it: the texts come
    // from servers too (a reason phrase, a file name), and their control
    // characters would move the cursor, start escape sequences or forge
    // lines; each one, and anything without a UTF-8 form, is shown as U+FFFD.
    static QString shownText(const QString& qstrText);

private:
    void showProgress(bool bForce);
    void clearProgressLine();
    void write(const QByteArray& bytes, bool bError = false);

    QString m_command;
    Form m_form;
    ProgressEstimator m_estimate;
    QElapsedTimer m_clock;
    bool m_running = false;
    qint64 m_lastShownMs = -1;
    int m_lastPlainTenth = -1;
    bool m_progressLineShown = false;
};
