#pragma once

#include "controller/ControllerPrompts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QString>
#include <QTimer>

namespace testsupport
{

// Stands where the window's message boxes would: records each prompt and
// answers questions from a queue ("no" once it runs dry). Like a modal box,
// each prompt lets the events that are due run before it returns.
class RecordingPrompts : public ControllerPrompts
{
public:
    struct Prompt
    {
        QString text;
        QString informativeText;
        bool question;
    };

    QList<Prompt> boxes;
    QList<bool> answers;

    void inform(const QString& qstrText, const QString& qstrInformativeText) override
    {
        boxes.append({qstrText, qstrInformativeText, false});
        runDueEvents();
    }

    bool askRetry(const QString& qstrText, const QString& qstrInformativeText) override
    {
        boxes.append({qstrText, qstrInformativeText, true});
        runDueEvents();
        return answers.isEmpty() ? false : answers.takeFirst();
    }

    bool confirm(const QString& qstrText, const QString& qstrInformativeText) override
    {
        boxes.append({qstrText, qstrInformativeText, true});
        runDueEvents();
        return answers.isEmpty() ? false : answers.takeFirst();
    }

private:
    static void runDueEvents()
    {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

} // namespace testsupport
