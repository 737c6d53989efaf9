#pragma once

// The exit statuses of the command line, as its help text and the README
// list them. Scripts rely on the numbers: never renumber one.
namespace cli
{

enum ExitStatus : int
{
    // done: the build is current (check-update, update), every file passed
    // (verify), nothing to repair, or the installer was started (update,
    // repair); also --help and --version
    kDone = 0,
    // a failure not listed below: no installed build found, the window's
    // program could not be started
    kFailed = 1,
    // the command line was not understood
    kUsage = 2,
    // no account: none remembered and no --email, or no password
    kNoAccount = 3,
    // the account service refused the login (wrong address or password)
    kLoginRefused = 4,
    // a service could not be reached, or its answer was not usable
    kServiceFailed = 5,
    // another launcher (the window or a command) is running for this user
    kAlreadyRunning = 6,
    // the update or the repair could not be downloaded or handed over
    kUpdateFailed = 7,
    // the window was wanted, but there is no display to show it on
    kNoDisplay = 8,
    // check-update: a newer build is offered
    kUpdateOffered = 10,
    // verify, and repair without --yes: some files failed the check
    kFilesFailed = 11,
};

} // namespace cli
