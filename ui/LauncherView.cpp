#include "ui/LauncherView.h"

#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "ui_LauncherView.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QWebPage>

// The bitmaps live in a static library: without an explicit reference the
// linker drops their registration. Outside any namespace, as the macro requires.
static void initSkinResources()
{
    Q_INIT_RESOURCE(LauncherView);
}

LauncherView::LauncherView(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), ui(std::make_unique<Ui::LauncherClass>())
{
    initSkinResources();
    // the login signals arrive queued from an account-service thread
    qRegisterMetaType<std::string>("std::string");

    ui->setupUi(this);

    LauncherController* pController = &g_launcherController;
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
    connect(pController, &LauncherController::VerficationCompletedSignal, this,
            &LauncherView::VerificationFinishedEvent);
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

    ui->updateMinorProgressBar->setEnabled(false);
    ui->updateMinorProgressBar->reset();
    ui->updateMajorProgressBar->setEnabled(false);
    ui->updateMajorProgressBar->reset();
    UpdateBuildVersion();
    connect(&g_launcherModel, &LauncherModel::BuildNumberChangedSignal, this,
            &LauncherView::UpdateBuildVersion);

    // Filled before their change notifications are connected, so that loading
    // the settings does not count as an unsaved edit.
    const LauncherSettings* pSettings = g_launcherModel.settings();
    ui->TestingCommandLinePlainTextEdit->setPlainText(pSettings->singlePlayerCli());
    ui->MultiplayerCommandLinePlainTextEdit->setPlainText(pSettings->multiplayerCli());
    ui->ModModeCommandLinePlainTextEdit->setPlainText(pSettings->developerCli());
    ui->DedicatedCommandLinePlainTextEdit->setPlainText(pSettings->dedicatedCli());
    ui->DedicatedUICheckBox->setChecked(pSettings->dedicatedUi() == QLatin1String("CONSOLE"));
    ui->CloseAfterLaunchCheckBox->setChecked(pSettings->autoClose());

    connect(ui->CloseAfterLaunchCheckBox, &QCheckBox::released, this, &LauncherView::AutoCloseReleaseEvent);
    connect(ui->RevertUICheckBox, &QCheckBox::released, this, &LauncherView::ResetUIReleaseEvent);
    connect(ui->Use32BitOn64BitCheckBox, &QCheckBox::released, this,
            &LauncherView::Use32BitOn64BitCheckBoxCheckBoxReleaseEvent);
    connect(ui->DedicatedUICheckBox, &QCheckBox::released, this,
            &LauncherView::DedicatedServerHeadlessReleaseEvent);
    ui->Use32BitOn64BitCheckBox->setChecked(pSettings->disable64Bit());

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
    connect(&g_launcherModel, &LauncherModel::DataPathChangedSignal, this,
            &LauncherView::ModelDataPathChanged);
    connect(ui->UninstallCoreButton, &QPushButton::released, this,
            &LauncherView::UninstallCoreButtonReleased);
    connect(ui->UninstallCoreDataButton, &QPushButton::released, this,
            &LauncherView::UninstallCoreDataButtonReleased);

    ui->DataPathPlainTextEdit->setPlainText(g_launcherModel.dataPath());
    ui->SavingTestingCLI_Button->setEnabled(false);
    ui->SavingMultiplayerCLI_Button->setEnabled(false);
    ui->SavingModModeCLI_Button->setEnabled(false);
    ui->SavingDedicatedCLI_Button->setEnabled(false);

    // A certificate problem on the news page ends that request, as for all
    // other traffic.
    connect(ui->NewsWebView->page()->networkAccessManager(), &QNetworkAccessManager::sslErrors, pController,
            &LauncherController::SSL_ErrorHandler);

    UpdateSingleplayerStatus();
    ui->LoggedInWidget->setEnabled(false);
    ui->MultiPlayerButton->setEnabled(false);

    ui->LogViewerPlainTextEdit->setPlainText(g_launcherModel.verificationReport());
    setWindowTitle(QCoreApplication::translate("LauncherClass", "Velorin Launcher"));
}

LauncherView::~LauncherView() = default;

void LauncherView::TabChangedEvent(int /*iIndex*/) {}

void LauncherView::TestingAndConfigurationButtonReleaseEvent() {}

void LauncherView::MultiplayerButtonReleaseEvent() {}

void LauncherView::DevelopButtonReleaseEvent() {}

void LauncherView::LoginButtonReleased() {}

void LauncherView::ModifyButtonReleaseEvent() {}

void LauncherView::ServeButtonReleaseEvent() {}

void LauncherView::ConfigButtonReleaseEvent() {}

void LauncherView::TwitterButtonReleaseEvent() {}

void LauncherView::FaceBookButtonReleaseEvent() {}

void LauncherView::YouTubeButtonReleaseEvent() {}

void LauncherView::VelorinWebButtonReleaseEvent() {}

void LauncherView::FinishLoginEvent() {}

void LauncherView::ErrorLoginEvent(std::string const& /*rstrErrorMsg*/) {}

void LauncherView::UpdateSingleplayerStatus()
{
    ui->SinglePlayerButton->setEnabled(true);
    ui->DevelopButton->setEnabled(g_launcherModel.isModModeInstalled());
    if (g_launcherModel.loginStatus() == LauncherModel::LoginSucceeded)
        ui->MultiPlayerButton->setEnabled(true);
}

void LauncherView::WebViewContentLoadFinishedEvent(bool /*bOkay*/) {}

void LauncherView::WebViewContentLinkClickedEvent(QUrl /*qUrl*/) {}

void LauncherView::UpdateAutoButtonReleaseEvent() {}

void LauncherView::UpdateLoginButtonReleaseEvent() {}

void LauncherView::UpdateQueryButtonReleaseEvent() {}

void LauncherView::UpdateDownloadButtonReleaseEvent() {}

void LauncherView::UpdateInstallButtonReleaseEvent() {}

void LauncherView::UpdateVerfiyButtonReleaseEvent() {}

void LauncherView::UpdateCancelButtonReleaseEvent() {}

void LauncherView::LocalUpdateFoundEvent() {}

void LauncherView::ActivateUpdateAutoButtonEvent(bool /*bActivate*/, const QString& /*rqstrLabel*/) {}

void LauncherView::ActivateUpdateVerifyButtonEvent(bool /*bActivate*/, const QString& /*rqstrLabel*/) {}

void LauncherView::ActivateUpdateCancelButtonEvent(bool /*bActivate*/, const QString& /*rqstrLabel*/) {}

void LauncherView::RemoteUpdateQueryFinishEvent() {}

void LauncherView::RemoteUpdateQueryErrorEvent(QNetworkReply::NetworkError /*eCode*/) {}

void LauncherView::UpdateMessageEvent(const QString& /*qstrEvent*/) {}

void LauncherView::VerificationFinishedEvent() {}

void LauncherView::RemoteUpdateDownloadStartedEvent() {}

void LauncherView::RemoteUpdateDownloadCompletedEvent() {}

void LauncherView::UpdateBuildVersion()
{
    ui->BuildVersionLabel->setText(QCoreApplication::translate("LauncherClass", "Current Build: ") +
                                   QString::number(g_launcherModel.buildNumber()));
}

void LauncherView::UpdateMinorProgressEvent(qint64 /*qintCurrentUnits*/, qint64 /*qintTotalUnits*/) {}

void LauncherView::UpdateMajorProgressEvent(qint64 /*qintCurrentUnits*/, qint64 /*qintTotalUnits*/) {}

void LauncherView::DownloadModProgressEvent(qint64 /*qintCurrentUnits*/, qint64 /*qintTotalUnits*/) {}

void LauncherView::DownloadModQueueSizeEvent(long /*lSize*/) {}

void LauncherView::DownloadModCurrentFileEvent(QString /*qstrFileName*/) {}

void LauncherView::TestingCLI_ChangedEvent() {}

void LauncherView::MultiplayerCLI_ChangedEvent() {}

void LauncherView::ModModeCLI_ChangedEvent() {}

void LauncherView::DedicatedCLI_ChangedEvent() {}

void LauncherView::TestingCLI_SaveButtonRelease() {}

void LauncherView::MultiplayerCLI_SaveButtonRelease() {}

void LauncherView::ModModeCLI_SaveButtonRelease() {}

void LauncherView::DedicatedCLI_SaveButtonRelease() {}

void LauncherView::AutoCloseReleaseEvent() {}

void LauncherView::OpenDataPathReleaseEvent() {}

void LauncherView::ChangeDataPathRelease() {}

void LauncherView::ModelDataPathChanged()
{
    ui->DataPathPlainTextEdit->setPlainText(g_launcherModel.dataPath());
}

void LauncherView::UninstallCoreButtonReleased() {}

void LauncherView::UninstallCoreDataButtonReleased() {}

void LauncherView::ResetUIReleaseEvent() {}

void LauncherView::Use32BitOn64BitCheckBoxCheckBoxReleaseEvent() {}

void LauncherView::DedicatedServerHeadlessReleaseEvent() {}
