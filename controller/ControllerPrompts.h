#pragma once

#include <QString>

// The few moments where the engine needs the user: a failure to tell, a
// question to answer. The window answers them with its message boxes; a
// program without a window (or a test) answers them its own way. Each call
// returns once the user has answered; the window may run events meanwhile.
class ControllerPrompts
{
public:
    virtual ~ControllerPrompts() = default;

    // Tells the user of an outcome: a failed installer start, the mod queue's
    // end, a package that cannot be written.
    virtual void inform(const QString& qstrText, const QString& qstrInformativeText) = 0;
    // Asks whether a failed step is to be tried again; true to try again.
    virtual bool askRetry(const QString& qstrText, const QString& qstrInformativeText) = 0;
    // Asks whether to go on with what the text describes; true to go on.
    virtual bool confirm(const QString& qstrText, const QString& qstrInformativeText) = 0;
};
