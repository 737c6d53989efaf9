/*
 * Turns the launcher's arguments into one of three outcomes (text to print, a usage error, or a
 * command to run without a window) and then runs that command. parse registers the shared option
 * set on a QCommandLineParser, checks that exactly one known command was given and that the
 * options fit together, and returns a Parsed whose outcome tells run what to do. run prints help,
 * version or the error, takes the single-instance lock, sets up the model and controller, and
 * queues CommandRunner::start on the event loop. The exit status is the runner's once it has
 * finished. helpText takes its options section from the parser itself, so the help lists exactly
 * what addOptions registers.
 */
#include "cli/CommandLine.h"

#include "cli/CommandRunner.h"
#include "cli/ConsoleReport.h"
#include "cli/ExitStatus.h"
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "platform/SingleInstanceLock.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

namespace cli
{
namespace
{

// The only commands parse accepts: there must be exactly one positional argument, and it must
// equal one of these.
const QStringList kCommands{QStringLiteral("check-update"), QStringLiteral("update"),
                            QStringLiteral("verify"), QStringLiteral("repair")};

// Takes a value; parse trims it and rejects it if it is blank or comes without --password-stdin.
const QCommandLineOption kEmail(QStringLiteral("email"),
                                QStringLiteral("Log in as ADDRESS instead of the remembered account; the "
                                               "password is read from standard input "
                                               "(--password-stdin)."),
                                QStringLiteral("ADDRESS"));
const QCommandLineOption kPasswordStdin(QStringLiteral("password-stdin"),
                                        QStringLiteral("Read the password from the first line of standard "
                                                       "input. A password is never taken from an argument "
                                                       "or the environment."));
const QCommandLineOption kJson(QStringLiteral("json"),
                               QStringLiteral("Write one JSON object per line for each event, for scripts."));
const QCommandLineOption kYes(QStringLiteral("yes"),
                              QStringLiteral("repair: download and hand over the failed files without "
                                             "asking. Without it the repair stops after its preview."));
const QCommandLineOption kDataPath(QStringLiteral("data-path"),
                                   QStringLiteral("Use FOLDER as the data folder for this run, instead of "
                                                  "the one the install's Core/data.path names."),
                                   QStringLiteral("FOLDER"));
const QCommandLineOption kHelp(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("Show this help and exit."));
const QCommandLineOption kVersion(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                  QStringLiteral("Show the version and exit."));

void addOptions(QCommandLineParser& rParser)
{
    // A single-dash word such as "-json" is read as the long option "json" rather than as the
    // letters j, s, o, n; the one-letter "-h" and "-v" still match the short names.
    rParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption& rOption :
         {kEmail, kPasswordStdin, kJson, kYes, kDataPath, kHelp, kVersion})
        rParser.addOption(rOption);
    // Left without a description because helpText writes its own Commands section; optionsSection
    // cuts only the Options block out of the parser's text.
    rParser.addPositionalArgument(QStringLiteral("COMMAND"), QString());
}

// The parser's own list of the options, as it lays them out.
QString optionsSection()
{
    // A parser of its own, set up with the same options as parse, so the help text matches what is
    // accepted.
    QCommandLineParser parser;
    addOptions(parser);
    const QString qstrAll = parser.helpText();
    const int iStart = qstrAll.indexOf(QLatin1String("Options:\n"));
    // The Options block ends at the first blank line after its heading; if none follows, the block
    // runs to the end of the text.
    const int iEnd = qstrAll.indexOf(QLatin1String("\n\n"), iStart);
    // The cut stops just before "\n\n", so the last option line has lost its newline; the appended
    // '\n' puts it back, and helpText then adds the blank line.
    return qstrAll.mid(iStart, iEnd < 0 ? -1 : iEnd - iStart) + QLatin1Char('\n');
}

} // namespace

QString versionText()
{
    // VELORIN_VERSION must expand to a string literal: it is joined to the text at compile time.
    return QStringLiteral("velorin-launcher " VELORIN_VERSION "\n");
}

QString helpText()
{
    // Written in three parts so that the parser's options list sits between the hand-written
    // Commands and Account sections.
    return QStringLiteral("Usage: velorin-launcher [OPTION]... COMMAND\n"
                          "Without arguments, velorin-launcher opens the launcher's window. With a command\n"
                          "it checks, updates, verifies or repairs the simulation's install without a\n"
                          "window and without a display, and ends: on a server, from a script, over ssh.\n"
                          "\n"
                          "Commands:\n"
                          "  check-update  Ask the update service whether a newer build is offered.\n"
                          "  update        Download the update, start its installer and end, as the\n"
                          "                window does; the installer puts the files in place and starts\n"
                          "                the launcher again.\n"
                          "  verify        Check the installed files against the update service's\n"
                          "                digests and name each file that fails.\n"
                          "  repair        Verify, then download the failed files' packages again and\n"
                          "                hand them to the installer in the mode \"repair\". It shows how\n"
                          "                many files and bytes would come again, and goes on only with\n"
                          "                --yes.\n"
                          "\n") +
           optionsSection() +
           QStringLiteral("\n"
                          "Account:\n"
                          "  The commands log in to the account service first. They use the account\n"
                          "  that the window's \"Remember\" kept (the e-mail address in\n"
                          "  UserData/Account.json, the password in the desktop's secret store), or\n"
                          "  --email ADDRESS with --password-stdin. A remembered account is left as it\n"
                          "  is.\n"
                          "\n"
                          "Output:\n"
                          "  On a terminal a progress line shows the percentage, the rate and the time\n"
                          "  left; otherwise the update log's lines come as plain lines. With --json\n"
                          "  every event is one JSON object on a line of its own, with an \"event\"\n"
                          "  member (\"message\", \"progress\", \"prompt\", \"result\"); the last is the\n"
                          "  result, with the command's \"status\".\n"
                          "\n"
                          "Install and data folder:\n"
                          "  The launcher runs in its folder of the install, <root>/Launcher, as the\n"
                          "  window does: velorin-launcher goes there ($VELORIN_INSTALL_ROOT, by\n"
                          "  default ~/.local/share/Velorin). Only one launcher runs at a time: while\n"
                          "  the window runs, a command ends with status 6.\n"
                          "\n"
                          "Exit status:\n"
                          "  0   done: the build is current, the installer was started, every file\n"
                          "      passed, or there was nothing to repair\n"
                          "  1   another failure: no installed build found (Core/Version.txt), the\n"
                          "      window could not be started\n"
                          "  2   the command line was not understood\n"
                          "  3   no account: none remembered and no --email, or no password\n"
                          "  4   the account service refused the login (wrong address or password)\n"
                          "  5   a service could not be reached, or its answer was not usable\n"
                          "  6   the launcher is already running (the window, or another command)\n"
                          "  7   the update or the repair could not be downloaded or handed over\n"
                          "  8   no display to open the window on (a command needs none)\n"
                          "  10  check-update: a newer build is offered\n"
                          "  11  verify: files failed the check; repair without --yes: files failed and\n"
                          "      were left as they are\n");
}

// Only the first argument decides. An empty list opens the window, and so does a first argument
// with a single dash other than -h or -v. For example, "-style x" gives true, while "verify",
// "--json" and "-h" give false.
bool opensWindow(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return true;
    const QString& rqstrFirst = arguments.first();
    return rqstrFirst.startsWith(QLatin1Char('-')) && !rqstrFirst.startsWith(QLatin1String("--")) &&
           rqstrFirst != QLatin1String("-h") && rqstrFirst != QLatin1String("-v");
}

Parsed parse(const QStringList& arguments)
{
    Parsed parsed;
    QCommandLineParser parser;
    addOptions(parser);
    // QCommandLineParser treats the first entry as the program name, so one is put back in front
    // of the arguments it is given.
    if (!parser.parse(QStringList{QStringLiteral("velorin-launcher")} + arguments))
    {
        // Each early return leaves outcome unset and puts the message for the user in text.
        parsed.text = parser.errorText();
        return parsed;
    }
    // Help wins when both are set. Either one stops parsing before a command is looked for, so
    // "--help" on its own is not an error.
    if (parser.isSet(kHelp) || parser.isSet(kVersion))
    {
        parsed.outcome = Parsed::Outcome::Print;
        parsed.text = parser.isSet(kHelp) ? helpText() : versionText();
        return parsed;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
    {
        parsed.text = QStringLiteral("No command given.");
        return parsed;
    }
    // A second positional argument makes the whole line unknown: "verify extra" gives "Unknown
    // command: verify extra".
    if (positional.size() > 1 || !kCommands.contains(positional.first()))
    {
        parsed.text = QStringLiteral("Unknown command: %1").arg(positional.join(QLatin1Char(' ')));
        return parsed;
    }
    Options& rOptions = parsed.options;
    rOptions.command = positional.first();
    rOptions.email = parser.value(kEmail).trimmed();
    rOptions.passwordStdin = parser.isSet(kPasswordStdin);
    rOptions.json = parser.isSet(kJson);
    rOptions.yes = parser.isSet(kYes);
    rOptions.dataPath = parser.value(kDataPath);
    // Catches --email followed by a value that is empty or only spaces, since the value was
    // trimmed above.
    if (parser.isSet(kEmail) && rOptions.email.isEmpty())
    {
        parsed.text = QStringLiteral("--email needs an address.");
        return parsed;
    }
    // The address check comes first, so a blank --email is reported as missing its address rather
    // than as missing --password-stdin.
    if (!rOptions.email.isEmpty() && !rOptions.passwordStdin)
    {
        parsed.text =
            QStringLiteral("--email needs --password-stdin: the password is read from standard input.");
        return parsed;
    }
    // An explicit empty folder is refused; leaving the option out keeps dataPath empty and is
    // allowed.
    if (parser.isSet(kDataPath) && rOptions.dataPath.isEmpty())
    {
        parsed.text = QStringLiteral("--data-path needs a folder.");
        return parsed;
    }
    parsed.outcome = Parsed::Outcome::Run;
    return parsed;
}

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velorin-launcher"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELORIN_VERSION));

    // The program name is dropped here because parse puts its own in front.
    const Parsed parsed = parse(QCoreApplication::arguments().mid(1));
    if (parsed.outcome == Parsed::Outcome::Print)
    {
        std::fputs(parsed.text.toUtf8().constData(), stdout);
        return kDone;
    }
    if (parsed.outcome == Parsed::Outcome::Error)
    {
        // Errors go to stderr with a pointer to --help and exit with kUsage; printed help and
        // version go to stdout with kDone.
        std::fprintf(stderr, "velorin-launcher: %s\nTry 'velorin-launcher --help'.\n",
                     parsed.text.toUtf8().constData());
        return kUsage;
    }

    // Built before the lock so that a refused lock is also reported in the chosen format, plain or
    // JSON.
    ConsoleReport report(parsed.options.command, parsed.options.json);
    // one launcher at a time, the window or a command, as the window has it
    platform::SingleInstanceLock instanceLock("VelorinLauncher");
    if (!instanceLock.tryAcquire())
    {
        // a lock file that cannot be trusted is no running launcher
        if (!instanceLock.refusal().empty())
            return report.result(kFailed, QString::fromStdString(instanceLock.refusal()));
        return report.result(kAlreadyRunning,
                             QStringLiteral("Launcher is already running: close the window, or wait for the "
                                            "other command to end."));
    }
    // the update installer, started from here, waits on this very file
    instanceLock.exportPath();

    LauncherModel model;
    LauncherController controller(model);
    // A failed Initialize does not stop the command: the data-path message is reported and the
    // runner still starts.
    if (!controller.Initialize())
        report.message(LauncherController::dataPathCriticalMessage());
    CommandRunner runner(model, controller, parsed.options, report);
    // A zero-delay timer runs start only once exec has the event loop going, so the runner's
    // signals and its ending are handled inside that loop.
    QTimer::singleShot(0, &runner, &CommandRunner::start);
    const int iStatus = QCoreApplication::exec();
    // The runner's status is used once it has finished. Otherwise the value exec returned is
    // passed on.
    return runner.finished() ? runner.status() : iStatus;
}

} // namespace cli
