// The login dialog, the result dialog and the main window's reaction to the
// end of a login. The controller's two login signals are emitted here as its
// completion callback emits them, after it has written the model.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "ui/LauncherView.h"
#include "ui/LoginDialog.h"
#include "ui/LoginResultsDialog.h"

#include "tests/support/LauncherFixture.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <functional>
#include <memory>

namespace
{

// Plays the end of a login in the same order as the controller's completion: the model's status is
// written first, so any slot reacting to the signals reads the new state. The error signal goes
// out only for a status other than success. The finish signal always comes last.
void finishLogin(LauncherFixture& rLauncher, int iStatus, const QString& qstrMessage)
{
    rLauncher.model.setLoginStatus(iStatus, qstrMessage);
    // The error signal takes a std::string, so the message is converted here. It is emitted before
    // the finish signal, so its slots have run by the time the finish slots run.
    if (iStatus != LauncherModel::LoginSucceeded)
        emit rLauncher.controller.ErrorLoginSignal(qstrMessage.toStdString());
    emit rLauncher.controller.FinishLoginSignal();
}

// Runs `check` on the first result dialog that shows up, from inside its
// modal loop, for as long as the returned watch lives.
std::unique_ptr<QTimer> whenResultsShow(std::function<void(LoginResultsDialog*)> check)
{
    // Polls every 10 ms instead of waiting on a signal. The result dialog is modal, so the test's
    // code is blocked inside that dialog's exec loop, but timers still fire in that nested loop.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    // The lambda captures a raw pointer while the unique_ptr owns the timer. Destroying the
    // returned watch destroys the timer and ends the connection, so `check` cannot run after the
    // caller's captured locals are gone.
    QTimer* pTimer = timer.get();
    QObject::connect(pTimer, &QTimer::timeout,
                     [pTimer, check]
                     {
                         // Scans every top-level widget on each tick. Only a visible
                         // LoginResultsDialog counts, so a result dialog that exists but is not
                         // yet shown is picked up on a later tick.
                         for (QWidget* pWidget : QApplication::topLevelWidgets())
                             if (auto* pResults = qobject_cast<LoginResultsDialog*>(pWidget))
                                 if (pResults->isVisible())
                                 {
                                     // The timer is stopped before `check` runs, so only the first
                                     // result dialog seen is handled, and `check` runs at most
                                     // once even if the dialog stays open across later ticks.
                                     pTimer->stop();
                                     check(pResults);
                                     return;
                                 }
                     });
    // Starting does nothing by itself. The first tick comes when an event loop runs, such as the
    // dialog's modal loop or a QTRY wait.
    pTimer->start();
    return timer;
}

} // namespace

// QTest runs initTestCase once, runs init before every test function, and feeds each _data slot's
// rows to the function of the same name.
class LoginDialogTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void initTestCase();
    void init();

    void dialogForms_data();
    void dialogForms();
    void emptyFieldsDoNothing_data();
    void emptyFieldsDoNothing();
    void loginStartsAndWaits();
    void rememberedAccountFillsTheDialog();
    void successClosesWithoutResults();
    void failureShowsTheResultText_data();
    void failureShowsTheResultText();
    void windowButtonsAfterTheLogin_data();
    void windowButtonsAfterTheLogin();
    void loginErrorShowsInTheNewsViewAsText();
};

// Runs once before any test. Every real login a dialog starts in this run goes to a loopback port
// that was free at startup, so the attempt in loginStartsAndWaits ends in a networking error.
void LoginDialogTest::initTestCase()
{
    // a login that the dialog starts goes to a loopback port nobody listens on
    qputenv("VELORIN_ACCOUNT_URL",
            QByteArray("https://127.0.0.1:") + QByteArray::number(testsupport::freeLoopbackPort()) + "/api");
}

void LoginDialogTest::init()
{
    // 7 is only a marker value. emptyFieldsDoNothing checks that the status is still 7 after the
    // click, which shows that no login was started or finished.
    m_launcher.model.setLoginStatus(7, QString());
}

// One row per widget. The "dialog" column selects the dialog to build: "login" builds the login
// dialog, and any other value builds the result dialog.
void LoginDialogTest::dialogForms_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text"); // placeholder or caption

    QTest::newRow("e-mail edit") << "login"
                                 << "LoginEmailLineEdit" << QRect(10, 10, 291, 21) << "Enter Email Address";
    QTest::newRow("password edit") << "login"
                                   << "LoginPasswordLine" << QRect(10, 40, 291, 21) << "Enter Password";
    // wider than the Windows form's 70 pixels, which cut "Remember" here
    QTest::newRow("remember box") << "login"
                                  << "RememberCredentialsCheckBox" << QRect(10, 70, 78, 17) << "Remember";
    QTest::newRow("login button") << "login"
                                  << "LoginButton" << QRect(90, 70, 211, 23) << "Login";
    // The result text box has no placeholder or caption. Its empty "text" value is never compared,
    // because the box is neither a line edit nor a button.
    QTest::newRow("result text") << "results"
                                 << "LoginResultsTextBox" << QRect(10, 10, 291, 61) << "";
    QTest::newRow("close button") << "results"
                                  << "LoginResultsCloseButton" << QRect(10, 80, 291, 23) << "Close";
}

void LoginDialogTest::dialogForms()
{
    QFETCH(QString, dialog);
    QFETCH(QString, widget);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    // Both dialogs are built on the heap because they delete themselves on close, as checked
    // below. Neither is shown or closed here, so the scoped pointer deletes the dialog at the end
    // of the row.
    QDialog* pDialog = dialog == QLatin1String("login")
                           ? static_cast<QDialog*>(new LoginDialog(m_launcher.model, m_launcher.controller))
                           : static_cast<QDialog*>(new LoginResultsDialog);
    QScopedPointer<QDialog> owner(pDialog);
    const bool bLogin = dialog == QLatin1String("login");
    QCOMPARE(pDialog->objectName(),
             bLogin ? QStringLiteral("LoginDialog") : QStringLiteral("LoginResultsDialog"));
    // The two dialogs have the same width, 309, but different heights: 101 for the login dialog
    // and 106 for the result dialog.
    QCOMPARE(pDialog->size(), bLogin ? QSize(309, 101) : QSize(309, 106));
    QCOMPARE(pDialog->windowTitle(),
             bLogin ? QStringLiteral("Login to Velorin") : QStringLiteral("Account Status"));
    QCOMPARE(pDialog->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(pDialog->testAttribute(Qt::WA_DeleteOnClose));

    // findChild searches all descendants by object name. A missing widget fails the QVERIFY and
    // ends the row before any geometry check.
    QWidget* pWidget = pDialog->findChild<QWidget*>(widget);
    QVERIFY(pWidget);
    QCOMPARE(pWidget->geometry(), geometry);
    if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget))
        QCOMPARE(pEdit->placeholderText(), text);
    // QAbstractButton matches both push buttons and the check box, so the "Remember" row also has
    // its caption checked, and its size hint must fit the 78 pixels of its geometry.
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget))
    {
        QCOMPARE(pButton->text(), text);
        // the caption is read whole, not cut at the widget's edge
        QVERIFY2(pButton->sizeHint().width() <= geometry.width(),
                 qPrintable(QString::number(pButton->sizeHint().width())));
    }
    // The cast relies on the row: the password widget's name alone selects this check, and that
    // row's widget is a line edit.
    if (widget == QLatin1String("LoginPasswordLine"))
        QCOMPARE(static_cast<QLineEdit*>(pWidget)->echoMode(), QLineEdit::Password);
    if (widget == QLatin1String("LoginEmailLineEdit"))
        QVERIFY(pWidget->inputMethodHints() & Qt::ImhEmailCharactersOnly);
    // Among the rows, only the result text box is a QPlainTextEdit. It must be read-only and bold
    // Arial.
    if (auto* pText = qobject_cast<QPlainTextEdit*>(pWidget))
    {
        QVERIFY(pText->isReadOnly());
        QVERIFY(pText->font().bold());
        QCOMPARE(pText->font().family(), QStringLiteral("Arial"));
    }
}

void LoginDialogTest::emptyFieldsDoNothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");

    QTest::newRow("both empty") << ""
                                << "";
    QTest::newRow("no password") << "demo@velorin.test"
                                 << "";
    QTest::newRow("no e-mail address") << ""
                                       << "secret";
}

// One row per empty-field case: both empty, no password, and no e-mail address.
void LoginDialogTest::emptyFieldsDoNothing()
{
    QFETCH(QString, email);
    QFETCH(QString, password);

    LoginDialog dialog(m_launcher.model, m_launcher.controller);
    // The dialog lives on the stack, so deleting itself on close is turned off. Otherwise a close
    // would delete an object that scope exit destroys again.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.findChild<QLineEdit*>("LoginEmailLineEdit")->setText(email);
    dialog.findChild<QLineEdit*>("LoginPasswordLine")->setText(password);
    auto* pButton = dialog.findChild<QPushButton*>("LoginButton");
    // Shown so that the simulated click reaches a visible widget.
    dialog.show();
    QTest::mouseClick(pButton, Qt::LeftButton);
    // Both checks must hold for every row: the button is still enabled and the status is still the
    // marker value set in init, so no login began.
    QVERIFY(pButton->isEnabled());
    QCOMPARE(m_launcher.model.loginStatus(), 7);
}

void LoginDialogTest::loginStartsAndWaits()
{
    // The QPointer turns null when the dialog deletes itself on close. This is how the test sees
    // that the attempt has ended.
    QPointer<LoginDialog> pDialog = new LoginDialog(m_launcher.model, m_launcher.controller);
    pDialog->findChild<QLineEdit*>("LoginEmailLineEdit")->setText("demo@velorin.test");
    pDialog->findChild<QLineEdit*>("LoginPasswordLine")->setText("secret");
    auto* pButton = pDialog->findChild<QPushButton*>("LoginButton");
    pDialog->show();
    QString qstrResult;
    // The watch is armed before the click because the result dialog appears only later, from the
    // failed network attempt, while the test waits.
    const auto watch = whenResultsShow(
        [&qstrResult](LoginResultsDialog* pResults)
        {
            qstrResult = pResults->findChild<QPlainTextEdit*>("LoginResultsTextBox")->toPlainText();
            // Closing the result dialog ends its modal loop, which lets the login dialog finish
            // closing.
            pResults->close();
        });
    QTest::mouseClick(pButton, Qt::LeftButton);
    // Read right after the click, before any event loop runs: the button is disabled, the status
    // is in progress, and the dialog waits visibly.
    QVERIFY(!pButton->isEnabled());
    QCOMPARE(m_launcher.model.loginStatus(), int(LauncherModel::LoginInProgress));
    QVERIFY(pDialog->isVisible());
    // nobody listens at the service's address: the attempt ends, and is told
    QTRY_VERIFY_WITH_TIMEOUT(pDialog.isNull(), 20000);
    // The text was copied inside the result dialog's modal loop, before that dialog was closed.
    QCOMPARE(qstrResult, QStringLiteral("Server Error: UNEXPECTED NETWORKING ERROR"));
}

void LoginDialogTest::rememberedAccountFillsTheDialog()
{
    LoginDialog dialog(m_launcher.model, m_launcher.controller);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    // A remembered account fills both fields and also ticks the remember box.
    dialog.setRememberedAccount("demo@velorin.test", "secret");
    QCOMPARE(dialog.findChild<QLineEdit*>("LoginEmailLineEdit")->text(), QStringLiteral("demo@velorin.test"));
    QCOMPARE(dialog.findChild<QLineEdit*>("LoginPasswordLine")->text(), QStringLiteral("secret"));
    QVERIFY(dialog.findChild<QCheckBox*>("RememberCredentialsCheckBox")->isChecked());
}

// On success the login dialog closes by itself. The watch stays armed until the dialog is gone,
// and the test expects it never to fire.
void LoginDialogTest::successClosesWithoutResults()
{
    QPointer<LoginDialog> pDialog = new LoginDialog(m_launcher.model, m_launcher.controller);
    pDialog->show();
    bool bResultsShown = false;
    // The comma expression records the sighting, then closes the dialog, so an unexpected result
    // dialog cannot block the test in its modal loop.
    const auto watch = whenResultsShow([&bResultsShown](LoginResultsDialog* pResults)
                                       { bResultsShown = true, pResults->close(); });
    // The message is empty, and because the status is success, finishLogin emits no error signal.
    finishLogin(m_launcher, LauncherModel::LoginSucceeded, QString());
    QTRY_VERIFY(pDialog.isNull());
    QVERIFY(!bResultsShown);
}

void LoginDialogTest::failureShowsTheResultText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // A message from the service is shown after "Server Error: ". An empty message is replaced by
    // the fixed off-line text of the second row.
    QTest::newRow("the service's reason") << "Unauthorized"
                                          << "Server Error: Unauthorized";
    QTest::newRow("no text: the off-line text")
        << ""
        << "Server Error: Off line. Server could not provide error message.";
}

void LoginDialogTest::failureShowsTheResultText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);

    QPointer<LoginDialog> pDialog = new LoginDialog(m_launcher.model, m_launcher.controller);
    pDialog->show();
    QString qstrText;
    bool bLoginHidden = false;
    const auto watch = whenResultsShow(
        [&](LoginResultsDialog* pResults)
        {
            // Read inside the result dialog's modal loop. The login dialog must already be hidden
            // there, yet not deleted. The QPointer is tested first because it may already be null.
            bLoginHidden = pDialog && !pDialog->isVisible();
            qstrText = pResults->findChild<QPlainTextEdit*>("LoginResultsTextBox")->toPlainText();
            // Clicking the result dialog's Close button ends its modal loop. After that, the login
            // dialog is expected to delete itself, which the QTRY below waits for.
            QTest::mouseClick(pResults->findChild<QPushButton*>("LoginResultsCloseButton"), Qt::LeftButton);
        });
    finishLogin(m_launcher, LauncherModel::LoginFailed, message);
    QTRY_VERIFY(pDialog.isNull());
    QCOMPARE(qstrText, shown);
    QVERIFY(bLoginHidden);
}

void LoginDialogTest::windowButtonsAfterTheLogin_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("loggedIn");

    QTest::newRow("success: multiplayer and indicator on") << int(LauncherModel::LoginSucceeded) << true;
    QTest::newRow("failure: multiplayer and indicator off") << int(LauncherModel::LoginFailed) << false;
}

// One row for success and one for failure. Only MultiPlayerButton and LoggedInWidget follow the
// outcome.
void LoginDialogTest::windowButtonsAfterTheLogin()
{
    QFETCH(int, status);
    QFETCH(bool, loggedIn);

    LauncherView view(m_launcher.model, m_launcher.controller);
    // The buttons are preset to the opposite of the expected end state. This shows that finishing
    // a login enables these three and disables the update button for either outcome.
    for (const char* pszName : {"SinglePlayerButton", "ModifyButton", "ServeButton"})
        view.findChild<QWidget*>(pszName)->setEnabled(false);
    view.findChild<QWidget*>("updateVerifyButton")->setEnabled(true);

    // Both rows pass the same message, but only the failure row emits the error signal with it.
    finishLogin(m_launcher, status, QStringLiteral("Unauthorized"));
    // QTRY leaves time for the view's reaction to arrive through the event loop. The checks after
    // it read state that has already been set.
    QTRY_COMPARE(view.findChild<QWidget*>("MultiPlayerButton")->isEnabled(), loggedIn);
    QCOMPARE(view.findChild<QWidget*>("LoggedInWidget")->isEnabled(), loggedIn);
    for (const char* pszName : {"SinglePlayerButton", "ModifyButton", "ServeButton"})
        QVERIFY2(view.findChild<QWidget*>(pszName)->isEnabled(), pszName);
    // DevelopButton follows the model's mod-mode flag, whatever the login status.
    QCOMPARE(view.findChild<QWidget*>("DevelopButton")->isEnabled(), m_launcher.model.isModModeInstalled());
    QVERIFY(!view.findChild<QWidget*>("updateVerifyButton")->isEnabled());
}

void LoginDialogTest::loginErrorShowsInTheNewsViewAsText()
{
    LauncherView view(m_launcher.model, m_launcher.controller);
    // The markup in the message must end up as literal text in the news page. toPlainText
    // therefore shows the tags themselves, after the fixed failure sentence.
    emit m_launcher.controller.ErrorLoginSignal("<b>Bad</b> Gateway");
    QWebFrame* pFrame = view.findChild<QWebView*>("NewsWebView")->page()->mainFrame();
    QTRY_COMPARE(
        pFrame->toPlainText(),
        QStringLiteral("Failed to connect with login server. Please try again later. <b>Bad</b> Gateway"));
}

// QTEST_MAIN creates the QApplication that the widgets and web views need, then runs the slots.
QTEST_MAIN(LoginDialogTest)
#include "ui_login_test.moc"
