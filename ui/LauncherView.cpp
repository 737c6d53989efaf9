/*
 * Main launcher window: connects the controller's and model's signals and the widgets' clicks to
 * its slots, and turns them into button states, progress bar texts, the window title, an update
 * log and desktop notifications. m_updateRun says which run the update bars describe, and it feeds
 * the m_updateProgress estimator, whose refreshes redraw the bar texts. The mod download's file,
 * percent and queue size feed the title the same way. Log lines are buffered and appended in
 * batches by a single-shot timer. Both web views use NewsPage, which hands navigations back to
 * handOver.
 */
#include "ui/LauncherView.h"

#include "controller/LauncherController.h"
#include "controller/RememberedCredentials.h"
#include "controller/UpdateSteps.h"
#include "installtree/LaunchCommand.h"
#include "installtree/UninstallPlan.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "model/ProgressText.h"
#include "model/SyncModel.h"
#include "notifications/DesktopNotifier.h"
#include "platform/DeploymentSettings.h"
#include "ui/LiveProgress.h"
#include "ui/LoginDialog.h"
#include "ui/MessageBoxPrompts.h"
#include "ui/NewsLinks.h"
#include "ui/NewsPage.h"
#include "ui_LauncherView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QWebPage>
#include <QWebSettings>
#include <QWebView>
#include <QtPlugin>

#include <memory>

// The bitmaps live in a static library: without an explicit reference the
// linker drops their registration. Outside any namespace, as the macro requires.
static void initSkinResources()
{
    Q_INIT_RESOURCE(LauncherView);
}

// Every QIcon of a skin file, the style sheets' images among them, is read
// through the skin's icon engine (see SkinIconEngine.h).
Q_IMPORT_PLUGIN(SkinIconEnginePlugin)

namespace
{

// Every text of this file is translated in the LauncherClass context.
QString launcherText(const char* pszText)
{
    return QCoreApplication::translate("LauncherClass", pszText);
}

// One indented line per folder in native separators; on Windows, C:/Games/Data becomes "
// C:\Games\Data".
QString folderList(const QStringList& rFolders)
{
    QStringList lines;
    for (const QString& rqstrFolder : rFolders)
        lines << QStringLiteral("    ") + QDir::toNativeSeparators(rqstrFolder);
    return lines.join(QLatin1Char('\n'));
}

// A remote package, by the scheme as the service writes it (case-sensitive).
// Opens one of the product's pages in the desktop's browser.
void openPage(const std::string& strAddress)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(strAddress)));
}

// What both web views may do: their pages run script, but a page from a file
// reads neither other files nor the network, no plug-in runs, and nothing of
// the launcher is offered to the page's script. News and account pages need
// no 3D graphics, sound, video or the whole screen, so a page gets none.
void confineWebView(QWebView* pView)
{
    QWebSettings* pSettings = pView->page()->settings();
    pSettings->setAttribute(QWebSettings::JavascriptEnabled, true);
    pSettings->setAttribute(QWebSettings::LocalContentCanAccessFileUrls, false);
    pSettings->setAttribute(QWebSettings::LocalContentCanAccessRemoteUrls, false);
    pSettings->setAttribute(QWebSettings::PluginsEnabled, false);
    pSettings->setAttribute(QWebSettings::WebGLEnabled, false);
    pSettings->setAttribute(QWebSettings::MediaEnabled, false);
    pSettings->setAttribute(QWebSettings::MediaSourceEnabled, false);
    pSettings->setAttribute(QWebSettings::WebAudioEnabled, false);
    pSettings->setAttribute(QWebSettings::FullScreenSupportEnabled, false);
}

// An empty label keeps the button's current text, while the enabled state is always set.
void activateButton(QPushButton* pButton, bool bActivate, const QString& rqstrLabel)
{
    if (!rqstrLabel.isEmpty())
        pButton->setText(rqstrLabel);
    pButton->setEnabled(bActivate);
}

// what the bars show when no run tells more
const QLatin1String kPlainFormat("%p%");

// the download limit's box counts in these
constexpr qint64 kBytesPerMegabyte = 1000 * 1000;

// between the parts of a progress text
QString separator()
{
    return QStringLiteral(" \u00B7 ");
}

// current / total in percent, truncated toward zero; no total leaves the bar.
void showProgress(QProgressBar* pBar, qint64 qintCurrent, qint64 qintTotal)
{
    // A total of 0 or less leaves the bar as it is and avoids a division by zero. 512 of 2048
    // shows 25, and 1023 of 1024 shows 99, not 100.
    if (qintTotal <= 0)
        return;
    const float fPercent = static_cast<float>(qintCurrent) / static_cast<float>(qintTotal) * 100.0f;
    pBar->setValue(static_cast<int>(fPercent));
}

} // namespace

LauncherView::LauncherView(LauncherModel& rModel, LauncherController& rController, QWidget* parent,
                           Qt::WindowFlags flags)
    : QMainWindow(parent, flags), ui(std::make_unique<Ui::LauncherClass>()), m_model(rModel),
      m_controller(rController)
{
    // Registered before setupUi builds the widgets.
    initSkinResources();
    // the login signals arrive queued from an account-service thread
    qRegisterMetaType<std::string>("std::string");

    ui->setupUi(this);

    // Each estimator's refreshDue redraws only its own texts: the update bars through
    // showUpdateRunTexts, and the title through showModDownload.
    m_updateProgress = new LiveProgress(this);
    m_updateProgress->setObjectName(QStringLiteral("updateProgressEstimate"));
    connect(m_updateProgress, &LiveProgress::refreshDue, this, &LauncherView::showUpdateRunTexts);
    m_modProgress = new LiveProgress(this);
    m_modProgress->setObjectName(QStringLiteral("modProgressEstimate"));
    connect(m_modProgress, &LiveProgress::refreshDue, this, &LauncherView::showModDownload);

    // a verification sends a line per file; the update log takes them a frame's worth at a time
    m_updateLogFlush = new QTimer(this);
    // Single-shot and restarted only when idle, so the first line of a batch waits about 16 ms and
    // every line that arrives meanwhile goes out in the same append.
    m_updateLogFlush->setSingleShot(true);
    m_updateLogFlush->setInterval(16);
    connect(m_updateLogFlush, &QTimer::timeout, this, &LauncherView::flushUpdateLog);

    // what ends while the user is elsewhere is told through the desktop
    m_notifier = new DesktopNotifier(launcherText("Velorin Launcher"), QStringLiteral("velorin-launcher"),
                                     QStringLiteral("net.velorin.Launcher"), this);
    m_notifier->setObjectName(QStringLiteral("desktopNotifier"));

    LauncherController* pController = &m_controller;
    // the engine's failures and questions show as this window's message boxes
    m_prompts = std::make_unique<MessageBoxPrompts>();
    pController->setPrompts(m_prompts.get());
    connect(pController, &LauncherController::FinishLoginSignal, this, &LauncherView::FinishLoginEvent);
    connect(pController, &LauncherController::ErrorLoginSignal, this, &LauncherView::ErrorLoginEvent);
    connect(pController, &LauncherController::LocalUpdateFoundSignal, this,
            &LauncherView::LocalUpdateFoundEvent);
    connect(pController, &LauncherController::ActivateUpdateAutoButtonSignal, this,
            &LauncherView::ActivateUpdateAutoButtonEvent);
    connect(pController, &LauncherController::ActivateUpdateVerifyButtonSignal, this,
            &LauncherView::ActivateUpdateVerifyButtonEvent);
    connect(pController, &LauncherController::ActivateUpdateCancelButtonSignal, this,
            &LauncherView::ActivateUpdateCancelButtonEvent);
    connect(pController, &LauncherController::RemoteUpdateQueryFinishSignal, this,
            &LauncherView::RemoteUpdateQueryFinishEvent);
    connect(pController, &LauncherController::RemoteUpdateQueryErrorSignal, this,
            &LauncherView::RemoteUpdateQueryErrorEvent);
    connect(pController, &LauncherController::UpdateMessageEventSignal, this,
            &LauncherView::UpdateMessageEvent);
    // Completion resets the bars and the Verify button, while the end, with its outcome, only
    // notifies.
    connect(pController, &LauncherController::VerficationCompletedSignal, this,
            &LauncherView::VerificationFinishedEvent);
    connect(pController, &LauncherController::VerificationEndedSignal, this,
            &LauncherView::VerificationEndedEvent);
    connect(pController, &LauncherController::ModPackagesArrivedSignal, this,
            &LauncherView::ModPackagesArrivedEvent);
    connect(pController, &LauncherController::RemoteUpdateDownloadStartedSignal, this,
            &LauncherView::RemoteUpdateDownloadStartedEvent);
    connect(pController, &LauncherController::RemoteUpdateDownloadCompletedSignal, this,
            &LauncherView::RemoteUpdateDownloadCompletedEvent);
    connect(pController, &LauncherController::UpdatesMinorProgressSignal, this,
            &LauncherView::UpdateMinorProgressEvent);
    connect(pController, &LauncherController::UpdatesMajorProgressSignal, this,
            &LauncherView::UpdateMajorProgressEvent);

    connect(ui->MainTabWidget, &QTabWidget::currentChanged, this, &LauncherView::TabChangedEvent);
    connect(ui->SinglePlayerButton, &QPushButton::released, this,
            &LauncherView::TestingAndConfigurationButtonReleaseEvent);
    connect(ui->MultiPlayerButton, &QPushButton::released, this,
            &LauncherView::MultiplayerButtonReleaseEvent);
    connect(ui->DevelopButton, &QPushButton::released, this, &LauncherView::DevelopButtonReleaseEvent);
    connect(ui->LaunchLoginDialogButton, &QPushButton::released, this, &LauncherView::LoginButtonReleased);
    // shown while mod packages download
    ui->CancelModDownloadButton->hide();
    // Goes straight to the controller; its visibility follows DownloadModQueueSizeEvent.
    connect(ui->CancelModDownloadButton, &QPushButton::released, pController,
            &LauncherController::CancelModDownloads);
    connect(ui->ModifyButton, &QPushButton::released, this, &LauncherView::ModifyButtonReleaseEvent);
    connect(ui->ServeButton, &QPushButton::released, this, &LauncherView::ServeButtonReleaseEvent);
    connect(ui->ConfigButton, &QPushButton::released, this, &LauncherView::ConfigButtonReleaseEvent);
    connect(ui->TwitterButton, &QPushButton::released, this, &LauncherView::TwitterButtonReleaseEvent);
    connect(ui->FacebookButton, &QPushButton::released, this, &LauncherView::FaceBookButtonReleaseEvent);
    connect(ui->YouTubeButton, &QPushButton::released, this, &LauncherView::YouTubeButtonReleaseEvent);
    connect(ui->VelorinWebButton, &QPushButton::released, this, &LauncherView::VelorinWebButtonReleaseEvent);

    connect(pController, &LauncherController::ModDownloadProgressSignal, this,
            &LauncherView::DownloadModProgressEvent);
    connect(pController, &LauncherController::DownloadModQueueSizeSignal, this,
            &LauncherView::DownloadModQueueSizeEvent);
    connect(pController, &LauncherController::DownloadModCurrentFileSignal, this,
            &LauncherView::DownloadModCurrentFileEvent);

    connect(ui->updateAutoButton, &QPushButton::released, this, &LauncherView::UpdateAutoButtonReleaseEvent);
    connect(ui->updateVerifyButton, &QPushButton::released, this,
            &LauncherView::UpdateVerfiyButtonReleaseEvent);
    connect(ui->updateCancelButton, &QPushButton::released, this,
            &LauncherView::UpdateCancelButtonReleaseEvent);
    // offered once a check named failed files
    connect(ui->updateRepairButton, &QPushButton::released, &m_controller, &LauncherController::StartRepair);
    // An offer of 0 failed files hides the button again, so it stays only as long as the last
    // check found failures.
    connect(pController, &LauncherController::RepairOfferedSignal, this,
            [this](int iFailedFiles)
            {
                ui->updateRepairButton->setVisible(iFailedFiles > 0);
                ui->updateRepairButton->setEnabled(iFailedFiles > 0);
            });

    // resetProgressBars also ends any run, so m_updateRun starts at None with the estimator
    // stopped.
    resetProgressBars();
    UpdateBuildVersion();
    // The label shows the build now and again whenever the model reports a new build number.
    connect(&m_model, &LauncherModel::BuildNumberChangedSignal, this, &LauncherView::UpdateBuildVersion);

    // Filled before their change notifications are connected, so that loading
    // the settings does not count as an unsaved edit.
    const LauncherSettings* pSettings = m_model.settings();
    ui->TestingCommandLinePlainTextEdit->setPlainText(pSettings->singlePlayerCli());
    ui->MultiplayerCommandLinePlainTextEdit->setPlainText(pSettings->multiplayerCli());
    ui->ModModeCommandLinePlainTextEdit->setPlainText(pSettings->developerCli());
    ui->DedicatedCommandLinePlainTextEdit->setPlainText(pSettings->dedicatedCli());
    ui->DedicatedUICheckBox->setChecked(pSettings->dedicatedUi() == QLatin1String("CONSOLE"));
    ui->CloseAfterLaunchCheckBox->setChecked(pSettings->autoClose());
    // The box shows megabytes: a limit of 2,500,000 bytes shows 2.5. Its valueChanged is connected
    // only below, so this does not write the setting back.
    ui->DownloadLimitSpinBox->setValue(static_cast<double>(pSettings->downloadLimit()) / kBytesPerMegabyte);

    connect(ui->CloseAfterLaunchCheckBox, &QCheckBox::released, this, &LauncherView::AutoCloseReleaseEvent);
    connect(ui->RevertUICheckBox, &QCheckBox::released, this, &LauncherView::ResetUIReleaseEvent);
    connect(ui->Use32BitOn64BitCheckBox, &QCheckBox::released, this,
            &LauncherView::Use32BitOn64BitCheckBoxCheckBoxReleaseEvent);
    connect(ui->DedicatedUICheckBox, &QCheckBox::released, this,
            &LauncherView::DedicatedServerHeadlessReleaseEvent);
    // setChecked emits no released, so setting the box after its connection does not write the
    // setting.
    ui->Use32BitOn64BitCheckBox->setChecked(pSettings->disable64Bit());
    // QOverload picks the double overload of valueChanged.
    connect(ui->DownloadLimitSpinBox, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &LauncherView::DownloadLimitChangedEvent);

    // textChanged also fires on setPlainText; TabChangedEvent relies on this when it refills the
    // texts.
    connect(ui->TestingCommandLinePlainTextEdit, &QPlainTextEdit::textChanged, this,
            &LauncherView::TestingCLI_ChangedEvent);
    connect(ui->MultiplayerCommandLinePlainTextEdit, &QPlainTextEdit::textChanged, this,
            &LauncherView::MultiplayerCLI_ChangedEvent);
    connect(ui->ModModeCommandLinePlainTextEdit, &QPlainTextEdit::textChanged, this,
            &LauncherView::ModModeCLI_ChangedEvent);
    connect(ui->DedicatedCommandLinePlainTextEdit, &QPlainTextEdit::textChanged, this,
            &LauncherView::DedicatedCLI_ChangedEvent);
    connect(ui->SavingTestingCLI_Button, &QPushButton::released, this,
            &LauncherView::TestingCLI_SaveButtonRelease);
    connect(ui->SavingMultiplayerCLI_Button, &QPushButton::released, this,
            &LauncherView::MultiplayerCLI_SaveButtonRelease);
    connect(ui->SavingModModeCLI_Button, &QPushButton::released, this,
            &LauncherView::ModModeCLI_SaveButtonRelease);
    connect(ui->SavingDedicatedCLI_Button, &QPushButton::released, this,
            &LauncherView::DedicatedCLI_SaveButtonRelease);
    connect(ui->OpenDataPathPushButton, &QPushButton::released, this,
            &LauncherView::OpenDataPathReleaseEvent);
    connect(ui->ChangeDataPathPushButton, &QPushButton::released, this, &LauncherView::ChangeDataPathRelease);
    connect(&m_model, &LauncherModel::DataPathChangedSignal, this, &LauncherView::ModelDataPathChanged);
    connect(ui->UninstallCoreButton, &QPushButton::released, this,
            &LauncherView::UninstallCoreButtonReleased);
    connect(ui->UninstallCoreDataButton, &QPushButton::released, this,
            &LauncherView::UninstallCoreDataButtonReleased);

    ui->DataPathPlainTextEdit->setPlainText(m_model.dataPath());
    // Each save button waits for a non-empty edit of its text.
    ui->SavingTestingCLI_Button->setEnabled(false);
    ui->SavingMultiplayerCLI_Button->setEnabled(false);
    ui->SavingModModeCLI_Button->setEnabled(false);
    ui->SavingDedicatedCLI_Button->setEnabled(false);

    // Every navigation in the news strip and on the Profile tab is decided
    // by its page: the product's own https pages are followed in the view;
    // a click on a mod package sends it to the download queue, a click on
    // another web page opens it in the browser; anything else is left alone.
    const auto stripHosts = [this]
    {
        // The hosts treated as the strip's own: those of the web service URL and the account site
        // URL, as hostOf takes them.
        return QStringList{newslinks::hostOf(m_model.webServiceUrl()),
                           newslinks::hostOf(QString::fromStdString(platform::accountSiteUrl()))};
    };
    m_newsPage = new NewsPage(stripHosts, ui->NewsWebView);
    ui->NewsWebView->setPage(m_newsPage);
    m_newsPage->loadOwn(QNetworkRequest(QUrl(QStringLiteral("about:blank"))));
    connect(m_newsPage, &NewsPage::handedOver, this, &LauncherView::NewsNavigationHandedOverEvent);
    m_profilePage = new NewsPage(stripHosts, ui->webViewProfile);
    ui->webViewProfile->setPage(m_profilePage);
    m_profilePage->loadOwn(QNetworkRequest(QUrl(QStringLiteral("about:blank"))));
    // The profile view's hand-overs use the same handOver with its own view, so a link shown in
    // place stays on the Profile tab.
    connect(m_profilePage, &NewsPage::handedOver, this,
            [this](const QUrl& rUrl, newslinks::LinkAction eAction)
            { handOver(ui->webViewProfile, rUrl, eAction); });
    // A certificate problem on the news page ends that request, as for all
    // other traffic.
    connect(ui->NewsWebView->page()->networkAccessManager(), &QNetworkAccessManager::sslErrors, pController,
            &LauncherController::SSL_ErrorHandler);
    // Settings belong to a view's page, so they are applied after setPage; before it they would
    // reach the pages being replaced.
    confineWebView(ui->NewsWebView);
    confineWebView(ui->webViewProfile);

    UpdateSingleplayerStatus();
    ui->LoggedInWidget->setEnabled(false);
    // The logged-in area and multiplayer stay off until FinishLoginEvent reports a successful
    // login.
    ui->MultiPlayerButton->setEnabled(false);

    ui->LogViewerPlainTextEdit->setPlainText(m_model.verificationReport());
    setWindowTitle(QCoreApplication::translate("LauncherClass", "Velorin Launcher"));

    // A remembered account logs in by itself, with no dialog, once the secret
    // store has answered; the window shows meanwhile.
    RememberedCredentials* pRemembered = pController->rememberedCredentials();
    connect(pRemembered, &RememberedCredentials::passwordNotKept, this, &LauncherView::tellPasswordNotKept);
    // Logs in only when the secret store handed back the password; otherwise the user logs in
    // through the dialog.
    onNextRememberedAccount(this,
                            [this](const RememberedAccount& rAccount, bool bPasswordAvailable)
                            {
                                if (bPasswordAvailable)
                                    m_controller.Login(rAccount.email, rAccount.password, true);
                            });
}

// Answers the next loaded signal exactly once, after which the lambda disconnects itself, so a
// later load for another caller does not run this answer again. The Connection sits in a
// shared_ptr so the lambda can reach it after connect returns. pContext as receiver drops the
// connection if that object dies first. The connection is made before load, so an answer emitted
// during load is not missed.
void LauncherView::onNextRememberedAccount(QObject* pContext,
                                           std::function<void(const RememberedAccount&, bool)> answer)
{
    RememberedCredentials* pRemembered = m_controller.rememberedCredentials();
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(pRemembered, &RememberedCredentials::loaded, pContext,
                          [connection, answer](const RememberedAccount& rAccount, bool bPasswordAvailable)
                          {
                              QObject::disconnect(*connection);
                              answer(rAccount, bPasswordAvailable);
                          });
    pRemembered->load(m_model.userDataPath());
}

void LauncherView::tellPasswordNotKept(const QString& rqstrMessage)
{
    // Opened non-modally and deleted on close, so the message does not block the window or an
    // auto-login in progress.
    auto* pBox =
        new QMessageBox(QMessageBox::Information, windowTitle(), rqstrMessage, QMessageBox::Ok, this);
    pBox->setAttribute(Qt::WA_DeleteOnClose);
    pBox->open();
}

LauncherView::~LauncherView()
{
    // Keeps the controller from calling into prompts that the unique_ptr member is about to
    // destroy.
    m_controller.setPrompts(nullptr);
}

void LauncherView::TabChangedEvent(int iIndex)
{
    // Tabs are told apart by widget, not index, so their order in the form does not matter.
    if (ui->MainTabWidget->widget(iIndex) == ui->SimulateTab)
    {
        // the news page is asked for once per selection
        UpdateSingleplayerStatus();
    }
    else if (ui->MainTabWidget->widget(iIndex) == ui->ProfileTab)
    {
        loadProfilePage();
    }
    else if (ui->MainTabWidget->widget(iIndex) == ui->AdvancedTab)
    {
        // each refill counts as an edit, so every non-empty text can be saved
        const LauncherSettings* pSettings = m_model.settings();
        ui->TestingCommandLinePlainTextEdit->setPlainText(pSettings->singlePlayerCli());
        ui->MultiplayerCommandLinePlainTextEdit->setPlainText(pSettings->multiplayerCli());
        ui->ModModeCommandLinePlainTextEdit->setPlainText(pSettings->developerCli());
        ui->DedicatedCommandLinePlainTextEdit->setPlainText(pSettings->dedicatedCli());
        ui->LogViewerPlainTextEdit->setPlainText(m_model.verificationReport());
    }
    else if (ui->MainTabWidget->widget(iIndex) == ui->UpdateTab)
    {
        // A check runs only after a successful login, never during a verification, and only while
        // no target build is known; selecting the tab again after an update was found asks
        // nothing.
        if (m_model.loginStatus() == LauncherModel::LoginSucceeded)
        {
            // ask once per known update, and never in the middle of a check
            if (!m_controller.IsVerifying() && m_model.syncModel()->targetBuild() == 0)
            {
                m_controller.CheckForUpdates();
                ui->updateCancelButton->setEnabled(false);
            }
        }
        else
        {
            // Without a login, all three update buttons are disabled.
            ui->updateAutoButton->setEnabled(false);
            ui->updateVerifyButton->setEnabled(false);
            ui->updateCancelButton->setEnabled(false);
        }
    }
}

void LauncherView::TestingAndConfigurationButtonReleaseEvent()
{
    launch(LaunchCommand::SinglePlayer);
}

void LauncherView::MultiplayerButtonReleaseEvent()
{
    // normally unreachable: the button waits for a login
    if (m_model.email().isEmpty() || m_model.password().isEmpty())
        return;
    launch(LaunchCommand::Multiplayer);
}

void LauncherView::DevelopButtonReleaseEvent()
{
    launch(LaunchCommand::ModMode);
}

void LauncherView::LoginButtonReleased()
{
    openLoginDialog();
}

void LauncherView::openLoginDialog()
{
    // deletes itself when it closes
    auto* pDialog = new LoginDialog(m_model, m_controller, this, Qt::WindowFlags());
    // The dialog is the connection's context, so an answer that arrives after the dialog is gone
    // is dropped. The answer may arrive while exec runs and fill the fields then.
    onNextRememberedAccount(pDialog,
                            [pDialog](const RememberedAccount& rAccount, bool)
                            {
                                // Whether the password was available is ignored here; an empty
                                // account leaves the fields as they are.
                                if (!rAccount.isEmpty())
                                    pDialog->setRememberedAccount(rAccount.email, rAccount.password);
                            });
    pDialog->exec();
}

void LauncherView::ModifyButtonReleaseEvent()
{
    launch(LaunchCommand::ModManager);
}

void LauncherView::ServeButtonReleaseEvent()
{
    launch(LaunchCommand::DedicatedServer);
}

void LauncherView::ConfigButtonReleaseEvent()
{
    launch(LaunchCommand::ConfigTool);
}

void LauncherView::TwitterButtonReleaseEvent()
{
    openPage(platform::twitterPageUrl());
}

void LauncherView::FaceBookButtonReleaseEvent()
{
    openPage(platform::facebookPageUrl());
}

void LauncherView::YouTubeButtonReleaseEvent()
{
    openPage(platform::youTubeChannelUrl());
}

void LauncherView::VelorinWebButtonReleaseEvent()
{
    openPage(m_model.webServiceUrl().toStdString());
}

void LauncherView::LoadNewsPage()
{
    // Without both an email and a password there are no credentials to post, and the news view
    // keeps its page.
    if (m_model.email().isEmpty() || m_model.password().isEmpty())
        return;
    // The port from the model replaces any port in the web service URL.
    QUrl url(m_model.webServiceUrl() + QStringLiteral("launcher/motd.php"));
    url.setPort(m_model.webServicePort());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    // The credentials go as a url-encoded POST body built by the controller.
    m_newsPage->loadOwn(request, QNetworkAccessManager::PostOperation, m_controller.BuildCredentialsForm());
}

void LauncherView::loadProfilePage()
{
    // the controller's manager: its cookie jar, and a certificate error ends the request
    QNetworkAccessManager* pManager = m_controller.accessManager();
    QWebPage* pPage = ui->webViewProfile->page();
    // Switched to the controller's manager only once, as long as the page keeps it.
    if (pPage->networkAccessManager() != pManager)
        pPage->setNetworkAccessManager(pManager);

    const std::string strSite = platform::accountSiteUrl();
    QUrl url = QUrl(QString::fromStdString(strSite)).resolved(QUrl(QStringLiteral("account-manager")));
    // the account web site's own port: it need not be the web service's
    if (const quint16 uiPort = platform::portOfUrl(strSite))
        url.setPort(uiPort);

    // The session goes to the account web site alone and only over TLS: a
    // host-only cookie (Qt's jar matches a domain without a leading dot only
    // to that very host), Secure, and out of reach of the pages' script. The
    // jar alone puts it on the request, so a redirect to plain http or to
    // another host does not carry it along.
    QNetworkCookie cookie(QByteArrayLiteral("RUVIVUDUZ"), m_model.privateId().toLatin1());
    cookie.setDomain(url.host());
    cookie.setPath(QStringLiteral("/"));
    cookie.setSecure(true);
    cookie.setHttpOnly(true);
    // The cookie is inserted on every visit, so the page is loaded with the model's current
    // private id.
    pManager->cookieJar()->insertCookie(cookie);
    m_profilePage->loadOwn(QNetworkRequest(url));
}

void LauncherView::FinishLoginEvent()
{
    // Runs for a failed login too. The local buttons are enabled in any case; multiplayer and the
    // logged-in area follow the outcome, and Verify waits for the controller.
    const bool bLoggedIn = m_model.loginStatus() == LauncherModel::LoginSucceeded;
    ui->SinglePlayerButton->setEnabled(true);
    ui->ModifyButton->setEnabled(true);
    ui->DevelopButton->setEnabled(m_model.isModModeInstalled());
    ui->MultiPlayerButton->setEnabled(bLoggedIn);
    ui->updateVerifyButton->setEnabled(false);
    ui->LoggedInWidget->setEnabled(bLoggedIn);
    ui->ServeButton->setEnabled(true);
    LoadNewsPage();
}

void LauncherView::ErrorLoginEvent(std::string const& rstrErrorMsg)
{
    // the service's text is shown as text: it must not become markup or script
    const QString qstrMessage = QString::fromStdString(rstrErrorMsg).toHtmlEscaped();
    m_newsPage->setOwnHtml(
        launcherText("Failed to connect with login server. Please try again later. ") + qstrMessage, QUrl());
}

void LauncherView::UpdateSingleplayerStatus()
{
    // Reloads the news on every selection of the tab. This method enables multiplayer after a
    // login but never disables it.
    LoadNewsPage();
    ui->SinglePlayerButton->setEnabled(true);
    ui->DevelopButton->setEnabled(m_model.isModModeInstalled());
    if (m_model.loginStatus() == LauncherModel::LoginSucceeded)
        ui->MultiPlayerButton->setEnabled(true);
}

void LauncherView::WebViewContentLoadFinishedEvent(bool /*bOkay*/) {}

void LauncherView::NewsNavigationHandedOverEvent(const QUrl& qUrl, newslinks::LinkAction eAction)
{
    handOver(ui->NewsWebView, qUrl, eAction);
}

void LauncherView::handOver(QWebView* pView, const QUrl& qUrl, newslinks::LinkAction eAction)
{
    // Every action hands the URL to the view that asked, the controller, or the desktop; Ignore
    // leaves the navigation undone.
    switch (eAction)
    {
    case newslinks::LinkAction::ShowInStrip:
        // asked for in a new window: the view shows it
        pView->load(qUrl);
        break;
    case newslinks::LinkAction::DownloadMod:
        m_controller.StartModDownload(qUrl);
        break;
    case newslinks::LinkAction::OpenInBrowser:
        QDesktopServices::openUrl(qUrl);
        break;
    case newslinks::LinkAction::Ignore:
        break;
    }
}

void LauncherView::UpdateAutoButtonReleaseEvent()
{
    m_controller.StartAutomaticUpdate();
}

void LauncherView::UpdateLoginButtonReleaseEvent()
{
    openLoginDialog();
}

void LauncherView::UpdateQueryButtonReleaseEvent()
{
    // Ignored while the sync model updates automatically; the same holds for the download and
    // install buttons below.
    if (!m_model.syncModel()->autoUpdate())
        m_controller.CheckForUpdates();
}

void LauncherView::UpdateDownloadButtonReleaseEvent()
{
    if (!m_model.syncModel()->autoUpdate())
        m_controller.StartUpdateDownload();
}

void LauncherView::UpdateInstallButtonReleaseEvent()
{
    if (!m_model.syncModel()->autoUpdate())
        m_controller.InstallUpdate(QStringLiteral("update"));
}

void LauncherView::UpdateVerfiyButtonReleaseEvent()
{
    // The bars are enabled and the run started after the controller has begun, so the estimator
    // times the verification from here.
    m_controller.VerifyInstall();
    ui->updateMinorProgressBar->setEnabled(true);
    ui->updateMajorProgressBar->setEnabled(true);
    startUpdateRun(UpdateRun::Verification);
}

void LauncherView::UpdateCancelButtonReleaseEvent()
{
    // Both are cancelled, whichever one is running, and the button is disabled at once instead of
    // waiting for the controller.
    m_controller.CancelUpdateDownload();
    m_controller.CancelVerification();
    ui->updateCancelButton->setEnabled(false);
}

void LauncherView::LocalUpdateFoundEvent() {}

void LauncherView::ActivateUpdateAutoButtonEvent(bool bActivate, const QString& rqstrLabel)
{
    activateButton(ui->updateAutoButton, bActivate, rqstrLabel);
}

void LauncherView::ActivateUpdateVerifyButtonEvent(bool bActivate, const QString& rqstrLabel)
{
    activateButton(ui->updateVerifyButton, bActivate, rqstrLabel);
}

void LauncherView::ActivateUpdateCancelButtonEvent(bool bActivate, const QString& rqstrLabel)
{
    activateButton(ui->updateCancelButton, bActivate, rqstrLabel);
    // a download that stops short ends here; the bars keep their values
    if (!bActivate && m_updateRun == UpdateRun::Download)
        endUpdateRun();
}

void LauncherView::RemoteUpdateQueryFinishEvent()
{
    const SyncModel* pSync = m_model.syncModel();
    const QString qstrLocation = pSync->updateLocation();
    const quint32 uiTarget = pSync->targetBuild();
    // Nothing is offered without both a location and a target. A web location also gets a log
    // message; a .vlbz2 file or a folder only enables the button; any other location does neither.
    if (!qstrLocation.isEmpty() && uiTarget != 0)
    {
        if (updatesteps::isWebLocation(qstrLocation))
        {
            UpdateMessageEvent(
                launcherText("Update to build ") + QString::number(uiTarget) +
                launcherText(" found. Click the \"Update\" button to download and install update."));
            ui->updateAutoButton->setEnabled(true);
        }
        else if (qstrLocation.endsWith(QLatin1String(".vlbz2")) ||
                 updatesteps::isFolderLocation(qstrLocation))
        {
            ui->updateAutoButton->setEnabled(true);
        }
    }
    else if (m_model.loginStatus() == LauncherModel::LoginSucceeded)
    {
        // When logged in with a target but no location, the log is replaced; when there is no
        // target at all, nothing changes.
        if (qstrLocation.isEmpty() && uiTarget != 0)
            replaceUpdateLog(launcherText("No remote updates found. Simulation is up to date."));
    }
}

void LauncherView::RemoteUpdateQueryErrorEvent(QNetworkReply::NetworkError /*eCode*/)
{
    // The error code is not used: every network error shows this one text, which replaces the
    // whole log.
    replaceUpdateLog(launcherText("An error occurred while attempting to connect to update server."));
}

void LauncherView::UpdateMessageEvent(const QString& qstrEvent)
{
    // "clear" is a command, not a line: it empties the log and the waiting lines, so a line
    // reading exactly "clear" can never be logged.
    if (qstrEvent == QLatin1String("clear"))
    {
        // the lines still waiting would have been wiped with the rest
        m_pendingLogLines.clear();
        m_updateLogFlush->stop();
        ui->UpdatesStatusTextBox->clear();
        return;
    }
    m_pendingLogLines.append(qstrEvent);
    if (!m_updateLogFlush->isActive())
        m_updateLogFlush->start();
}

void LauncherView::flushUpdateLog()
{
    // Stopped here as well, since replaceUpdateLog calls this directly while the timer may still
    // be pending.
    m_updateLogFlush->stop();
    QPlainTextEdit* pLog = ui->UpdatesStatusTextBox;
    // An empty line appended to an empty log leaves it empty, as it did when
    // each line was appended on its own.
    int iFirst = 0;
    // Leading empty lines are dropped only while the log is empty: pending "", "", "a", "", "b" on
    // an empty log add three blocks, "a", "" and "b".
    if (pLog->document()->isEmpty())
        while (iFirst < m_pendingLogLines.size() && m_pendingLogLines.at(iFirst).isEmpty())
            ++iFirst;
    // One append for the lot. The paragraph separator starts a block exactly as
    // a further append does, also after a line that ends in a carriage return,
    // where a "\n" would have merged into one "\r\n" break.
    if (iFirst < m_pendingLogLines.size())
        pLog->appendPlainText(m_pendingLogLines.mid(iFirst).join(QChar::ParagraphSeparator));
    // Cleared even when nothing was appended, so lines are never appended twice.
    m_pendingLogLines.clear();
}

void LauncherView::replaceUpdateLog(const QString& qstrText)
{
    // the lines sent before show first, as they did before the text replaced them
    flushUpdateLog();
    // Without the flush, lines still waiting would be appended after this text at the next tick,
    // below the message that should replace them.
    ui->UpdatesStatusTextBox->setPlainText(qstrText);
}

void LauncherView::VerificationFinishedEvent()
{
    // Also ends the run, so the estimator's texts stop with the verification.
    resetProgressBars();
    ui->updateVerifyButton->setText(launcherText("Verify"));
    ui->updateVerifyButton->setEnabled(true);
}

void LauncherView::RemoteUpdateDownloadStartedEvent()
{
    ui->updateMinorProgressBar->setEnabled(true);
    ui->updateMajorProgressBar->setEnabled(true);
    startUpdateRun(UpdateRun::Download);
}

void LauncherView::RemoteUpdateDownloadCompletedEvent()
{
    resetProgressBars();
    UpdateMessageEvent(
        launcherText("Download complete. Press Install or Update Automatically to complete update process."));

    const SyncModel* pSync = m_model.syncModel();
    const QString qstrBuild = QString::number(pSync->targetBuild());
    // a repair fetches files of the installed build again
    const bool bRepair = pSync->targetBuild() == m_model.buildNumber();
    notifyIfAway(bRepair ? launcherText("Repair of build %1 downloaded").arg(qstrBuild)
                         : launcherText("Update to build %1 downloaded").arg(qstrBuild),
                 pSync->autoUpdate() ? launcherText("The installer starts now.")
                                     : launcherText("Press Update on the Update tab to install it."),
                 QStringLiteral("transfer.complete"));
}

void LauncherView::VerificationEndedEvent(LauncherController::VerificationEnd eEnd)
{
    const QString qstrBuild = QString::number(m_model.buildNumber());
    // The failed files come from the sync model, so the count is read only when the end is
    // reported as Checked.
    const int iFailedFiles = static_cast<int>(m_model.syncModel()->failedFiles().size());
    // Any end but Checked, such as a cancel or a failure, counts as unfinished.
    if (eEnd != LauncherController::VerificationEnd::Checked)
        notifyIfAway(launcherText("Verification did not finish"),
                     launcherText("The Update tab's log tells why."));
    else if (iFailedFiles == 0)
        notifyIfAway(launcherText("Verification passed"),
                     launcherText("All files of build %1 passed verification.").arg(qstrBuild));
    else
        notifyIfAway(launcherText("Verification failed"),
                     iFailedFiles == 1
                         ? launcherText("1 file of build %1 failed verification.").arg(qstrBuild)
                         : launcherText("%1 files of build %2 failed verification.")
                               .arg(QString::number(iFailedFiles), qstrBuild));
}

void LauncherView::ModPackagesArrivedEvent(int iPackages)
{
    notifyIfAway(iPackages == 1 ? launcherText("1 mod package downloaded")
                                : launcherText("%1 mod packages downloaded").arg(iPackages),
                 launcherText("Call Mod Manager to install them."), QStringLiteral("transfer.complete"));
}

void LauncherView::notifyIfAway(const QString& qstrSummary, const QString& qstrBody,
                                const QString& qstrCategory)
{
    // No window of the launcher has the focus, a dialog of its own included,
    // or this one is minimised: the user is elsewhere.
    if (isMinimized() || !QApplication::activeWindow())
        m_notifier->notify(qstrSummary, qstrBody, qstrCategory);
}

void LauncherView::resetProgressBars()
{
    // Ends the run first, so the next refresh shows no rate or time on the bars now being reset.
    endUpdateRun();
    ui->updateMinorProgressBar->setEnabled(false);
    ui->updateMinorProgressBar->reset();
    ui->updateMajorProgressBar->setEnabled(false);
    ui->updateMajorProgressBar->reset();
}

void LauncherView::startUpdateRun(UpdateRun run)
{
    // Both formats are set back at the start and the end, so a previous run's texts never show
    // before the first refresh.
    m_updateRun = run;
    m_updateProgress->start();
    ui->updateMinorProgressBar->setFormat(kPlainFormat);
    ui->updateMajorProgressBar->setFormat(kPlainFormat);
}

void LauncherView::endUpdateRun()
{
    m_updateRun = UpdateRun::None;
    m_updateProgress->stop();
    ui->updateMinorProgressBar->setFormat(kPlainFormat);
    ui->updateMajorProgressBar->setFormat(kPlainFormat);
}

void LauncherView::showUpdateRunTexts()
{
    // Refreshes may still arrive after a run ended; they change nothing then.
    if (m_updateRun == UpdateRun::None)
        return;
    ProgressEstimator& rEstimate = m_updateProgress->estimate();
    // The verification's list has come by the time its first file moves; its
    // count arrives with the first file checked, which may take a while.
    if (m_updateRun == UpdateRun::Verification && rEstimate.fileCount() == 0 && rEstimate.doneBytes() > 0)
        rEstimate.setFileCount(m_model.syncModel()->verifyList().size());

    const QString qstrRate = m_updateProgress->rateText();
    const QString qstrTimeLeft = m_updateProgress->timeLeftText();
    QStringList minor{kPlainFormat};
    QStringList major;
    // std::min keeps the text in range: after the last of 10 files the index is 10, and the text
    // stays "file 10 of 10".
    if (rEstimate.fileCount() > 0)
        major << launcherText("file %1 of %2")
                     .arg(progresstext::count(std::min(rEstimate.fileIndex() + 1, rEstimate.fileCount())),
                          progresstext::count(rEstimate.fileCount()));
    // A download puts its rate on the file's bar and its size on the run's bar; a verification
    // puts the rate on the run's bar.
    if (m_updateRun == UpdateRun::Download)
    {
        // the file's bar carries the rate, the run's bar how much and how long
        minor << qstrRate;
        major << m_updateProgress->sizeText();
    }
    else
    {
        major << qstrRate;
    }
    major << qstrTimeLeft;
    // Estimates not yet known come back empty and are dropped, so no separator stands alone. The
    // file bar always keeps "%p%", and an empty run bar falls back to it.
    minor.removeAll(QString());
    major.removeAll(QString());
    ui->updateMinorProgressBar->setFormat(minor.join(separator()));
    ui->updateMajorProgressBar->setFormat(major.isEmpty() ? QString(kPlainFormat) : major.join(separator()));
}

void LauncherView::UpdateBuildVersion()
{
    ui->BuildVersionLabel->setText(QCoreApplication::translate("LauncherClass", "Current Build: ") +
                                   QString::number(m_model.buildNumber()));
}

void LauncherView::UpdateMinorProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits)
{
    // The bar moves in every case; the estimator is fed only during a run, and never by 0 of 0.
    showProgress(ui->updateMinorProgressBar, qintCurrentUnits, qintTotalUnits);
    // 0 of 0 marks a verification's start and a cancel, not a file
    if (m_updateRun != UpdateRun::None && (qintCurrentUnits > 0 || qintTotalUnits > 0))
        m_updateProgress->fileProgress(qintCurrentUnits, qintTotalUnits);
}

void LauncherView::UpdateMajorProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits)
{
    showProgress(ui->updateMajorProgressBar, qintCurrentUnits, qintTotalUnits);
    if (m_updateRun == UpdateRun::None || qintTotalUnits <= 0)
        return;
    // A download names the file it starts, a verification the file it has
    // just checked.
    const int iIndex = static_cast<int>(qintCurrentUnits) + (m_updateRun == UpdateRun::Verification ? 1 : 0);
    m_updateProgress->fileStarted(iIndex, static_cast<int>(qintTotalUnits));
}

void LauncherView::DownloadModProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits)
{
    // the end of a download reports 0 of 0: the title keeps the last value,
    // without a rate
    if (qintTotalUnits <= 0)
    {
        // The estimator stops only once, and the title is redrawn without its rate.
        if (m_modProgress->isRunning())
        {
            m_modProgress->stop();
            showModDownload();
        }
        return;
    }
    m_modProgress->fileProgress(qintCurrentUnits, qintTotalUnits);
    // The title changes only when the whole percent changes: 1,234 of 10,000 gives 12, and further
    // reports at 12% redraw nothing.
    const int iPercent = static_cast<int>(qintCurrentUnits * 100 / qintTotalUnits);
    if (iPercent == m_iModPercent)
        return;
    m_iModPercent = iPercent;
    showModDownload();
}

void LauncherView::DownloadModQueueSizeEvent(long lSize)
{
    m_lModQueueSize = lSize;
    // The cancel button shows while anything is queued. An empty queue clears the file name, so
    // the title falls back to the plain window name.
    ui->CancelModDownloadButton->setVisible(lSize > 0);
    if (lSize <= 0)
    {
        m_qstrModFile.clear();
        m_modProgress->stop();
    }
    showModDownload();
}

void LauncherView::DownloadModCurrentFileEvent(QString qstrFileName)
{
    m_qstrModFile = qstrFileName;
    // Each new file starts at 0% with a fresh estimate.
    m_iModPercent = 0;
    m_modProgress->start(1);
    showModDownload();
}

void LauncherView::showModDownload()
{
    QString qstrTitle = launcherText("Velorin Launcher");
    if (!m_qstrModFile.isEmpty())
    {
        qstrTitle +=
            launcherText(" - downloading %1: %2%").arg(m_qstrModFile, QString::number(m_iModPercent));
        if (m_modProgress->isRunning())
        {
            for (const QString& rqstrPart : {m_modProgress->rateText(), m_modProgress->timeLeftText()})
                if (!rqstrPart.isEmpty())
                    qstrTitle += separator() + rqstrPart;
        }
        // A queue size of 3 adds ", 2 more queued"; a size of 1 adds nothing.
        if (m_lModQueueSize > 1)
            qstrTitle += launcherText(", %1 more queued").arg(m_lModQueueSize - 1);
    }
    setWindowTitle(qstrTitle);
}

void LauncherView::TestingCLI_ChangedEvent()
{
    // The four handlers differ only in their edit, setting and save button.
    storeCommandLine(ui->TestingCommandLinePlainTextEdit, &LauncherSettings::setSinglePlayerCli,
                     &LauncherSettings::singlePlayerCli, ui->SavingTestingCLI_Button);
}

void LauncherView::MultiplayerCLI_ChangedEvent()
{
    storeCommandLine(ui->MultiplayerCommandLinePlainTextEdit, &LauncherSettings::setMultiplayerCli,
                     &LauncherSettings::multiplayerCli, ui->SavingMultiplayerCLI_Button);
}

void LauncherView::ModModeCLI_ChangedEvent()
{
    storeCommandLine(ui->ModModeCommandLinePlainTextEdit, &LauncherSettings::setDeveloperCli,
                     &LauncherSettings::developerCli, ui->SavingModModeCLI_Button);
}

void LauncherView::DedicatedCLI_ChangedEvent()
{
    storeCommandLine(ui->DedicatedCommandLinePlainTextEdit, &LauncherSettings::setDedicatedCli,
                     &LauncherSettings::dedicatedCli, ui->SavingDedicatedCLI_Button);
}

void LauncherView::storeCommandLine(const QPlainTextEdit* pEdit,
                                    void (LauncherSettings::*pSetText)(const QString&),
                                    QString (LauncherSettings::*pText)() const, QPushButton* pSaveButton)
{
    // Each change goes into the settings object at once, and save writes it later. The button is
    // enabled for a non-empty text but never disabled here, so clearing a text after an edit keeps
    // it enabled.
    LauncherSettings* pSettings = m_model.settings();
    (pSettings->*pSetText)(pEdit->toPlainText());
    // emptying the text alone does not ask for a save
    if (!(pSettings->*pText)().isEmpty())
        pSaveButton->setEnabled(true);
}

void LauncherView::TestingCLI_SaveButtonRelease()
{
    saveCommandLines(ui->SavingTestingCLI_Button);
}

void LauncherView::MultiplayerCLI_SaveButtonRelease()
{
    saveCommandLines(ui->SavingMultiplayerCLI_Button);
}

void LauncherView::ModModeCLI_SaveButtonRelease()
{
    saveCommandLines(ui->SavingModModeCLI_Button);
}

void LauncherView::DedicatedCLI_SaveButtonRelease()
{
    saveCommandLines(ui->SavingDedicatedCLI_Button);
}

void LauncherView::saveCommandLines(QPushButton* pSaveButton)
{
    // all seven settings are written; the other buttons keep their state
    if (m_model.settings()->save())
        pSaveButton->setEnabled(false);
}

void LauncherView::AutoCloseReleaseEvent()
{
    LauncherSettings* pSettings = m_model.settings();
    const bool bChecked = ui->CloseAfterLaunchCheckBox->isChecked();
    // An unchanged state writes nothing.
    if (bChecked == pSettings->autoClose())
        return;
    pSettings->setAutoClose(bChecked);
    pSettings->save();
}

void LauncherView::OpenDataPathReleaseEvent()
{
    const QString qstrDataPath = m_model.dataPath();
    // Without a data path, nothing is opened.
    if (qstrDataPath.isEmpty())
        return;
    // a file URL built by Qt: a path holding "#" or "%" still names the folder
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(qstrDataPath).absoluteFilePath()));
}

void LauncherView::ChangeDataPathRelease()
{
    const QString qstrFolder =
        QFileDialog::getExistingDirectory(this, launcherText("Open Directory"), m_model.dataPath(),
                                          QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string and changes nothing. DontResolveSymlinks keeps a
    // chosen link's own path.
    if (qstrFolder.isEmpty())
        return;
    // also when the folder is the same: the file is rewritten and the view refreshed
    m_model.setDataPath(qstrFolder);
    // The text box follows through ModelDataPathChanged, not here.
    m_controller.WriteDataPathFile();
}

void LauncherView::ModelDataPathChanged()
{
    ui->DataPathPlainTextEdit->setPlainText(m_model.dataPath());
}

void LauncherView::UninstallCoreButtonReleased()
{
    uninstall(UninstallPlan::core(LauncherModel::installRoot(), m_model.dataPath()),
              launcherText("Uninstall Core"));
}

void LauncherView::UninstallCoreDataButtonReleased()
{
    // Core and data also take in the working directory, and the home path as a further limit for
    // the plan.
    uninstall(UninstallPlan::coreAndData(LauncherModel::installRoot(), LauncherModel::workingDirectory(),
                                         m_model.dataPath(), QDir::homePath()),
              launcherText("Uninstall Core + Data"));
}

void LauncherView::ResetUIReleaseEvent()
{
    // Only records the choice in the model for the next start; nothing changes now.
    m_model.setResetUiOnNextStart(ui->RevertUICheckBox->isChecked());
}

void LauncherView::Use32BitOn64BitCheckBoxCheckBoxReleaseEvent()
{
    LauncherSettings* pSettings = m_model.settings();
    pSettings->setDisable64Bit(ui->Use32BitOn64BitCheckBox->isChecked());
    pSettings->save();
}

void LauncherView::DedicatedServerHeadlessReleaseEvent()
{
    LauncherSettings* pSettings = m_model.settings();
    // "WIN32" rather than nothing, so the server is told which interface to use
    pSettings->setDedicatedUi(ui->DedicatedUICheckBox->isChecked() ? QStringLiteral("CONSOLE")
                                                                   : QStringLiteral("WIN32"));
    pSettings->save();
}

void LauncherView::DownloadLimitChangedEvent(double dMegabytesPerSecond)
{
    // in tenths of a MB, as the box shows it: 0.3 is 300,000 bytes, not 299,999
    const qint64 iBytesPerSecond = qRound64(dMegabytesPerSecond * 10) * (kBytesPerMegabyte / 10);
    LauncherSettings* pSettings = m_model.settings();
    pSettings->setDownloadLimit(iBytesPerSecond);
    pSettings->save();
    m_controller.SetDownloadLimit(iBytesPerSecond);
}

void LauncherView::launch(LaunchCommand::Kind kind)
{
    const QString qstrInstallRoot = LauncherModel::installRoot();
    // Without an install root there is nothing to start, and no message is shown.
    if (qstrInstallRoot.isEmpty())
        return;
    const LaunchCommand command(kind, qstrInstallRoot, LaunchInputs::fromModel(m_model));
    // start returns 0 on success; the launcher quits only when the command allows it and the
    // auto-close setting is on.
    if (command.start() == 0)
    {
        if (command.closesLauncherOnRequest() && m_model.settings()->autoClose())
            QCoreApplication::exit(0);
        return;
    }
    // Modal: the window waits until the user dismisses the failure.
    QMessageBox box;
    box.setText(command.failureText());
    box.setInformativeText(command.failureInformativeText());
    box.exec();
}

// Nothing is deleted: the folders go to the trash, and only after the user
// confirmed the exact list.
void LauncherView::uninstall(const UninstallPlan& rPlan, const QString& qstrTitle)
{
    // A plan that refuses moves nothing, and the user is told why.
    if (!rPlan.refusal().isEmpty())
    {
        QMessageBox::warning(
            this, qstrTitle,
            rPlan.refusal() + QStringLiteral("\n\n") +
                launcherText("Nothing was moved or deleted. Choose another data folder first, or remove "
                             "it yourself."));
        return;
    }
    const QStringList folders = rPlan.folders();
    if (folders.isEmpty())
    {
        QMessageBox::information(this, qstrTitle,
                                 launcherText("There is nothing to uninstall: none of the folders exists."));
        return;
    }

    QString qstrQuestion = launcherText("These folders and everything in them will be moved to the trash:") +
                           QStringLiteral("\n\n") + folderList(folders);
    // A non-empty folderHoldingData means the data folder lies inside one of the listed folders,
    // and the question names both.
    if (!rPlan.folderHoldingData().isEmpty())
        qstrQuestion +=
            QStringLiteral("\n\n") + launcherText("Your data folder %1 lies inside %2 and goes with it.")
                                         .arg(QDir::toNativeSeparators(m_model.dataPath()),
                                              QDir::toNativeSeparators(rPlan.folderHoldingData()));
    qstrQuestion += QStringLiteral("\n\n") + launcherText("They can be restored from the trash. Continue?");
    // No is the default button, so pressing Enter cancels.
    if (QMessageBox::question(this, qstrTitle, qstrQuestion, QMessageBox::Yes | QMessageBox::No,
                              QMessageBox::No) != QMessageBox::Yes)
        return;

    QString qstrFailed;
    // moveToTrash returns the folders it moved, and names in qstrFailed the one it could not move.
    const QStringList moved = rPlan.moveToTrash(&qstrFailed);
    if (qstrFailed.isEmpty())
    {
        QMessageBox::information(this, qstrTitle,
                                 launcherText("Moved to the trash:") + QStringLiteral("\n\n") +
                                     folderList(moved));
        return;
    }
    QString qstrReport =
        launcherText("%1 could not be moved to the trash: no trash is available for it, or it is in use. "
                     "Nothing was deleted.")
            .arg(QDir::toNativeSeparators(qstrFailed));
    qstrReport += QStringLiteral("\n\n");
    // The report lists what had already gone to the trash, so the user knows where to restore
    // from.
    qstrReport += moved.isEmpty() ? launcherText("No folder was moved.")
                                  : launcherText("Already moved to the trash:") + QStringLiteral("\n\n") +
                                        folderList(moved);
    QMessageBox::warning(this, qstrTitle, qstrReport);
}
