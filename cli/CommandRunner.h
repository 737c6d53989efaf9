#pragma once

#include "cli/CommandLine.h"
#include "cli/ConsoleReport.h"
#include "controller/ControllerPrompts.h"
#include "controller/LauncherController.h"

#include <QObject>
#include <QString>

#include <vector>

class LauncherModel;
struct RememberedAccount;

// Runs one command of the command line through the controller and its flows,
// the same objects the window drives: it logs in, starts the flow, answers
// the flows' questions without anyone to ask, and ends the event loop with
// the command's exit status once the flow has ended.
class CommandRunner : public QObject, public ControllerPrompts
{
public:
    CommandRunner(LauncherModel& rModel, LauncherController& rController, const cli::Options& rOptions,
                  ConsoleReport& rReport);
    ~CommandRunner() override;

    void start();
    bool finished() const { return m_finished; }
    int status() const { return m_status; }

    // ControllerPrompts: a failure goes to the log; a failed step is not
    // tried again; a repair goes on only with --yes.
    void inform(const QString& qstrText, const QString& qstrInformativeText) override;
    bool askRetry(const QString& qstrText, const QString& qstrInformativeText) override;
    bool confirm(const QString& qstrText, const QString& qstrInformativeText) override;

private:
    enum class Step
    {
        Account,
        Login,
        CheckAfterRepair,
        Command,
        Done,
    };

    void accountLoaded(const RememberedAccount& rAccount, bool bPasswordAvailable);
    void logIn(const QString& qstrEmail, const QString& qstrPassword);
    void loginFinished();
    void runCommand();
    void updateCheckEnded(LauncherController::UpdateCheckEnd eEnd);
    void verificationEnded(LauncherController::VerificationEnd eEnd);
    void downloadEnded(bool bComplete);
    void installEnded(bool bInstallerStarted);
    void repairEnded();
    void finish(int iStatus, const QString& qstrText, const std::vector<ConsoleReport::Member>& members = {});

    LauncherModel& m_model;
    LauncherController& m_controller;
    cli::Options m_options;
    ConsoleReport& m_report;
    Step m_step = Step::Account;
    bool m_finished = false;
    int m_status = 0;
    // a repair's preview was shown and not confirmed
    bool m_repairDeclined = false;
};
