/*
 * Keeps the launcher's shared state and owns its settings and sync objects, which the destructor
 * deletes. The constructor takes the service end points from the platform. setDataPath derives the
 * updates and user-data folders from one data folder, points the settings file into the user-data
 * folder and signals each call. Folder names from the platform are decoded with the local
 * file-name encoding.
 */
#include "model/LauncherModel.h"

#include "model/LauncherSettings.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"
#include "platform/Environment.h"

#include <QDir>
#include <QFile>

namespace
{
const char* const kSettingsFileName = "Launcher.config";
}

LauncherModel::LauncherModel(QObject* parent)
    : QObject(parent), m_settings(new LauncherSettings), m_syncModel(new SyncModel),
      m_webServiceUrl(QString::fromStdString(platform::webServiceUrl()))
{
    m_webServicePort = platform::portOfUrl(platform::webServiceUrl());
    m_updateServicePort = platform::portOfUrl(platform::updateServiceUrl());
    // an address that cannot be read keeps the service's usual port
    if (m_webServicePort == 0)
        m_webServicePort = 443;
    if (m_updateServicePort == 0)
        m_updateServicePort = 443;
    m_settings->setFilePath(m_userDataPath + kSettingsFileName);
}

LauncherModel::~LauncherModel()
{
    delete m_settings;
    delete m_syncModel;
}

void LauncherModel::setLoginStatus(int status, const QString& message)
{
    m_loginStatus = status;
    m_loginStatusMessage = message;
}

void LauncherModel::setDataPath(const QString& path)
{
    m_dataPath = path;
    // an empty path once made "/Updates/" and "/UserData/" of it
    m_updatesPath = path.isEmpty() ? QString() : path + QStringLiteral("/Updates/");
    m_userDataPath = path.isEmpty() ? QString() : path + QStringLiteral("/UserData/");
    m_settings->setFilePath(path.isEmpty() ? QString() : m_userDataPath + kSettingsFileName);
    emit DataPathChangedSignal();
}

QString LauncherModel::dataPathFromLine(const QString& line, const QString& installRoot)
{
    QString path = line;
    // Trailing CR and LF are chopped one at a time, so "D:/Data\r\n" becomes "D:/Data" before the
    // checks.
    while (path.endsWith(QLatin1Char('\n')) || path.endsWith(QLatin1Char('\r')))
        path.chop(1);
    // the marker of a data folder that is the install root
    if (path == QLatin1String(".\\") || path == QLatin1String("./"))
        path = installRoot;
    // With an empty installRoot a "./" line also ends here as empty. cleanPath folds "//" and
    // "/./" to "/", so those count as the root too.
    if (path.isEmpty() || QDir::isRelativePath(path) || QDir::cleanPath(path) == QLatin1String("/"))
        return QString();
    return path;
}

void LauncherModel::setVersionText(const QString& text)
{
    // Unlike setBuildNumber, this sends no signal.
    if (text != m_versionText)
        m_versionText = text;
}

void LauncherModel::setBuildNumber(quint32 buildNumber)
{
    if (buildNumber == m_buildNumber)
        return;
    m_buildNumber = buildNumber;
    emit BuildNumberChangedSignal();
}

bool LauncherModel::isWow64() const
{
    return platform::is64BitCapable();
}

bool LauncherModel::isModModeInstalled() const
{
    const QString root = installRoot();
    // An empty root would make the checks look in "/Bin32" and "/Bin64" at the file-system root.
    if (root.isEmpty())
        return false;
    return QFile::exists(root + QStringLiteral("/Bin32/Velorin2 Mod Mode.exe")) &&
           QFile::exists(root + QStringLiteral("/Bin64/Velorin2 Mod Mode.exe"));
}

QString LauncherModel::workingDirectory()
{
    return QFile::decodeName(QByteArray::fromStdString(platform::currentDirectory()));
}

QString LauncherModel::installRoot()
{
    return QFile::decodeName(QByteArray::fromStdString(platform::installRoot()));
}
