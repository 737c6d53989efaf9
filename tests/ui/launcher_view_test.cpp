// The main window's contract: its widget tree (other code and tests find
// widgets by object name), fixed size, fonts, wiring, start-up state and skin.
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "ui/LauncherView.h"
#include "ui/NewsPage.h"
#include "ui/SkinIconEngine.h"

#include "tests/support/LauncherFixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTranslator>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include <functional>

namespace
{
// The tab pages sit in the tab widget's internal stack; their logical parent
// is the tab widget.
QWidget* logicalParent(const QWidget* pWidget)
{
    // QTabWidget keeps its pages in an internal stack widget named qt_tabwidget_stackedwidget.
    // Skipping it makes a tab page's parent the tab widget, which is how the widget table names
    // it.
    QWidget* pParent = pWidget->parentWidget();
    if (pParent && pParent->objectName() == QLatin1String("qt_tabwidget_stackedwidget"))
        return pParent->parentWidget();
    return pParent;
}

QString shownText(const QWidget* pWidget)
{
    // Labels and buttons give their own text. A tab page gives its tab caption, and any other
    // widget an empty string, so table rows without text expect an empty string.
    if (const auto* pLabel = qobject_cast<const QLabel*>(pWidget))
        return pLabel->text();
    if (const auto* pButton = qobject_cast<const QAbstractButton*>(pWidget))
        return pButton->text();
    if (const auto* pTabs = qobject_cast<const QTabWidget*>(logicalParent(pWidget)))
        return pTabs->tabText(pTabs->indexOf(const_cast<QWidget*>(pWidget)));
    return QString();
}

// While installed, records every source text asked for under the context "LauncherClass". It
// returns an empty string, so Qt falls back to the untranslated source and the window shows its
// usual texts.
class RecordingTranslator : public QTranslator
{
public:
    QString translate(const char* pszContext, const char* pszSource, const char* /*pszDisambiguation*/,
                      int /*n*/) const override
    {
        if (QByteArray(pszContext) == "LauncherClass")
            m_launcherTexts.insert(QString::fromUtf8(pszSource));
        return QString();
    }
    // mutable because translate is a const override.
    mutable QSet<QString> m_launcherTexts;
};

using Disconnector = std::function<bool(LauncherView&)>;

// A connection from a widget of the window, found by object name.
template <typename Signal, typename Slot> Disconnector child(const char* pszName, Signal signal, Slot slot)
{
    using Sender = typename QtPrivate::FunctionPointer<Signal>::Object;
    // The sender is looked up by object name each time the lambda runs, so one row works on each
    // fresh window. disconnect returns true only if that exact signal and slot pair was connected.
    return [=](LauncherView& rView)
    { return QObject::disconnect(rView.findChild<Sender*>(pszName), signal, &rView, slot); };
}

// A connection from the model or the controller.
template <typename Sender, typename Signal, typename Slot>
Disconnector from(Sender* pSender, Signal signal, Slot slot)
{
    // The sender is fixed when the row is built. It is the fixture's model or controller, which
    // outlive every window.
    return [=](LauncherView& rView) { return QObject::disconnect(pSender, signal, &rView, slot); };
}

// Captions of the four command-line tab pages, in the same order as cliRows in widgetTree_data.
const QString kStandardRows[] = {"Single Player CLI", "Multi Player CLI", "Developer CLI",
                                 "Dedicated Server CLI"};
} // namespace

// Lets a QTest data column hold a Disconnector.
Q_DECLARE_METATYPE(Disconnector)

class LauncherViewTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    // QtTest calls init before each test function, so every test starts from the same settings and
    // model.
    void init();

    void widgetTree_data();
    void widgetTree();
    void windowIsFixedSize();
    void fonts_data();
    void fonts();

    void startUpFromSettings_data();
    void startUpFromSettings();
    void startUpStates_data();
    void startUpStates();
    void modelChangesReachTheWindow();
    void connections_data();
    void connections();
    void textsUseTheLauncherContext();

    void tiffResourceLoads();
    void styleSheetResourcesExist();
    void skinPicturesAreDrawnAsQtDrawsThem_data();
    void skinPicturesAreDrawnAsQtDrawsThem();
    void skinFilesAreDecodedOncePerProcess();

private:
    // qFatal ends the whole test process, not just the current test, when a widget named in a test
    // is missing.
    template <typename T> T* find(const LauncherView& rView, const char* pszName)
    {
        T* pWidget = rView.findChild<T*>(pszName);
        if (!pWidget)
            qFatal("no widget %s", pszName);
        return pWidget;
    }
};

void LauncherViewTest::init()
{
    // m_launcher is shared by all test functions. Settings and model values set by one test would
    // otherwise reach the windows built by the next.
    LauncherSettings* pSettings = m_launcher.model.settings();
    pSettings->setAutoClose(false);
    pSettings->setDisable64Bit(false);
    pSettings->setSinglePlayerCli(QString());
    pSettings->setMultiplayerCli(QString());
    pSettings->setDeveloperCli(QString());
    pSettings->setDedicatedCli(QString());
    pSettings->setDedicatedUi(QString());
    m_launcher.model.setLoginStatus(LauncherModel::LoginNone);
    m_launcher.model.setVerificationReport(QString());
    m_launcher.model.setDataPath(QString());
    m_launcher.model.setBuildNumber(0);
}

void LauncherViewTest::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry"); // null: laid out by the tab widget
    QTest::addColumn<QString>("text");

    // The object name doubles as the data row's tag, so a failure names the widget.
    auto row = [](const char* pszName, const char* pszClass, const char* pszParent, QRect geometry,
                  const QString& rqstrText = QString())
    { QTest::newRow(pszName) << pszName << pszClass << pszParent << geometry << rqstrText; };
    // The window itself has the object name "LauncherClass", which windowIsFixedSize also checks.
    row("centralWidget", "QWidget", "LauncherClass", QRect());
    row("MainTabWidget", "QTabWidget", "centralWidget", QRect(0, 0, 801, 641));

    row("SimulateTab", "QWidget", "MainTabWidget", QRect(), "Simulate");
    row("DividerWidget", "QWidget", "SimulateTab", QRect(0, 0, 801, 451));
    row("SinglePlayerLabel", "QLabel", "DividerWidget", QRect(40, 40, 141, 21), "Single Player");
    row("SinglePlayerButton", "QPushButton", "DividerWidget", QRect(18, 70, 231, 301), "");
    row("MultiPlayerLabel", "QLabel", "DividerWidget", QRect(310, 40, 131, 20), "Online Race");
    row("MultiPlayerButton", "QPushButton", "DividerWidget", QRect(285, 70, 231, 301), "");
    row("DevelopLabel", "QLabel", "DividerWidget", QRect(570, 40, 111, 21), "Developer");
    row("DevelopButton", "QPushButton", "DividerWidget", QRect(552, 70, 231, 301), "");
    row("LoggedInWidget", "QWidget", "DividerWidget", QRect(440, 20, 61, 61));
    row("LaunchLoginDialogButton", "QPushButton", "DividerWidget", QRect(285, 390, 231, 23),
        "Login (Email Address)");
    row("CancelModDownloadButton", "QPushButton", "DividerWidget", QRect(530, 390, 231, 23),
        "Cancel Mod Download");
    row("BackgroundWidget", "QWidget", "SimulateTab", QRect(0, 450, 801, 181));
    row("NewsWebView", "QWebView", "BackgroundWidget", QRect(10, 10, 601, 131));
    row("ConfigButton", "QPushButton", "BackgroundWidget", QRect(640, 10, 141, 31), "Configure Sim");
    row("ModifyButton", "QPushButton", "BackgroundWidget", QRect(640, 40, 141, 31), "Manage Mods");
    row("ServeButton", "QPushButton", "BackgroundWidget", QRect(640, 70, 141, 31), "Host");
    row("VelorinWebButton", "QPushButton", "BackgroundWidget", QRect(630, 100, 41, 41), "");
    row("FacebookButton", "QPushButton", "BackgroundWidget", QRect(670, 100, 41, 41), "");
    row("TwitterButton", "QPushButton", "BackgroundWidget", QRect(710, 100, 41, 41), "");
    row("YouTubeButton", "QPushButton", "BackgroundWidget", QRect(750, 100, 41, 41), "");

    row("ProfileTab", "QWidget", "MainTabWidget", QRect(), "Profile");
    row("webViewProfile", "QWebView", "ProfileTab", QRect(0, 0, 800, 600));

    row("UpdateTab", "QWidget", "MainTabWidget", QRect(), "Update");
    row("BuildVersionLabel", "QLabel", "UpdateTab", QRect(290, 10, 231, 31), "Current Build: 0");
    row("updateAutoButton", "QPushButton", "UpdateTab", QRect(220, 40, 181, 51), "Update");
    row("updateVerifyButton", "QPushButton", "UpdateTab", QRect(400, 40, 171, 51), "Verify");
    row("UpdatesStatusTextBox", "QPlainTextEdit", "UpdateTab", QRect(10, 100, 781, 431));
    row("updateMinorProgressBar", "QProgressBar", "UpdateTab", QRect(10, 540, 591, 23));
    row("updateMajorProgressBar", "QProgressBar", "UpdateTab", QRect(10, 570, 591, 23));
    row("updateCancelButton", "QPushButton", "UpdateTab", QRect(610, 540, 171, 51), "Cancel");

    row("AdvancedTab", "QWidget", "MainTabWidget", QRect(), "Advanced");
    row("CLI_TabWidget", "QTabWidget", "AdvancedTab", QRect(10, 20, 781, 151));
    // Columns: page, label, label text, text edit, save button. The fourth page's object name is
    // just "tab".
    const char* const cliRows[][5] = {
        {"TestingAndConfigCLI_Tab", "SingleCLI_Label",
         "Additional Single Player Command Line Interface Parameters", "TestingCommandLinePlainTextEdit",
         "SavingTestingCLI_Button"},
        {"MultiplayerCLI_Tab", "MultiCLI_Label", "Additional Multi Player Command Line Interface Parameters",
         "MultiplayerCommandLinePlainTextEdit", "SavingMultiplayerCLI_Button"},
        {"ModModeCLI_Tab", "DeveloperCLI_Label", "Additional Developer Command Line Interface Parameters",
         "ModModeCommandLinePlainTextEdit", "SavingModModeCLI_Button"},
        {"tab", "DedicatedCLI_Label", "Additional Dedicated Server Command Line Interface Parameters",
         "DedicatedCommandLinePlainTextEdit", "SavingDedicatedCLI_Button"},
    };
    // Four pages with four rows each make 16 rows. Every page shares the same geometry and the
    // same button text, and kStandardRows[i] gives the page's caption.
    for (int i = 0; i < 4; ++i)
    {
        row(cliRows[i][0], "QWidget", "CLI_TabWidget", QRect(), kStandardRows[i]);
        row(cliRows[i][1], "QLabel", cliRows[i][0], QRect(10, 30, 541, 20), cliRows[i][2]);
        row(cliRows[i][3], "QPlainTextEdit", cliRows[i][0], QRect(10, 50, 751, 41));
        row(cliRows[i][4], "QPushButton", cliRows[i][0], QRect(570, 20, 191, 23), "Save Parameters");
    }
    row("LogViewerLabel", "QLabel", "AdvancedTab", QRect(10, 200, 61, 20), "Log View");
    row("LogViewerPlainTextEdit", "QPlainTextEdit", "AdvancedTab", QRect(10, 220, 781, 106));
    row("CloseAfterLaunchCheckBox", "QCheckBox", "AdvancedTab", QRect(10, 340, 361, 17),
        "Close this application after successful start of the simulation");
    row("RevertUICheckBox", "QCheckBox", "AdvancedTab", QRect(390, 340, 321, 17),
        "Revert user interface to default interface on next start");
    row("DedicatedUICheckBox", "QCheckBox", "AdvancedTab", QRect(10, 360, 371, 17),
        "Start Dedicated Server with console based user interface");
    row("Use32BitOn64BitCheckBox", "QCheckBox", "AdvancedTab", QRect(390, 360, 351, 17),
        "Use 32 bit executables on 64 bit capable operating systems");
    row("DownloadLimitLabel", "QLabel", "AdvancedTab", QRect(10, 384, 91, 17), "Download limit");
    row("DownloadLimitSpinBox", "QDoubleSpinBox", "AdvancedTab", QRect(100, 381, 111, 22));
    row("DownloadLimitHintLabel", "QLabel", "AdvancedTab", QRect(220, 384, 561, 17),
        "for update and mod package downloads together; 1 MB = 1,000,000 bytes, 0 = no limit");
    row("DataPathLabel", "QLabel", "AdvancedTab", QRect(10, 410, 51, 16), "Data Path");
    row("DataPathPlainTextEdit", "QPlainTextEdit", "AdvancedTab", QRect(10, 430, 451, 31));
    row("OpenDataPathPushButton", "QPushButton", "AdvancedTab", QRect(470, 430, 151, 31),
        "Open Data Path Location");
    row("ChangeDataPathPushButton", "QPushButton", "AdvancedTab", QRect(630, 430, 151, 31),
        "Change Data Path");
    row("UninstallCoreButton", "QPushButton", "AdvancedTab", QRect(150, 482, 151, 51), "Uninstall Core");
    row("UninstallCoreDataButton", "QPushButton", "AdvancedTab", QRect(450, 480, 151, 51),
        "Uninstall Core + Data");
}

// Each row builds a fresh window and checks one widget's class, logical parent, geometry and shown
// text.
void LauncherViewTest::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    LauncherView view(m_launcher.model, m_launcher.controller);
    const QList<QWidget*> matches = view.findChildren<QWidget*>(name);
    // Exactly one match is required, so object names must stay unique. Other code and tests find
    // widgets by name, and a duplicate would make those lookups ambiguous.
    QCOMPARE(matches.size(), 1);
    const QWidget* pWidget = matches.front();
    QCOMPARE(QString(pWidget->metaObject()->className()), className);
    QVERIFY(logicalParent(pWidget));
    QCOMPARE(logicalParent(pWidget)->objectName(), parent);
    // Tab pages have a null geometry in the table because the tab widget lays them out, so only
    // their parent and caption are checked.
    if (!geometry.isNull())
        QCOMPARE(pWidget->geometry(), geometry);
    QCOMPARE(shownText(pWidget), text);
}

void LauncherViewTest::windowIsFixedSize()
{
    LauncherView view(m_launcher.model, m_launcher.controller);
    QCOMPARE(view.objectName(), QString("LauncherClass"));
    // Size, minimum and maximum are all 802 x 643. The resize to 1000 x 700 below must leave the
    // window at that size.
    QCOMPARE(view.size(), QSize(802, 643));
    QCOMPARE(view.minimumSize(), QSize(802, 643));
    QCOMPARE(view.maximumSize(), QSize(802, 643));
    view.resize(1000, 700);
    QCOMPARE(view.size(), QSize(802, 643));
    QCOMPARE(view.windowTitle(), QString("Velorin Launcher"));
    QCOMPARE(view.windowModality(), Qt::ApplicationModal);
    QCOMPARE(view.tabShape(), QTabWidget::Rounded);
    QVERIFY2(!view.windowIcon().isNull(), "the .ico image plug-in or the icon resource is missing");
    QCOMPARE(view.centralWidget()->objectName(), QString("centralWidget"));
}

void LauncherViewTest::fonts_data()
{
    QTest::addColumn<QString>("name");
    // The pixel layout was made for 8 pt text; a platform default of 9 pt or
    // more clips the check-box texts, so "default size" is pinned to 8 pt.
    QTest::addColumn<int>("pointSize");

    // Main tab captions use 10 pt, the three side buttons 12 pt, the large labels and the build
    // label 16 pt, and the rest 8 pt.
    QTest::newRow("main tabs") << "MainTabWidget" << 10;
    for (const char* pszName : {"ConfigButton", "ModifyButton", "ServeButton"})
        QTest::newRow(pszName) << pszName << 12;
    for (const char* pszName : {"SinglePlayerLabel", "MultiPlayerLabel", "DevelopLabel", "BuildVersionLabel"})
        QTest::newRow(pszName) << pszName << 16;
    for (const char* pszName : {"LaunchLoginDialogButton",
                                "CancelModDownloadButton",
                                "webViewProfile",
                                "updateMinorProgressBar",
                                "updateMajorProgressBar",
                                "updateAutoButton",
                                "updateVerifyButton",
                                "updateCancelButton",
                                "CLI_TabWidget",
                                "SavingTestingCLI_Button",
                                "SavingMultiplayerCLI_Button",
                                "SavingModModeCLI_Button",
                                "SavingDedicatedCLI_Button",
                                "SingleCLI_Label",
                                "MultiCLI_Label",
                                "DeveloperCLI_Label",
                                "DedicatedCLI_Label",
                                "ModModeCommandLinePlainTextEdit",
                                "LogViewerLabel",
                                "CloseAfterLaunchCheckBox",
                                "RevertUICheckBox",
                                "DedicatedUICheckBox",
                                "Use32BitOn64BitCheckBox",
                                "DownloadLimitLabel",
                                "DownloadLimitSpinBox",
                                "DownloadLimitHintLabel",
                                "DataPathLabel",
                                "OpenDataPathPushButton",
                                "ChangeDataPathPushButton",
                                "UninstallCoreButton",
                                "UninstallCoreDataButton"})
        QTest::newRow(pszName) << pszName << 8;
}

void LauncherViewTest::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);

    LauncherView view(m_launcher.model, m_launcher.controller);
    const QWidget* pWidget = view.findChild<QWidget*>(name);
    QVERIFY(pWidget);
    const QFont font = pWidget->font();
    // Every listed widget is Arial, bold, weight 75 (the Qt 5 value for QFont::Bold), not italic,
    // and only the point size varies.
    QCOMPARE(font.family(), QString("Arial"));
    QVERIFY(font.bold());
    QCOMPARE(font.weight(), 75);
    QVERIFY(!font.italic());
    QCOMPARE(font.pointSize(), pointSize);
}

void LauncherViewTest::startUpFromSettings_data()
{
    QTest::addColumn<QString>("dedicatedUi");
    QTest::addColumn<bool>("autoClose");
    QTest::addColumn<bool>("disable64Bit");
    QTest::addColumn<bool>("consoleChecked");

    // Only the exact text "CONSOLE" checks the console box. The match is case-sensitive, and
    // "WIN32" or an empty setting leave it unchecked.
    QTest::newRow("defaults leave every box unchecked") << "" << false << false << false;
    QTest::newRow("CONSOLE checks the console box") << "CONSOLE" << false << false << true;
    QTest::newRow("lower-case console does not") << "console" << false << false << false;
    QTest::newRow("WIN32 does not") << "WIN32" << false << false << false;
    QTest::newRow("auto close and 32-bit choice come through") << "WIN32" << true << true << false;
}

void LauncherViewTest::startUpFromSettings()
{
    QFETCH(QString, dedicatedUi);
    QFETCH(bool, autoClose);
    QFETCH(bool, disable64Bit);
    QFETCH(bool, consoleChecked);

    // Settings are written before the window is built, since the checks look at the state it
    // starts in.
    LauncherSettings* pSettings = m_launcher.model.settings();
    pSettings->setDedicatedUi(dedicatedUi);
    pSettings->setAutoClose(autoClose);
    pSettings->setDisable64Bit(disable64Bit);
    pSettings->setSinglePlayerCli("-windowed");
    pSettings->setMultiplayerCli("+connect 10.0.0.1");
    pSettings->setDeveloperCli("-dev");
    pSettings->setDedicatedCli("+port 27015");

    LauncherView view(m_launcher.model, m_launcher.controller);
    QCOMPARE(find<QCheckBox>(view, "DedicatedUICheckBox")->isChecked(), consoleChecked);
    QCOMPARE(find<QCheckBox>(view, "CloseAfterLaunchCheckBox")->isChecked(), autoClose);
    QCOMPARE(find<QCheckBox>(view, "Use32BitOn64BitCheckBox")->isChecked(), disable64Bit);
    // The revert box starts unchecked whatever the settings hold.
    QVERIFY(!find<QCheckBox>(view, "RevertUICheckBox")->isChecked());

    QCOMPARE(find<QPlainTextEdit>(view, "TestingCommandLinePlainTextEdit")->toPlainText(),
             QString("-windowed"));
    QCOMPARE(find<QPlainTextEdit>(view, "MultiplayerCommandLinePlainTextEdit")->toPlainText(),
             QString("+connect 10.0.0.1"));
    QCOMPARE(find<QPlainTextEdit>(view, "ModModeCommandLinePlainTextEdit")->toPlainText(), QString("-dev"));
    QCOMPARE(find<QPlainTextEdit>(view, "DedicatedCommandLinePlainTextEdit")->toPlainText(),
             QString("+port 27015"));
    // filling the edits is not an unsaved change
    for (const char* pszName : {"SavingTestingCLI_Button", "SavingMultiplayerCLI_Button",
                                "SavingModModeCLI_Button", "SavingDedicatedCLI_Button"})
        QVERIFY2(!find<QPushButton>(view, pszName)->isEnabled(), pszName);
}

void LauncherViewTest::startUpStates_data()
{
    QTest::addColumn<int>("loginStatus");
    QTest::newRow("no login yet") << int(LauncherModel::LoginNone);
    QTest::newRow("a login already succeeded") << int(LauncherModel::LoginSucceeded);
    QTest::newRow("the last login failed") << int(LauncherModel::LoginFailed);
}

void LauncherViewTest::startUpStates()
{
    QFETCH(int, loginStatus);
    m_launcher.model.setLoginStatus(loginStatus);
    // 4217 must show up as "Current Build: 4217", and the data path and verification report must
    // appear as given.
    m_launcher.model.setBuildNumber(4217);
    m_launcher.model.setDataPath("/srv/velorin/data");
    m_launcher.model.setVerificationReport("FAILED: Bin64/Velorin2.exe\n");

    // The rows differ only in the login status, and every check below expects the same start
    // whichever status the model holds.
    LauncherView view(m_launcher.model, m_launcher.controller);
    // multiplayer waits for a login made by this window
    QVERIFY(!find<QPushButton>(view, "MultiPlayerButton")->isEnabled());
    QVERIFY(!find<QWidget>(view, "LoggedInWidget")->isEnabled());
    QVERIFY(find<QPushButton>(view, "SinglePlayerButton")->isEnabled());
    // the test's working directory holds no mod-mode executables
    QVERIFY(!find<QPushButton>(view, "DevelopButton")->isEnabled());
    for (const char* pszName : {"LaunchLoginDialogButton", "ConfigButton", "ModifyButton", "ServeButton",
                                "updateAutoButton", "updateVerifyButton", "updateCancelButton"})
        QVERIFY2(find<QPushButton>(view, pszName)->isEnabled(), pszName);

    for (const char* pszName : {"updateMinorProgressBar", "updateMajorProgressBar"})
    {
        const QProgressBar* pBar = find<QProgressBar>(view, pszName);
        QVERIFY2(!pBar->isEnabled(), pszName);
        // QProgressBar::reset sets the value to minimum() - 1. This shows the bars start reset
        // rather than at 0.
        QCOMPARE(pBar->value(), pBar->minimum() - 1); // reset
        QCOMPARE(pBar->maximum(), 100);
    }
    QCOMPARE(find<QLabel>(view, "BuildVersionLabel")->text(), QString("Current Build: 4217"));
    QCOMPARE(find<QLabel>(view, "BuildVersionLabel")->alignment(), Qt::AlignCenter);
    QCOMPARE(find<QPlainTextEdit>(view, "DataPathPlainTextEdit")->toPlainText(),
             QString("/srv/velorin/data"));
    QCOMPARE(find<QPlainTextEdit>(view, "LogViewerPlainTextEdit")->toPlainText(),
             QString("FAILED: Bin64/Velorin2.exe\n"));
    for (const char* pszName : {"UpdatesStatusTextBox", "LogViewerPlainTextEdit", "DataPathPlainTextEdit"})
        QVERIFY2(find<QPlainTextEdit>(view, pszName)->isReadOnly(), pszName);
    QVERIFY(!find<QPlainTextEdit>(view, "TestingCommandLinePlainTextEdit")->isReadOnly());

    // Both tab widgets start on their first page. Both web views start at about:blank, so building
    // the window loads no page.
    QCOMPARE(find<QTabWidget>(view, "MainTabWidget")->currentIndex(), 0);
    QCOMPARE(find<QTabWidget>(view, "CLI_TabWidget")->currentIndex(), 0);
    QCOMPARE(find<QWebView>(view, "NewsWebView")->url(), QUrl("about:blank"));
    QCOMPARE(find<QWebView>(view, "webViewProfile")->url(), QUrl("about:blank"));
    QCOMPARE(find<QWebView>(view, "webViewProfile")->focusPolicy(), Qt::StrongFocus);
    const QPushButton* pMulti = find<QPushButton>(view, "MultiPlayerButton");
    QVERIFY(!pMulti->isDefault() && !pMulti->isFlat());
    QVERIFY(!find<QPushButton>(view, "DevelopButton")->isCheckable());
}

void LauncherViewTest::modelChangesReachTheWindow()
{
    // The window is built before the model changes. The new values must reach it through the
    // model's signals, with no further call.
    LauncherView view(m_launcher.model, m_launcher.controller);
    m_launcher.model.setBuildNumber(5001);
    QCOMPARE(find<QLabel>(view, "BuildVersionLabel")->text(), QString("Current Build: 5001"));
    m_launcher.model.setDataPath("/home/racer/Velorin");
    QCOMPARE(find<QPlainTextEdit>(view, "DataPathPlainTextEdit")->toPlainText(),
             QString("/home/racer/Velorin"));
}

void LauncherViewTest::connections_data()
{
    // Each row undoes one connection of a fresh window; disconnect answers
    // whether exactly that connection existed.
    QTest::addColumn<Disconnector>("disconnect");
    QTest::addColumn<bool>("connected");

    // bConnected defaults to true. The last two rows pass false for slots that must have no such
    // connection.
    auto row = [](const char* pszName, Disconnector disconnect, bool bConnected = true)
    { QTest::newRow(pszName) << disconnect << bConnected; };
    // Pointers into the fixture, which outlives every window built from these rows.
    LauncherController* c = &m_launcher.controller;
    LauncherModel* m = &m_launcher.model;
    using V = LauncherView;
    using C = LauncherController;
    // Held in locals so the templates can deduce the sender type from the member-function pointer.
    const auto released = &QAbstractButton::released;
    const auto textChanged = &QPlainTextEdit::textChanged;

    row("tab change", child("MainTabWidget", &QTabWidget::currentChanged, &V::TabChangedEvent));
    row("single player",
        child("SinglePlayerButton", released, &V::TestingAndConfigurationButtonReleaseEvent));
    row("multiplayer", child("MultiPlayerButton", released, &V::MultiplayerButtonReleaseEvent));
    row("developer", child("DevelopButton", released, &V::DevelopButtonReleaseEvent));
    row("login", child("LaunchLoginDialogButton", released, &V::LoginButtonReleased));
    row("mods", child("ModifyButton", released, &V::ModifyButtonReleaseEvent));
    row("host", child("ServeButton", released, &V::ServeButtonReleaseEvent));
    row("configure", child("ConfigButton", released, &V::ConfigButtonReleaseEvent));
    row("twitter", child("TwitterButton", released, &V::TwitterButtonReleaseEvent));
    row("facebook", child("FacebookButton", released, &V::FaceBookButtonReleaseEvent));
    row("youtube", child("YouTubeButton", released, &V::YouTubeButtonReleaseEvent));
    row("web site", child("VelorinWebButton", released, &V::VelorinWebButtonReleaseEvent));
    row("login finished", from(c, &C::FinishLoginSignal, &V::FinishLoginEvent));
    row("login failed", from(c, &C::ErrorLoginSignal, &V::ErrorLoginEvent));
    row("update button", child("updateAutoButton", released, &V::UpdateAutoButtonReleaseEvent));
    row("verify button", child("updateVerifyButton", released, &V::UpdateVerfiyButtonReleaseEvent));
    row("cancel button", child("updateCancelButton", released, &V::UpdateCancelButtonReleaseEvent));
    row("local update found", from(c, &C::LocalUpdateFoundSignal, &V::LocalUpdateFoundEvent));
    row("activate update", from(c, &C::ActivateUpdateAutoButtonSignal, &V::ActivateUpdateAutoButtonEvent));
    row("activate verify",
        from(c, &C::ActivateUpdateVerifyButtonSignal, &V::ActivateUpdateVerifyButtonEvent));
    row("activate cancel",
        from(c, &C::ActivateUpdateCancelButtonSignal, &V::ActivateUpdateCancelButtonEvent));
    row("query finished", from(c, &C::RemoteUpdateQueryFinishSignal, &V::RemoteUpdateQueryFinishEvent));
    row("query error", from(c, &C::RemoteUpdateQueryErrorSignal, &V::RemoteUpdateQueryErrorEvent));
    row("update message", from(c, &C::UpdateMessageEventSignal, &V::UpdateMessageEvent));
    row("verification done", from(c, &C::VerficationCompletedSignal, &V::VerificationFinishedEvent));
    row("download started",
        from(c, &C::RemoteUpdateDownloadStartedSignal, &V::RemoteUpdateDownloadStartedEvent));
    row("download completed",
        from(c, &C::RemoteUpdateDownloadCompletedSignal, &V::RemoteUpdateDownloadCompletedEvent));
    row("build number", from(m, &LauncherModel::BuildNumberChangedSignal, &V::UpdateBuildVersion));
    row("minor progress", from(c, &C::UpdatesMinorProgressSignal, &V::UpdateMinorProgressEvent));
    row("major progress", from(c, &C::UpdatesMajorProgressSignal, &V::UpdateMajorProgressEvent));
    row("mod progress", from(c, &C::ModDownloadProgressSignal, &V::DownloadModProgressEvent));
    row("mod queue size", from(c, &C::DownloadModQueueSizeSignal, &V::DownloadModQueueSizeEvent));
    row("mod current file", from(c, &C::DownloadModCurrentFileSignal, &V::DownloadModCurrentFileEvent));
    row("single CLI edited",
        child("TestingCommandLinePlainTextEdit", textChanged, &V::TestingCLI_ChangedEvent));
    row("multi CLI edited",
        child("MultiplayerCommandLinePlainTextEdit", textChanged, &V::MultiplayerCLI_ChangedEvent));
    row("dev CLI edited", child("ModModeCommandLinePlainTextEdit", textChanged, &V::ModModeCLI_ChangedEvent));
    row("dedicated CLI edited",
        child("DedicatedCommandLinePlainTextEdit", textChanged, &V::DedicatedCLI_ChangedEvent));
    row("single CLI saved", child("SavingTestingCLI_Button", released, &V::TestingCLI_SaveButtonRelease));
    row("multi CLI saved",
        child("SavingMultiplayerCLI_Button", released, &V::MultiplayerCLI_SaveButtonRelease));
    row("dev CLI saved", child("SavingModModeCLI_Button", released, &V::ModModeCLI_SaveButtonRelease));
    row("dedicated CLI saved",
        child("SavingDedicatedCLI_Button", released, &V::DedicatedCLI_SaveButtonRelease));
    row("auto close", child("CloseAfterLaunchCheckBox", released, &V::AutoCloseReleaseEvent));
    row("open data path", child("OpenDataPathPushButton", released, &V::OpenDataPathReleaseEvent));
    row("change data path", child("ChangeDataPathPushButton", released, &V::ChangeDataPathRelease));
    row("data path changed", from(m, &LauncherModel::DataPathChangedSignal, &V::ModelDataPathChanged));
    row("uninstall core", child("UninstallCoreButton", released, &V::UninstallCoreButtonReleased));
    row("uninstall core and data",
        child("UninstallCoreDataButton", released, &V::UninstallCoreDataButtonReleased));
    row("revert UI", child("RevertUICheckBox", released, &V::ResetUIReleaseEvent));
    row("32-bit",
        child("Use32BitOn64BitCheckBox", released, &V::Use32BitOn64BitCheckBoxCheckBoxReleaseEvent));
    row("console server", child("DedicatedUICheckBox", released, &V::DedicatedServerHeadlessReleaseEvent));
    row("news view certificate errors go to the controller",
        [c](LauncherView& rView)
        {
            // The news view's network manager reports certificate errors to the controller, not to
            // the view, so the controller is the receiver here.
            QNetworkAccessManager* pManager =
                rView.findChild<QWebView*>("NewsWebView")->page()->networkAccessManager();
            return QObject::disconnect(pManager, &QNetworkAccessManager::sslErrors, c,
                                       &LauncherController::SSL_ErrorHandler);
        });
    // the news strip's page hands over what it does not show: mod packages
    // go to the download queue
    row("news navigations handed over",
        [](LauncherView& rView)
        {
            // qobject_cast gives null if the page is not a NewsPage. The row then yields false
            // instead of dereferencing null.
            auto* pPage = qobject_cast<NewsPage*>(rView.findChild<QWebView*>("NewsWebView")->page());
            return pPage && QObject::disconnect(pPage, &NewsPage::handedOver, &rView,
                                                &V::NewsNavigationHandedOverEvent);
        });
    // slots that only other code calls
    row("news load finished is not wired",
        child("NewsWebView", &QWebView::loadFinished, &V::WebViewContentLoadFinishedEvent), false);
    // The slot exists and another controller signal reaches it. This signal must not, so
    // disconnect has to return false.
    row("the query-button signal is not wired",
        from(c, &C::ActivateUpdateQueryButtonSignal, &V::ActivateUpdateAutoButtonEvent), false);
}

// Each row builds a fresh window, so disconnect sees only the connections made by construction. No
// earlier row has removed one.
void LauncherViewTest::connections()
{
    QFETCH(Disconnector, disconnect);
    QFETCH(bool, connected);

    LauncherView view(m_launcher.model, m_launcher.controller);
    QCOMPARE(disconnect(view), connected);
}

void LauncherViewTest::textsUseTheLauncherContext()
{
    // Installed only while a window is built and destroyed in its own scope. Only texts asked for
    // then are recorded.
    RecordingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    {
        LauncherView view(m_launcher.model, m_launcher.controller);
    }
    QCoreApplication::removeTranslator(&translator);
    for (const char* pszText : {"Velorin Launcher",
                                "Simulate",
                                "Profile",
                                "Update",
                                "Advanced",
                                "Single Player",
                                "Online Race",
                                "Developer",
                                "Login (Email Address)",
                                "Configure Sim",
                                "Manage Mods",
                                "Host",
                                "Verify",
                                "Cancel",
                                "Single Player CLI",
                                "Dedicated Server CLI",
                                "Save Parameters",
                                "Log View",
                                "Data Path",
                                "Change Data Path",
                                "Uninstall Core + Data",
                                "Use 32 bit executables on 64 bit capable operating systems",
                                "Current Build: "})
        QVERIFY2(translator.m_launcherTexts.contains(pszText), pszText);
}

void LauncherViewTest::tiffResourceLoads()
{
    // Building a window first is needed before ":/" paths from the library's resources can be
    // read.
    LauncherView view(m_launcher.model,
                      m_launcher.controller); // registers the resources of the static library
    const QImage image(":/Launcher/Bitmaps/whitestreaks.tif");
    QVERIFY2(!image.isNull(), "the TIFF image plug-in (qt5-image-formats-plugins) is missing");
    // 801 x 451, the same size as DividerWidget in the widget table.
    QCOMPARE(image.size(), QSize(801, 451));
}

void LauncherViewTest::styleSheetResourcesExist()
{
    LauncherView view(m_launcher.model, m_launcher.controller);
    QSet<QString> names;
    QList<QWidget*> widgets = view.findChildren<QWidget*>();
    // The window's own style sheet is scanned along with those of all its children.
    widgets.prepend(&view);
    // Captures the ":/..." path between "url(" and the next ")". A name may hold spaces but not a
    // closing parenthesis.
    const QRegularExpression urlPattern(R"(url\((:/[^)]+)\))");
    for (const QWidget* pWidget : widgets)
    {
        auto match = urlPattern.globalMatch(pWidget->styleSheet());
        while (match.hasNext())
            names.insert(match.next().captured(1));
    }
    // 3 tabs, bknd, 3 x 4 big, 3 small, 4 x 3 icons, 4 wide, 2 indicator, whitestreaks
    QCOMPARE(names.size(), 3 + 1 + 12 + 3 + 12 + 4 + 2 + 1);
    // This file name has a space before ".tif" and must be kept as written.
    QVERIFY(names.contains(":/Launcher/Bitmaps/MedbuttonC_3 .tif"));
    // Adds eight pictures and the window icon that no style sheet names. Those must exist and load
    // too.
    for (int i = 0; i < 4; ++i)
    {
        names.insert(QString(":/Launcher/Bitmaps/buttonCancel_%1.tif").arg(i));
        names.insert(QString(":/Launcher/Bitmaps/updatebuttonA_%1.tif").arg(i));
    }
    names.insert(":/Icons/Resources/Velorin.ico");
    for (const QString& rqstrName : names)
    {
        QVERIFY2(QFile::exists(rqstrName), qPrintable(rqstrName));
        // A null QImage means the file is not there or cannot be decoded, for example when the
        // format's image plug-in is missing.
        QVERIFY2(!QImage(rqstrName).isNull(), qPrintable(rqstrName + " does not load"));
    }
}

void LauncherViewTest::skinPicturesAreDrawnAsQtDrawsThem_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("rectangle");
    // Stored as an int column and cast back to QIcon::Mode in the test.
    QTest::addColumn<int>("mode"); // QIcon::Mode

    const QString qstrBitmaps = QStringLiteral(":/Launcher/Bitmaps/");
    // Each row pairs a picture with the rectangle it is drawn into. The rows cover its own size, a
    // narrower button, a larger rectangle, disabled and active modes, a BMP, and a name with a
    // space.
    QTest::newRow("a picture at its own size")
        << qstrBitmaps + "MedbuttonA_0.tif" << QSize(231, 301) << int(QIcon::Normal);
    // drawn a pixel narrower, once, when the picture was fitted a second time
    QTest::newRow("a wide-button picture on the narrower Verify button")
        << qstrBitmaps + "buttonA_3.tif" << QSize(171, 51) << int(QIcon::Normal);
    QTest::newRow("a picture in a larger rectangle keeps its size")
        << qstrBitmaps + "facebook00.tif" << QSize(60, 50) << int(QIcon::Normal);
    QTest::newRow("a disabled picture is made as Qt makes it")
        << qstrBitmaps + "connected00.tif" << QSize(61, 61) << int(QIcon::Disabled);
    QTest::newRow("an active picture is made as Qt makes it")
        << qstrBitmaps + "tab1.tif" << QSize(154, 48) << int(QIcon::Active);
    QTest::newRow("a BMP picture") << qstrBitmaps + "smllbuttonB.bmp" << QSize(141, 31) << int(QIcon::Normal);
    QTest::newRow("the file name with a space")
        << qstrBitmaps + "MedbuttonC_3 .tif" << QSize(200, 280) << int(QIcon::Normal);
}

void LauncherViewTest::skinPicturesAreDrawnAsQtDrawsThem()
{
    QFETCH(QString, file);
    QFETCH(QSize, rectangle);
    QFETCH(int, mode);
    const auto eMode = static_cast<QIcon::Mode>(mode);

    LauncherView view(m_launcher.model,
                      m_launcher.controller); // registers the resources of the static library
    // what a style sheet's image becomes, beside Qt's own engine given the picture
    const QIcon named(file);
    QIcon reference;
    reference.addPixmap(QPixmap::fromImage(QImage(file)));
    QVERIFY(!named.isNull());
    // actualSize must agree for both icons. Neither scales a picture up, so the 60 x 50 rectangle
    // keeps facebook00.tif at its own size.
    QCOMPARE(named.actualSize(rectangle, eMode), reference.actualSize(rectangle, eMode));

    // Each icon is painted centred into a rectangle of the row's size, in the row's mode. The dark
    // cyan fill makes transparent pixels and uncovered borders compare as well.
    auto drawn = [&](const QIcon& rIcon)
    {
        QImage image(rectangle, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::darkCyan);
        QPainter painter(&image);
        rIcon.paint(&painter, image.rect(), Qt::AlignCenter, eMode);
        return image;
    };
    // The two images must be equal pixel for pixel, not merely the same size.
    QVERIFY(drawn(named) == drawn(reference));
}

void LauncherViewTest::skinFilesAreDecodedOncePerProcess()
{
    // Shows the window and grabs each main tab in turn, so the style-sheet images of every tab get
    // painted.
    auto showEveryTab = [](LauncherView& rView)
    {
        rView.show();
        auto* pTabs = rView.findChild<QTabWidget*>(QStringLiteral("MainTabWidget"));
        for (int i = 0; i < pTabs->count(); ++i)
        {
            pTabs->setCurrentIndex(i);
            // grab renders the widget off screen, which forces the current tab's pictures to be
            // drawn.
            rView.grab();
        }
        pTabs->setCurrentIndex(0);
    };

    // decodeCount is read from SkinIconEngine rather than from one window. Only the difference
    // around each window is checked.
    const int iBefore = SkinIconEngine::decodeCount();
    {
        LauncherView view(m_launcher.model, m_launcher.controller);
        showEveryTab(view);
    }
    const int iDecoded = SkinIconEngine::decodeCount();
    // the style sheets' images go through the skin's engine
    QVERIFY(iDecoded > iBefore);

    // a second window parses every style sheet anew
    LauncherView view(m_launcher.model, m_launcher.controller);
    showEveryTab(view);
    // The second window draws the same pictures without adding a decode. Decoded pictures are
    // reused across windows within one process.
    QCOMPARE(SkinIconEngine::decodeCount(), iDecoded);
}

// QTEST_MAIN creates the application object and runs the private slots in the order they are
// declared, with init before each.
QTEST_MAIN(LauncherViewTest)
#include "launcher_view_test.moc"
