#pragma once

#include <QString>
#include <QStringList>

// The launcher's command line: without arguments it opens the window; with a
// command it runs that command without a window and ends.
namespace cli
{

struct Options
{
    // check-update, update, verify or repair
    QString command;
    // the account to log in with; its password comes from standard input
    QString email;
    bool passwordStdin = false;
    // one JSON object per line for each event
    bool json = false;
    // repair without asking
    bool yes = false;
    // instead of the data folder the data-path file names
    QString dataPath;
};

struct Parsed
{
    enum class Outcome
    {
        Run,
        // --help or --version: `text` is printed, the status is 0
        Print,
        // `text` says what was not understood
        Error,
    };
    Outcome outcome = Outcome::Error;
    Options options;
    QString text;
};

// The arguments after the program's name.
Parsed parse(const QStringList& arguments);

// True when the arguments are the window's: none at all, or Qt's own window
// options ("-platform offscreen", "-style fusion"), which start with a single
// dash. Everything else is the command line's, which explains itself.
bool opensWindow(const QStringList& arguments);

QString helpText();
QString versionText();

// The commands' run, from the arguments as main() has them; the process's
// exit status.
int run(int argc, char** argv);

} // namespace cli
