/*
 * Runs one command-line command as a chain of steps over the controller. start() picks the data
 * folder, checks for an installed build and connects the controller's signals, then takes the
 * account either from --email, with the password read from standard input, or from the remembered
 * credentials. Every end handler first checks m_step, so an end signal from a step that is not the
 * current one is ignored; the steps go Account, Login, CheckAfterRepair, Command, Done. After
 * login a post-repair check may run, then runCommand starts either the update check or the
 * verification, and their ends lead to a download, a repair or finish(), which reports one result
 * and ends the event loop.
 */
#include "cli/CommandRunner.h"

#include "cli/ConsoleReport.h"
#include "cli/ExitStatus.h"
#include "controller/RememberedCredentials.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "model/SyncModel.h"

#include <QCoreApplication>
#include <QDir>

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

using cli::ExitStatus;

namespace
{

// The first line of standard input, without its line end. On a terminal it
// asks for it and does not echo it.
QString readPassword()
{
    // Zero-initialised so that it is defined even when tcgetattr is never called.
    termios saved{};
    // Echo is turned off only when standard input is a terminal and its settings could be read;
    // piped input is read as it is, with no prompt.
    const bool bTerminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (bTerminal)
    {
        termios quiet = saved;
        // Only ECHO is cleared, so canonical mode stays and getline still receives a whole line
        // that was edited at the terminal.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to standard error, so standard output holds only the report, JSON lines
        // included.
        std::cerr << "Password: " << std::flush;
    }
    std::string line;
    // At end of input or on a failed read the line stays empty, and logIn then ends the run as
    // having no password.
    std::getline(std::cin, line);
    if (bTerminal)
    {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed, so a line end is written here to close the prompt's line.
        std::cerr << std::endl;
    }
    // Drops the carriage return of a CRLF line end, so "secret\r\n" gives "secret".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

// The account client's own failure texts: the service was not reached, or
// its answer not understood. Any other text is the service's refusal.
bool isTransportFailure(const QString& qstrMessage)
{
    // Matched exactly and with case, so any text that differs even slightly counts as the
    // service's refusal.
    static const QStringList kTexts{
        QStringLiteral("UNEXPECTED NETWORKING ERROR"),   QStringLiteral("HTTP RECEIVE ERROR"),
        QStringLiteral("INVALID LOGIN RESPONSE"),        QStringLiteral("LOGIN PARSE ERROR"),
        QStringLiteral("UNEXPECTED HTTP RECEIVE ERROR"), QStringLiteral("INVALID USER INFO RESPONSE"),
        QStringLiteral("USER INFO PARSE ERROR"),         QStringLiteral("REDIRECT REFUSED")};
    // An empty message also counts as a transport failure, so a failed login without any text ends
    // with kServiceFailed rather than kLoginRefused.
    return qstrMessage.isEmpty() || kTexts.contains(qstrMessage);
}

} // namespace

CommandRunner::CommandRunner(LauncherModel& rModel, LauncherController& rController,
                             const cli::Options& rOptions, ConsoleReport& rReport)
    : m_model(rModel), m_controller(rController), m_options(rOptions), m_report(rReport)
{
    // From here on the flows' inform, askRetry and confirm calls come to this object; the
    // destructor removes it, so the controller keeps no pointer to a destroyed runner.
    m_controller.setPrompts(this);
}

CommandRunner::~CommandRunner()
{
    m_controller.setPrompts(nullptr);
}

void CommandRunner::start()
{
    // The settings are loaded again from the given folder and the download limit is applied again,
    // because both were read from the usual folder before.
    if (!m_options.dataPath.isEmpty())
    {
        // for this run only: the data-path file keeps naming the usual folder
        m_model.setDataPath(QDir(m_options.dataPath).absolutePath());
        m_model.settings()->load();
        m_controller.SetDownloadLimit(m_model.settings()->downloadLimit());
    }
    // A build number of 0 means no installed build. The run ends before any signal is connected,
    // so no flow reaches this object.
    if (m_model.buildNumber() == 0)
    {
        finish(
            cli::kFailed,
            QStringLiteral("No installed build found: %1 could not be read. Run the launcher in its folder "
                           "of the install, as velorin-launcher does.")
                .arg(QDir::cleanPath(
                    QDir::current().absoluteFilePath(QStringLiteral("../Core/Version.txt")))));
        return;
    }

    // The progress signals are connected directly, so the report follows a flow while it runs.
    LauncherController* pController = &m_controller;
    connect(pController, &LauncherController::UpdateMessageEventSignal, this,
            [this](const QString& rqstrText) { m_report.message(rqstrText); });
    connect(pController, &LauncherController::UpdatesMajorProgressSignal, this,
            [this](qint64 iIndex, qint64 iCount) { m_report.fileStarted(iIndex, iCount); });
    connect(pController, &LauncherController::UpdatesMinorProgressSignal, this,
            [this](qint64 iDone, qint64 iSize) { m_report.fileProgress(iDone, iSize); });
    connect(pController, &LauncherController::RemoteUpdateDownloadStartedSignal, this,
            [this] { m_report.startRun(static_cast<int>(m_model.syncModel()->downloadList().size())); });
    // The ends of the flows come once the flow's own work is done, so that
    // what this object starts next does not run inside the flow that ended.
    connect(pController, &LauncherController::FinishLoginSignal, this, &CommandRunner::loginFinished,
            Qt::QueuedConnection);
    connect(pController, &LauncherController::UpdateCheckEndedSignal, this, &CommandRunner::updateCheckEnded,
            Qt::QueuedConnection);
    connect(pController, &LauncherController::VerificationEndedSignal, this,
            &CommandRunner::verificationEnded, Qt::QueuedConnection);
    connect(pController, &LauncherController::UpdateDownloadEndedSignal, this, &CommandRunner::downloadEnded,
            Qt::QueuedConnection);
    connect(pController, &LauncherController::RepairEndedSignal, this, &CommandRunner::repairEnded,
            Qt::QueuedConnection);
    // at once: a started installer has already asked the event loop to end
    connect(pController, &LauncherController::InstallEndedSignal, this, &CommandRunner::installEnded);

    m_step = Step::Account;
    // An --email on the command line bypasses the remembered account, and its password is then
    // read from standard input whether or not --password-stdin was given.
    if (!m_options.email.isEmpty())
    {
        logIn(m_options.email, readPassword());
        return;
    }
    RememberedCredentials* pRemembered = m_controller.rememberedCredentials();
    // The connection is held in a shared_ptr that the lambda captures, so the lambda can
    // disconnect itself and the first loaded signal is the only one handled.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(pRemembered, &RememberedCredentials::loaded, this,
                          [this, connection](const RememberedAccount& rAccount, bool bPasswordAvailable)
                          {
                              QObject::disconnect(*connection);
                              accountLoaded(rAccount, bPasswordAvailable);
                          });
    // Connected before load is called, so a loaded signal that is emitted inside load itself is
    // still caught.
    pRemembered->load(m_model.userDataPath());
}

void CommandRunner::accountLoaded(const RememberedAccount& rAccount, bool bPasswordAvailable)
{
    if (rAccount.isEmpty())
    {
        finish(cli::kNoAccount,
               QStringLiteral("No account: none is remembered in %1. Log in once in the window with "
                              "\"Remember\" ticked, or give --email ADDRESS --password-stdin.")
                   .arg(QDir::toNativeSeparators(RememberedCredentials::filePath(m_model.userDataPath()))));
        return;
    }
    // --password-stdin keeps the remembered email but does not use the password from the secret
    // store.
    if (m_options.passwordStdin)
    {
        logIn(rAccount.email, readPassword());
        return;
    }
    if (!bPasswordAvailable)
    {
        finish(cli::kNoAccount,
               QStringLiteral("No password: the secret store has none for the remembered account %1 (or "
                              "cannot be reached). Give --password-stdin.")
                   .arg(rAccount.email));
        return;
    }
    logIn(rAccount.email, rAccount.password);
}

void CommandRunner::logIn(const QString& qstrEmail, const QString& qstrPassword)
{
    // An empty password ends the run with kNoAccount before any login request is sent.
    if (qstrPassword.isEmpty())
    {
        finish(cli::kNoAccount, QStringLiteral("No password: standard input held none."));
        return;
    }
    // The step is set before LoginOnce, so the queued FinishLoginSignal passes the check in
    // loginFinished.
    m_step = Step::Login;
    m_report.message(QStringLiteral("Logging in as %1.").arg(qstrEmail));
    m_controller.LoginOnce(qstrEmail, qstrPassword);
}

void CommandRunner::loginFinished()
{
    if (m_step != Step::Login)
        return;
    if (m_model.loginStatus() != LauncherModel::LoginSucceeded)
    {
        const QString qstrWhy = m_model.loginStatusMessage();
        if (isTransportFailure(qstrWhy))
            finish(cli::kServiceFailed,
                   QStringLiteral("The account service could not be reached: %1").arg(qstrWhy));
        else
            finish(cli::kLoginRefused,
                   QStringLiteral("The account service refused the login: %1").arg(qstrWhy));
        return;
    }
    // a repair handed to the installer is checked before anything else, as
    // the window does
    m_step = Step::CheckAfterRepair;
    // Resets the progress estimate for the post-repair check, which ends through
    // verificationEnded.
    m_report.startRun(0);
    // A false return means that no check was started, so the command begins at once.
    if (!m_controller.CheckAfterRepair())
        runCommand();
}

void CommandRunner::runCommand()
{
    m_step = Step::Command;
    // check-update and update both begin with the update check; any other command goes to the
    // verification of the install.
    if (m_options.command == QLatin1String("check-update") || m_options.command == QLatin1String("update"))
    {
        m_controller.CheckForUpdates();
        return;
    }
    // The update check needs no reset here, because a download calls startRun when it starts.
    m_report.startRun(0);
    m_controller.VerifyInstall();
}

void CommandRunner::updateCheckEnded(LauncherController::UpdateCheckEnd eEnd)
{
    if (m_step != Step::Command)
        return;
    const quint32 uiBuild = m_model.buildNumber();
    const quint32 uiTarget = m_model.syncModel()->targetBuild();
    // Only UpdateFound falls through to the code below; the other two ends finish the run.
    switch (eEnd)
    {
    case LauncherController::UpdateCheckEnd::UpToDate:
        finish(cli::kDone, QStringLiteral("Build %1 is current.").arg(uiBuild));
        return;
    case LauncherController::UpdateCheckEnd::Failed:
        finish(cli::kServiceFailed,
               QStringLiteral("The update service could not be asked, or its answer could not be used."));
        return;
    case LauncherController::UpdateCheckEnd::UpdateFound:
        break;
    }
    // check-update stops at the answer: installed 120 and offered 125 gives "Build 125 is offered;
    // build 120 is installed." together with the build and update members.
    if (m_options.command == QLatin1String("check-update"))
    {
        finish(cli::kUpdateOffered,
               QStringLiteral("Build %1 is offered; build %2 is installed.").arg(uiTarget).arg(uiBuild),
               {ConsoleReport::Member::of(QStringLiteral("build"), qint64(uiBuild)),
                ConsoleReport::Member::of(QStringLiteral("update"), qint64(uiTarget))});
        return;
    }
    // Its ends come back through downloadEnded and installEnded.
    m_controller.StartAutomaticUpdate();
}

void CommandRunner::verificationEnded(LauncherController::VerificationEnd eEnd)
{
    if (m_step == Step::CheckAfterRepair)
    {
        // that check is the command's own for verify and repair
        m_step = Step::Command;
        // For the update commands the post-repair check's result is not judged; the update check
        // runs instead.
        if (m_options.command == QLatin1String("check-update") ||
            m_options.command == QLatin1String("update"))
        {
            runCommand();
            return;
        }
    }
    // A verification end in any other step is ignored.
    if (m_step != Step::Command)
        return;
    if (eEnd == LauncherController::VerificationEnd::NotChecked)
    {
        // NotChecked counts as a service failure, while Canceled below is an ordinary failure.
        finish(cli::kServiceFailed, QStringLiteral("The install could not be verified."));
        return;
    }
    if (eEnd == LauncherController::VerificationEnd::Canceled)
    {
        finish(cli::kFailed, QStringLiteral("The verification was canceled."));
        return;
    }
    const QStringList failed = m_model.syncModel()->failedFiles();
    if (failed.isEmpty())
    {
        finish(cli::kDone, m_options.command == QLatin1String("repair")
                               ? QStringLiteral("Every file passed verification; there is nothing to repair.")
                               : QStringLiteral("Every file passed verification."));
        return;
    }
    if (m_options.command == QLatin1String("repair"))
    {
        // Its confirm prompt arrives through confirm(), and its end through repairEnded or
        // installEnded.
        m_controller.StartRepair();
        return;
    }
    // Three failed files give "3 of the install's files failed verification: " followed by their
    // names joined with ", ", and a "failed" JSON array.
    finish(cli::kFilesFailed,
           QStringLiteral("%1 of the install's files failed verification: %2")
               .arg(failed.size())
               .arg(failed.join(QStringLiteral(", "))),
           {ConsoleReport::Member::of(QStringLiteral("failed"), failed)});
}

void CommandRunner::downloadEnded(bool bComplete)
{
    // a complete download goes on into the hand-off by itself
    if (m_step == Step::Command && !bComplete)
        finish(cli::kUpdateFailed, QStringLiteral("The download did not complete."));
}

void CommandRunner::installEnded(bool bInstallerStarted)
{
    if (m_step != Step::Command)
        return;
    // The finishing text differs for repair and update; for an update the build number comes from
    // the sync model's target build.
    if (bInstallerStarted)
        finish(
            cli::kDone,
            m_options.command == QLatin1String("repair")
                ? QStringLiteral("The installer was started: it puts the repaired files in place and starts "
                                 "the launcher again.")
                : QStringLiteral("The installer was started: it puts build %1 in place and starts the "
                                 "launcher again.")
                      .arg(m_model.syncModel()->targetBuild()));
    else
        finish(cli::kUpdateFailed, QStringLiteral("Nothing was handed to the installer."));
}

void CommandRunner::repairEnded()
{
    if (m_step != Step::Command)
        return;
    const QStringList failed = m_model.syncModel()->failedFiles();
    // m_repairDeclined is set by confirm() when --yes is absent. A declined repair is then
    // reported as files that failed, with a hint to use --yes; otherwise the repair ended without
    // being done.
    if (m_repairDeclined)
        finish(cli::kFilesFailed,
               QStringLiteral("%1 of the install's files failed verification and were left as they are: run "
                              "the repair with --yes to download them again.")
                   .arg(failed.size()),
               {ConsoleReport::Member::of(QStringLiteral("failed"), failed)});
    else
        finish(cli::kUpdateFailed, QStringLiteral("The repair was not done."),
               {ConsoleReport::Member::of(QStringLiteral("failed"), failed)});
}

void CommandRunner::finish(int iStatus, const QString& qstrText,
                           const std::vector<ConsoleReport::Member>& members)
{
    // Only the first call counts, so a later end signal, such as one still queued, cannot print a
    // second result or change the status.
    if (m_finished)
        return;
    m_finished = true;
    m_status = iStatus;
    m_step = Step::Done;
    m_report.result(iStatus, qstrText, members);
    // The result is written first, then the event loop is told to end and returns iStatus from
    // exec.
    QCoreApplication::exit(iStatus);
}

void CommandRunner::inform(const QString& qstrText, const QString& qstrInformativeText)
{
    // "Download failed" with "disk full" is shown as "Download failed: disk full".
    m_report.message(qstrInformativeText.isEmpty() ? qstrText
                                                   : qstrText + QStringLiteral(": ") + qstrInformativeText);
}

bool CommandRunner::askRetry(const QString& qstrText, const QString& qstrInformativeText)
{
    // Every question about trying again is answered no and reported with the answer "no", so a
    // failed step ends its flow.
    m_report.prompt(qstrText, qstrInformativeText, false);
    return false;
}

bool CommandRunner::confirm(const QString& qstrText, const QString& qstrInformativeText)
{
    // The answer is --yes, and it is reported along with the question.
    m_report.prompt(qstrText, qstrInformativeText, m_options.yes);
    m_repairDeclined = !m_options.yes;
    return m_options.yes;
}
