#pragma once

#include <QObject>
#include <QString>

class LauncherSettings;
class SyncModel;

// The launcher's shared data: install and data folders, installed build,
// login identity and result, service end points.
class LauncherModel : public QObject
{
    Q_OBJECT

public:
    // Login status codes.
    enum LoginStatus
    {
        LoginSucceeded = 0,
        LoginInProgress = 4,
        LoginFailed = 6,
        LoginNone = 7,
    };

    explicit LauncherModel(QObject* parent = nullptr);
    ~LauncherModel() override;

    LauncherSettings* settings() const { return m_settings; }
    SyncModel* syncModel() const { return m_syncModel; }

    QString email() const { return m_email; }
    void setEmail(const QString& email) { m_email = email; }
    QString password() const { return m_password; }
    void setPassword(const QString& password) { m_password = password; }
    QString privateId() const { return m_privateId; }
    void setPrivateId(const QString& id) { m_privateId = id; }
    QString publicId() const { return m_publicId; }
    void setPublicId(const QString& id) { m_publicId = id; }

    int loginStatus() const { return m_loginStatus; }
    QString loginStatusMessage() const { return m_loginStatusMessage; }
    void setLoginStatus(int status, const QString& message = QString());

    bool rememberLogin() const { return m_rememberLogin; }
    void setRememberLogin(bool bRemember) { m_rememberLogin = bRemember; }

    QString webServiceUrl() const { return m_webServiceUrl; }
    void setWebServiceUrl(const QString& url) { m_webServiceUrl = url; }
    quint16 webServicePort() const { return m_webServicePort; }
    void setWebServicePort(quint16 port) { m_webServicePort = port; }
    quint16 updateServicePort() const { return m_updateServicePort; }
    void setUpdateServicePort(quint16 port) { m_updateServicePort = port; }

    QString verificationReport() const { return m_verificationReport; }
    void setVerificationReport(const QString& report) { m_verificationReport = report; }

    int windowsVersionIndex() const { return m_windowsVersionIndex; }
    void setWindowsVersionIndex(int index) { m_windowsVersionIndex = index; }

    QString dataPath() const { return m_dataPath; }
    QString updatesPath() const { return m_updatesPath; }
    QString userDataPath() const { return m_userDataPath; }
    // Also derives the updates and user-data folders; emits on every call.
    // An empty path derives no folders: nothing is ever put at the root.
    void setDataPath(const QString& path);
    // The data folder that the first line of the data-path file names, or
    // empty when it names none that can be used: an empty or relative path
    // (the launcher's working directory is no place to resolve it against),
    // or the root. ".\\" (or "./") names the install root.
    static QString dataPathFromLine(const QString& line, const QString& installRoot);

    bool resetUiOnNextStart() const { return m_resetUiOnNextStart; }
    void setResetUiOnNextStart(bool bReset) { m_resetUiOnNextStart = bReset; }

    QString versionText() const { return m_versionText; }
    void setVersionText(const QString& text);
    quint32 buildNumber() const { return m_buildNumber; }
    // Emits only when the number changes.
    void setBuildNumber(quint32 buildNumber);

    // The OS runs 64-bit executables.
    bool isWow64() const;
    // Both "Bin32" and "Bin64" hold the mod-mode executable.
    bool isModModeInstalled() const;

    // The launcher's working directory and its parent, the install root;
    // empty when the working directory cannot be read.
    static QString workingDirectory();
    static QString installRoot();

signals:
    void DataPathChangedSignal();
    void BuildNumberChangedSignal();

private:
    LauncherSettings* m_settings;
    SyncModel* m_syncModel;
    QString m_email;
    QString m_password;
    QString m_privateId;
    QString m_publicId;
    int m_loginStatus = LoginNone;
    QString m_loginStatusMessage;
    bool m_rememberLogin = false;
    QString m_webServiceUrl;
    quint16 m_webServicePort = 443;
    quint16 m_updateServicePort = 443;
    QString m_verificationReport;
    int m_windowsVersionIndex = 0;
    QString m_dataPath;
    QString m_updatesPath;
    QString m_userDataPath;
    bool m_resetUiOnNextStart = false;
    QString m_versionText;
    quint32 m_buildNumber = 0;
};
