#include "controller/LauncherController.h"

#include "controller/ControllerPrompts.h"
#include "controller/InstallFlow.h"
#include "controller/IntegrityCheckFlow.h"
#include "controller/LoginFlow.h"
#include "controller/ModQueueFlow.h"
#include "controller/RememberedCredentials.h"
#include "controller/RepairFlow.h"
#include "controller/TlsTrust.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateCheckFlow.h"
#include "controller/UpdateDownloadFlow.h"
#include "controller/UpdateSteps.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "platform/DeploymentSettings.h"
#include "platform/Environment.h"
#include "platform/Folder.h"

#include <QFile>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QUrl>

#include <cstring>

Q_LOGGING_CATEGORY(lcTrust, "velorin.trust")
Q_LOGGING_CATEGORY(lcPrompts, "velorin.prompts")

namespace
{

const char* const kDataPathFile = "../Core/data.path";
const char* const kVersionFile = "../Core/Version.txt";

QByteArray percentEncoded(const QByteArray& bytes)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes)
    {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || std::strchr("_-.~!*()'", c) != nullptr;
        if (plain && byte != 0)
        {
            encoded += c;
        }
        else
        {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

} // namespace

LauncherController::LauncherController(LauncherModel& model)
    : m_model(model), m_remembered(new RememberedCredentials(this))
{
    // the login signals cross threads
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
}

LauncherController::~LauncherController()
{
    // the flows first, then the engine they listen to
    m_repairFlow.reset();
    m_loginFlow.reset();
    m_integrityFlow.reset();
    m_installFlow.reset();
    m_updateCheckFlow.reset();
    m_modFlow.reset();
    m_downloadFlow.reset();
    m_engine.reset();
    delete m_accessManager;
}

QNetworkReply* LauncherController::PostToUpdateService(const QString& qstrPath, const QByteArray& extraForm)
{
    QUrl url(QString::fromStdString(platform::updateServiceUrl()) + qstrPath +
                 QString::number(m_model.buildNumber()) + QLatin1Char('/'),
             QUrl::TolerantMode);
    url.setPort(m_model.updateServicePort());
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    return accessManager()->post(request, BuildCredentialsForm() + extraForm);
}

QNetworkAccessManager* LauncherController::accessManager()
{
    if (!m_accessManager)
    {
        m_accessManager = new QNetworkAccessManager(this);
        m_accessManager->setCookieJar(new QNetworkCookieJar(this));
        connect(m_accessManager, &QNetworkAccessManager::sslErrors, this,
                &LauncherController::SSL_ErrorHandler);
    }
    return m_accessManager;
}

QString LauncherController::dataPathCriticalMessage()
{
    return QStringLiteral("Critical Error: data.path could be not be read nor created. Most features will be "
                          "disabled");
}

bool LauncherController::Initialize()
{
    TrustDeploymentCaFile();
    // Every access manager of the process, the web views' too, then asks the
    // desktop's proxy settings (https_proxy, http_proxy and no_proxy, read at
    // each request); the login's own transport reads them itself.
    QNetworkProxyFactory::setUseSystemConfiguration(true);
    // the network access manager comes with the first request: building it
    // costs start-up time, and it connects its TLS error report itself
    const bool dataPathLoaded = LoadDataPath();
    if (dataPathLoaded)
        LoadComparisonReport();
    m_model.settings()->load();
    SetDownloadLimit(m_model.settings()->downloadLimit());
    LoadVersionFile();
    DetectWindowsVersion();
    return dataPathLoaded;
}

void LauncherController::TrustDeploymentCaFile()
{
    const QString caFile = QString::fromStdString(platform::extraCaFile());
    if (caFile.isEmpty())
        return;
    QString error;
    if (!TlsTrust::AddCaFile(caFile, error))
        qCWarning(lcTrust).noquote() << "VELORIN_CA_FILE:" << error << "- only the system store is trusted";
}

bool LauncherController::LoadDataPath()
{
    QFile file(QString::fromLatin1(kDataPathFile));
    if (file.open(QIODevice::ReadOnly))
    {
        // A path that names no usable folder is taken as no path at all, as
        // at a first start: an empty one once put the data folders at the
        // root, a relative one below whatever folder the launcher ran in.
        const QString path =
            LauncherModel::dataPathFromLine(QFile::decodeName(file.readLine()), LauncherModel::installRoot());
        if (!path.isEmpty())
        {
            m_model.setDataPath(path);
            return true;
        }
    }
    m_model.setDataPath(LauncherModel::workingDirectory());
    return !m_model.dataPath().isEmpty() && WriteDataPathFile();
}

bool LauncherController::WriteDataPathFile()
{
    // the path as the file system names it, so that every folder the user can
    // pick reads back as the same folder (plain ASCII paths are one byte each)
    const QByteArray bytes = QFile::encodeName(m_model.dataPath());
    std::string why;
    // whole under a new name, never through a link at its own; an installer
    // may leave the file writable in a folder that is not
    return platform::writeFileAt(kDataPathFile,
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                 0644, true, why);
}

void LauncherController::LoadComparisonReport()
{
    if (m_model.dataPath().isEmpty())
        return;
    QFile file(m_model.userDataPath() + QStringLiteral("cmpReport.txt"));
    // a text stream: CR LF line ends arrive as plain line ends in the log view
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    // decoded as a whole: a block boundary may split a UTF-8 sequence
    m_model.setVerificationReport(QString::fromUtf8(file.readAll()));
}

bool LauncherController::LoadVersionFile()
{
    QFile file(QString::fromLatin1(kVersionFile));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    const QString versionText = QString::fromLatin1(words.value(0));
    quint64 build = 0;
    for (const char c : words.value(1))
    {
        if (c < '0' || c > '9')
            break;
        build = build * 10 + static_cast<quint64>(c - '0');
        if (build > 0xFFFFFFFFull)
        {
            build = 0xFFFFFFFFull;
            break;
        }
    }
    m_model.setVersionText(versionText);
    m_model.setBuildNumber(static_cast<quint32>(build));
    return true;
}

void LauncherController::DetectWindowsVersion()
{
    m_model.setWindowsVersionIndex(platform::windowsVersionIndex());
}

QByteArray LauncherController::BuildCredentialsForm() const
{
    return BuildCredentialsForm(m_model.email(), m_model.password());
}

QByteArray LauncherController::BuildCredentialsForm(const QString& qstrEmail, const QString& qstrPassword)
{
    return QByteArrayLiteral("email=") + percentEncoded(qstrEmail.toUtf8()) +
           QByteArrayLiteral("&password=") + percentEncoded(qstrPassword.toUtf8()) +
           QByteArrayLiteral("&type=1&truncate=0");
}

bool LauncherController::IsModModeEntry(const QString& qstrLine)
{
    return updatesteps::isModModeEntry(qstrLine);
}

void LauncherController::SSL_ErrorHandler(QNetworkReply* qnr, QList<QSslError> errlist)
{
    Q_UNUSED(errlist);
    // certificate errors are never ignored: the request ends with an error
    if (qnr)
        qnr->abort();
}

void LauncherController::MinorProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit UpdatesMinorProgressSignal(qintBytesRecieved, qintBytesTotal);
}

void LauncherController::MajorProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit UpdatesMajorProgressSignal(qintBytesRecieved, qintBytesTotal);
}

void LauncherController::inform(const QString& qstrText, const QString& qstrInformativeText)
{
    if (m_prompts)
        m_prompts->inform(qstrText, qstrInformativeText);
    else
        qCWarning(lcPrompts).noquote() << qstrText << "-" << qstrInformativeText;
}

bool LauncherController::confirm(const QString& qstrText, const QString& qstrInformativeText)
{
    if (m_prompts)
        return m_prompts->confirm(qstrText, qstrInformativeText);
    qCWarning(lcPrompts).noquote() << qstrText << "-" << qstrInformativeText << "(not confirmed)";
    return false;
}

bool LauncherController::askRetry(const QString& qstrText, const QString& qstrInformativeText)
{
    if (m_prompts)
        return m_prompts->askRetry(qstrText, qstrInformativeText);
    qCWarning(lcPrompts).noquote() << qstrText << "-" << qstrInformativeText << "(not retried)";
    return false;
}
