#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

namespace testsupport
{

struct ShownBox
{
    QString title;
    QString text;
    QString informativeText;
    bool hasParent;
    bool defaultsToNo;
};

// Answers the window's modal dialogs as a user would: records each message
// box and clicks the next queued answer (or its only button); runs the given
// action on a folder dialog.
class DialogAnswerer : public QObject
{
public:
    DialogAnswerer() { qApp->installEventFilter(this); }
    ~DialogAnswerer() override { qApp->removeEventFilter(this); }

    QList<ShownBox> boxes;
    QList<QMessageBox::StandardButton> answers;
    std::function<void(QFileDialog*)> folderDialogAction;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() != QEvent::Show)
            return false;
        if (auto* pBox = qobject_cast<QMessageBox*>(pWatched))
        {
            boxes.append({pBox->windowTitle(), pBox->text(), pBox->informativeText(),
                          pBox->parent() != nullptr,
                          pBox->defaultButton() && pBox->defaultButton() == pBox->button(QMessageBox::No)});
            const QMessageBox::StandardButton answer =
                answers.isEmpty() ? QMessageBox::Ok : answers.takeFirst();
            QTimer::singleShot(0, pBox,
                               [pBox, answer]
                               {
                                   QAbstractButton* pButton = pBox->button(answer);
                                   if (!pButton && !pBox->buttons().isEmpty())
                                       pButton = pBox->buttons().first();
                                   if (pButton)
                                       pButton->click();
                               });
        }
        else if (auto* pDialog = qobject_cast<QFileDialog*>(pWatched))
        {
            QTimer::singleShot(0, pDialog, [this, pDialog] { folderDialogAction(pDialog); });
        }
        return false;
    }
};

// Runs `action` inside the application's event loop and answers whether the
// action asked that loop to end, as the launcher's auto-close does.
bool endsTheEventLoop(const std::function<void()>& action)
{
    const int kStillRunning = 77;
    QTimer::singleShot(0, qApp,
                       [&]
                       {
                           QCoreApplication::exit(kStillRunning); // replaced by an exit of the action
                           action();
                       });
    return QCoreApplication::exec() != kStillRunning;
}

} // namespace testsupport
