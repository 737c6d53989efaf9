#pragma once

// The launcher's main window during a benchmark's runs: shown (offscreen
// under QT_QPA_PLATFORM=offscreen, painting into its backing store as on a
// screen) and wired to the controller that does the work, so that every
// signal of a download or a check reaches the log, the bars and the title
// as it does for a user.

#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "ui/LauncherView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QTabWidget>

#include <memory>

namespace benchwindow
{

// The window on `model` and `controller`, shown, on the tab titled `tab`
// when one is given.
inline std::unique_ptr<LauncherView> open(LauncherModel& model, LauncherController& controller,
                                          const QString& tab = QString())
{
    auto view = std::make_unique<LauncherView>(model, controller);
    if (!tab.isEmpty())
    {
        auto* pTabs = view->findChild<QTabWidget*>(QStringLiteral("MainTabWidget"));
        for (int i = 0; pTabs && i < pTabs->count(); ++i)
            if (pTabs->tabText(i) == tab)
                pTabs->setCurrentIndex(i);
    }
    view->show();
    QApplication::processEvents();
    return view;
}

// The update tab's log, empty as at the launcher's start; each run then
// fills it as a single update would.
inline QPlainTextEdit* updateLog(LauncherView& view)
{
    return view.findChild<QPlainTextEdit*>(QStringLiteral("UpdatesStatusTextBox"));
}

} // namespace benchwindow
