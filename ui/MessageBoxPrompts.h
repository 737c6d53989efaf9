#pragma once

#include "controller/ControllerPrompts.h"

// The engine's prompts as the window shows them: modal message boxes.
class MessageBoxPrompts : public ControllerPrompts
{
public:
    void inform(const QString& qstrText, const QString& qstrInformativeText) override;
    bool askRetry(const QString& qstrText, const QString& qstrInformativeText) override;
    bool confirm(const QString& qstrText, const QString& qstrInformativeText) override;
};
