#pragma once

#include "controller/LauncherController.h"
#include "installtree/LaunchCommand.h"
#include "ui/NewsLinks.h"

#include <QMainWindow>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

namespace Ui
{
class LauncherClass;
}
class LauncherController;
class LauncherModel;
class DesktopNotifier;
class LauncherSettings;
class LiveProgress;
class MessageBoxPrompts;
class NewsPage;
struct RememberedAccount;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWebView;
class UninstallPlan;

// The launcher's fixed-size, skinned main window. It is handed the model and
// the controller it shows, both outliving it, and reacts to the controller's
// signals only; button presses call controller operations.
class LauncherView : public QMainWindow
{
    Q_OBJECT

public:
    LauncherView(LauncherModel& rModel, LauncherController& rController, QWidget* parent = nullptr,
                 Qt::WindowFlags flags = {});
    ~LauncherView() override;

    // Posts the account's credentials to the web service's news page and
    // shows the answer in the news strip; does nothing before a login.
    void LoadNewsPage();

public slots:
    void TabChangedEvent(int iIndex);
    void TestingAndConfigurationButtonReleaseEvent();
    void MultiplayerButtonReleaseEvent();
    void DevelopButtonReleaseEvent();
    void LoginButtonReleased();
    void ModifyButtonReleaseEvent();
    void ServeButtonReleaseEvent();
    void ConfigButtonReleaseEvent();
    void TwitterButtonReleaseEvent();
    void FaceBookButtonReleaseEvent();
    void YouTubeButtonReleaseEvent();
    void VelorinWebButtonReleaseEvent();
    void FinishLoginEvent();
    void ErrorLoginEvent(std::string const& rstrErrorMsg);
    void UpdateSingleplayerStatus();
    void WebViewContentLoadFinishedEvent(bool bOkay);
    void NewsNavigationHandedOverEvent(const QUrl& qUrl, newslinks::LinkAction eAction);
    void UpdateAutoButtonReleaseEvent();
    void UpdateLoginButtonReleaseEvent();
    void UpdateQueryButtonReleaseEvent();
    void UpdateDownloadButtonReleaseEvent();
    void UpdateInstallButtonReleaseEvent();
    void UpdateVerfiyButtonReleaseEvent();
    void UpdateCancelButtonReleaseEvent();
    void LocalUpdateFoundEvent();
    void ActivateUpdateAutoButtonEvent(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateVerifyButtonEvent(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateCancelButtonEvent(bool bActivate, const QString& rqstrLabel = QString());
    void RemoteUpdateQueryFinishEvent();
    void RemoteUpdateQueryErrorEvent(QNetworkReply::NetworkError eCode);
    void UpdateMessageEvent(const QString& qstrEvent);
    void VerificationFinishedEvent();
    void VerificationEndedEvent(LauncherController::VerificationEnd eEnd);
    void ModPackagesArrivedEvent(int iPackages);
    void RemoteUpdateDownloadStartedEvent();
    void RemoteUpdateDownloadCompletedEvent();
    void UpdateBuildVersion();
    void UpdateMinorProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void UpdateMajorProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void DownloadModProgressEvent(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void DownloadModQueueSizeEvent(long lSize);
    void DownloadModCurrentFileEvent(QString qstrFileName);
    void TestingCLI_ChangedEvent();
    void MultiplayerCLI_ChangedEvent();
    void ModModeCLI_ChangedEvent();
    void DedicatedCLI_ChangedEvent();
    void TestingCLI_SaveButtonRelease();
    void MultiplayerCLI_SaveButtonRelease();
    void ModModeCLI_SaveButtonRelease();
    void DedicatedCLI_SaveButtonRelease();
    void AutoCloseReleaseEvent();
    void OpenDataPathReleaseEvent();
    void ChangeDataPathRelease();
    void ModelDataPathChanged();
    void UninstallCoreButtonReleased();
    void UninstallCoreDataButtonReleased();
    void ResetUIReleaseEvent();
    void Use32BitOn64BitCheckBoxCheckBoxReleaseEvent();
    void DedicatedServerHeadlessReleaseEvent();
    void DownloadLimitChangedEvent(double dMegabytesPerSecond);

private:
    // The account web site's account-manager page, opened with the session
    // cookie, in the Profile tab.
    void loadProfilePage();
    // What a web view's page does not follow itself, done for `pView`.
    void handOver(QWebView* pView, const QUrl& qUrl, newslinks::LinkAction eAction);
    // The window title names the mod package under way and its progress.
    void showModDownload();
    // Runs the login dialog modally; it ends with the login attempt.
    void openLoginDialog();
    // Reads the remembered account and hands it to `answer` once, while
    // `pContext` lives.
    void onNextRememberedAccount(QObject* pContext,
                                 std::function<void(const RememberedAccount&, bool)> answer);
    // Where no secret store keeps the password, the user hears it once.
    void tellPasswordNotKept(const QString& rqstrMessage);
    // A failed start is shown; a successful one may end the launcher.
    void launch(LaunchCommand::Kind kind);
    void resetProgressBars();
    // The update log's lines wait in m_pendingLogLines and are appended
    // together, at most once a frame; the window's own texts for the log go
    // in after the lines sent before them.
    void flushUpdateLog();
    void replaceUpdateLog(const QString& qstrText);
    // An update's download or an install's verification: the bars' texts
    // carry its rate and time left until it ends.
    enum class UpdateRun
    {
        None,
        Download,
        Verification
    };
    void startUpdateRun(UpdateRun run);
    void endUpdateRun();
    void showUpdateRunTexts();
    void uninstall(const UninstallPlan& rPlan, const QString& qstrTitle);
    // Through the desktop's notifications, when the user is not at the
    // launcher's window.
    void notifyIfAway(const QString& qstrSummary, const QString& qstrBody,
                      const QString& qstrCategory = QString());
    // One of the four command-line texts changed: it goes into the settings,
    // and a stored text that is not empty can be saved.
    void storeCommandLine(const QPlainTextEdit* pEdit, void (LauncherSettings::*pSetText)(const QString&),
                          QString (LauncherSettings::*pText)() const, QPushButton* pSaveButton);
    // Writes all seven settings; only the pressed button is disabled.
    void saveCommandLines(QPushButton* pSaveButton);

    std::unique_ptr<Ui::LauncherClass> ui;
    LauncherModel& m_model;
    LauncherController& m_controller;
    QString m_qstrModFile;
    long m_lModQueueSize = 0;
    int m_iModPercent = 0;
    UpdateRun m_updateRun = UpdateRun::None;
    LiveProgress* m_updateProgress = nullptr;
    LiveProgress* m_modProgress = nullptr;
    // the news strip's page and the Profile tab's, owned by their views
    NewsPage* m_newsPage = nullptr;
    NewsPage* m_profilePage = nullptr;
    QStringList m_pendingLogLines;
    QTimer* m_updateLogFlush = nullptr;
    std::unique_ptr<MessageBoxPrompts> m_prompts;
    DesktopNotifier* m_notifier = nullptr;
};
