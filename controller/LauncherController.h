#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QQueue>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <string>

class ControllerPrompts;
class InstallFlow;
class IntegrityCheckFlow;
class LauncherModel;
class LoginFlow;
class RepairFlow;
class ModQueueFlow;
class RememberedCredentials;
class TransferEngine;
class UpdateCheckFlow;
class UpdateDownloadFlow;
class QFile;
class QNetworkAccessManager;
class QSaveFile;

Q_DECLARE_METATYPE(std::string)

// The engine behind the update tab: update query, package download, installer
// hand-off, integrity check, mod downloads and login. It answers the window
// only through its signals.
class LauncherController : public QObject
{
    Q_OBJECT

public:
    // How an update check ended.
    enum class UpdateCheckEnd
    {
        UpToDate,
        UpdateFound,
        // the service could not be asked, or its answer was not usable;
        // the log says why
        Failed,
    };
    Q_ENUM(UpdateCheckEnd)
    // How an integrity check ended.
    enum class VerificationEnd
    {
        // every listed file was checked; the failed ones are in the model
        Checked,
        // the data could not be fetched or read; the log says why
        NotChecked,
        Canceled,
    };
    Q_ENUM(VerificationEnd)

    explicit LauncherController(LauncherModel& model);
    ~LauncherController() override;

    // Start-up: trusted roots, data path, comparison report, settings, build
    // number, Windows version. Returns false when the data path could be neither read nor
    // created; the caller then shows dataPathCriticalMessage().
    bool Initialize();
    static QString dataPathCriticalMessage();

    void Login(const QString& qstrEmail, const QString& qstrPassword, bool bRemember);
    // A login for this run only: a remembered account stays as it is, neither
    // saved again nor forgotten (the command line logs in this way).
    void LoginOnce(const QString& qstrEmail, const QString& qstrPassword);
    // How long a whole login may take before it fails as a network failure
    // (a minute unless set).
    void SetLoginDeadline(std::chrono::milliseconds deadline);
    void CheckForUpdates();
    void StartUpdateDownload();
    void CancelUpdateDownload();
    void InstallUpdate(const QString& qstrMode);
    // The Update button: an automatic run that downloads a remote update and
    // then installs it, or installs a local one at once. Nothing while a run
    // is under way.
    void StartAutomaticUpdate();
    void VerifyInstall();
    void CancelVerification();
    // After a check that named failed files: asks the update service for the
    // installed build's packages of those files, shows how much would be
    // downloaded again, and on the user's yes fetches them and hands them
    // to the installer in the mode "repair".
    void StartRepair();
    // The repair's download, once its files are laid out like an update's:
    // handed to the installer in the mode "repair".
    void StartRepairDownload();
    // At start: checks the install again after a repair; true when it did.
    bool CheckAfterRepair();
    bool IsVerifying() const;
    // Writes the model's data path into the data-path file, no line end.
    bool WriteDataPathFile();
    // What the update download and the mod downloads together may fetch, in
    // bytes a second; 0 is no limit. Initialize() takes it from the settings;
    // a change applies at once, to the downloads under way too.
    void SetDownloadLimit(qint64 iBytesPerSecond);
    qint64 DownloadLimit() const { return m_downloadLimit; }

    // The update service's form body for the model's account.
    QByteArray BuildCredentialsForm() const;
    static QByteArray BuildCredentialsForm(const QString& qstrEmail, const QString& qstrPassword);
    static bool IsModModeEntry(const QString& qstrLine);
    void DetectWindowsVersion();

    // Created on first use, so that the global controller can be built before
    // the Qt application exists.
    QNetworkAccessManager* accessManager();
    // POSTs the credentials form, followed by `extraForm`, to the update
    // service's base URL + `qstrPath` + the installed build + "/", on the
    // model's update-service port.
    QNetworkReply* PostToUpdateService(const QString& qstrPath, const QByteArray& extraForm = QByteArray());
    // The account a "Remember" login keeps; the window reads it at start-up
    // and for the login dialog.
    RememberedCredentials* rememberedCredentials() const { return m_remembered; }
    // Who answers the engine's questions and hears its failures; without one
    // a question is answered "no" and a failure goes to the log.
    void setPrompts(ControllerPrompts* pPrompts) { m_prompts = pPrompts; }
    // Through the prompts, or the log where there are none.
    void inform(const QString& qstrText, const QString& qstrInformativeText);
    bool askRetry(const QString& qstrText, const QString& qstrInformativeText);
    bool confirm(const QString& qstrText, const QString& qstrInformativeText);

signals:
    void ErrorLoginSignal(const std::string& rstrErrorMsg);
    void FinishLoginSignal();
    // a check begins; it found a complete update on disk; it asks the
    // service; the service named an update (each before the query's finish)
    void StartUpdateCheckSignal();
    void LocalUpdateFoundSignal();
    void RemoteUpdateQueryStartSignal();
    void RemoteUpdateAvalibleSignal();
    // Unused: the update tab has no login control of its own.
    void ActivateUpdateLoginButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateQueryButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateAutoButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateDownloadButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateInstallButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateVerifyButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void ActivateUpdateCancelButtonSignal(bool bActivate, const QString& rqstrLabel = QString());
    void UpdatesMajorProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void UpdatesMinorProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void ModDownloadProgressSignal(qint64 qintCurrentUnits, qint64 qintTotalUnits);
    void DownloadModQueueSizeSignal(long lSize);
    void DownloadModCurrentFileSignal(QString qstrFileName);
    void RemoteUpdateDownloadStartedSignal();
    void RemoteUpdateDownloadCompletedSignal();
    void UpdateMessageEventSignal(const QString& rqstrMessage);
    void VerficationCompletedSignal();
    // The mod queue ran empty and this many packages arrived since it last was.
    void ModPackagesArrivedSignal(int iPackages);
    // A check named failed files, which a repair could fetch again (how many
    // files); 0 when there is nothing to offer any more.
    void RepairOfferedSignal(int iFailedFiles);
    void RemoteUpdateQueryFinishSignal();
    void RemoteUpdateQueryErrorSignal(QNetworkReply::NetworkError eCode);
    // The end of each run of a flow, whatever its outcome, for a caller that
    // waits for it (the command line); the window follows the finer signals
    // above. A download that ends complete goes on into the hand-off when it
    // is an automatic run; the hand-off's end says whether the installer was
    // started (and the launcher is on its way out). A repair's end comes
    // when it stops before its download.
    void UpdateCheckEndedSignal(LauncherController::UpdateCheckEnd eEnd);
    void VerificationEndedSignal(LauncherController::VerificationEnd eEnd);
    void UpdateDownloadEndedSignal(bool bComplete);
    void InstallEndedSignal(bool bInstallerStarted);
    void RepairEndedSignal();
    // Unused: VerficationCompletedSignal ends a check, and the transfer
    // engine reads and ends every download on its own thread.
    void IntegrityCheckFinishSignal();
    void RemoteUpdateDownloadFinishSignal();
    void RemoteUpdateDownloadReadSignal();

public slots:
    // The flows connect their replies and their worker to themselves; these
    // slots stay for callers of the interface and forward to the flow.
    void FinishUpdateCheck();
    void ErrorUpdateCheck(QNetworkReply::NetworkError eCode);
    void FinishVerifyCheck();
    void ErrorVerifyCheck(QNetworkReply::NetworkError eCode);
    void IntegrityCheckPassed(QString rqstrPath);
    void IntegrityCheckFailed(QString rqstrPath);
    void FinishIntegrityCheck();
    // Unused: the transfer engine reads and ends every download, and
    // reports its progress through the flows; these do nothing.
    void FinishDownload() {}
    void DownloadReadData() {}
    // the integrity check's progress, passed on
    void MinorProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal);
    void MajorProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal);
    bool StartModDownload(QUrl rURL);
    // Stops the mod download under way and drops the links waiting after it.
    void CancelModDownloads();
    void DownloadModReadData() {}
    void FinishedModDownload() {}
    // passes its values on as ModDownloadProgressSignal; the mod flow reports
    // its progress itself
    void DownloadModProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal);
    void SSL_ErrorHandler(QNetworkReply* qnr, QList<QSslError> errlist);

private:
    // Before any request: both TLS stacks also trust the deployment's CA file.
    void TrustDeploymentCaFile();
    bool LoadDataPath();
    void LoadComparisonReport();
    bool LoadVersionFile();
    // The engine and the flows that use it, made with their first use.
    TransferEngine& engine();
    UpdateDownloadFlow& downloadFlow();
    ModQueueFlow& modFlow();
    UpdateCheckFlow& updateCheckFlow();
    InstallFlow& installFlow();
    IntegrityCheckFlow& integrityFlow();
    LoginFlow& loginFlow();
    RepairFlow& repairFlow();

    LauncherModel& m_model;
    QNetworkAccessManager* m_accessManager = nullptr;
    std::unique_ptr<TransferEngine> m_engine;
    std::unique_ptr<UpdateDownloadFlow> m_downloadFlow;
    std::unique_ptr<ModQueueFlow> m_modFlow;
    std::unique_ptr<UpdateCheckFlow> m_updateCheckFlow;
    std::unique_ptr<InstallFlow> m_installFlow;
    std::unique_ptr<IntegrityCheckFlow> m_integrityFlow;
    std::unique_ptr<LoginFlow> m_loginFlow;
    std::unique_ptr<RepairFlow> m_repairFlow;
    RememberedCredentials* m_remembered = nullptr;
    ControllerPrompts* m_prompts = nullptr;
    qint64 m_downloadLimit = 0;
};
