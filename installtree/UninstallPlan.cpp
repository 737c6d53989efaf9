#include "installtree/UninstallPlan.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace
{

QString launcherText(const char* pszText)
{
    return QCoreApplication::translate("LauncherClass", pszText);
}

// Links and "." or ".." resolved, so that two names of one folder compare
// equal; empty when the folder does not exist.
QString canonical(const QString& qstrPath)
{
    return qstrPath.isEmpty() ? QString() : QFileInfo(qstrPath).canonicalFilePath();
}

bool isSameOrInside(const QString& qstrPath, const QString& qstrFolder)
{
    if (qstrPath.isEmpty() || qstrFolder.isEmpty())
        return false;
    if (qstrFolder == QLatin1String("/"))
        return true;
    return qstrPath == qstrFolder || qstrPath.startsWith(qstrFolder + QLatin1Char('/'));
}

QStringList coreFolders(const QString& qstrInstallRoot)
{
    QStringList folders;
    if (qstrInstallRoot.isEmpty())
        return folders;
    for (const char* pszName : {"Core", "Bin32", "Bin64"})
    {
        // the folder itself, not what a link points to
        const QString qstrFolder =
            QDir::cleanPath(qstrInstallRoot + QLatin1Char('/') + QLatin1String(pszName));
        if (QFileInfo(qstrFolder).isDir())
            folders << qstrFolder;
    }
    return folders;
}

// Qt finds no trash for a folder on the home drive when the home trash cannot
// be made, and then moves the folder into "files" below the working directory
// while reporting success; so that trash is made here first, or refused.
bool homeTrashReadyFor(const QString& qstrFolder)
{
    if (QStorageInfo(qstrFolder) != QStorageInfo(QDir::home()))
        return true; // a trash at the top of that drive, or a move that fails
    const QString qstrData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (qstrData.isEmpty())
        return false;
    const QString qstrTrash = qstrData + QStringLiteral("/Trash");
    return QDir().mkpath(qstrTrash + QStringLiteral("/files")) &&
           QDir().mkpath(qstrTrash + QStringLiteral("/info"));
}

bool moveFolderToTrash(const QString& qstrFolder)
{
    if (!homeTrashReadyFor(qstrFolder))
        return false;
    QString qstrInTrash;
    if (!QFile::moveToTrash(qstrFolder, &qstrInTrash))
        return false;
    if (QFileInfo(qstrInTrash).isAbsolute())
        return true;
    // the same fault on a drive without a trash: put the folder back
    const QFileInfo moved(qstrInTrash);
    QDir().rename(qstrInTrash, qstrFolder);
    QFile::remove(moved.path() + QStringLiteral("/../info/") + moved.fileName() +
                  QStringLiteral(".trashinfo"));
    return false;
}

} // namespace

UninstallPlan UninstallPlan::core(const QString& qstrInstallRoot, const QString& qstrDataPath)
{
    UninstallPlan plan;
    plan.m_folders = coreFolders(qstrInstallRoot);
    const QString qstrData = canonical(qstrDataPath);
    for (const QString& rqstrFolder : plan.m_folders)
    {
        // a link is moved by itself and its target stays, with any data in it
        if (QFileInfo(rqstrFolder).isSymLink())
            continue;
        if (isSameOrInside(qstrData, canonical(rqstrFolder)))
            plan.m_folderHoldingData = rqstrFolder;
    }
    return plan;
}

UninstallPlan UninstallPlan::coreAndData(const QString& qstrInstallRoot, const QString& qstrLauncherFolder,
                                         const QString& qstrDataPath, const QString& qstrHome)
{
    UninstallPlan plan = core(qstrInstallRoot, qstrDataPath);
    const QString qstrData = canonical(qstrDataPath);
    if (qstrData.isEmpty() || !plan.m_folderHoldingData.isEmpty())
        return plan; // no data folder, or it goes with a core folder

    const QString qstrHomeFolder = canonical(qstrHome);
    if (qstrData == QLatin1String("/"))
        plan.m_refusal = launcherText("The data folder %1 is the root of the file system.");
    else if (qstrData == qstrHomeFolder)
        plan.m_refusal = launcherText("The data folder %1 is your home folder.");
    else if (isSameOrInside(qstrHomeFolder, qstrData))
        plan.m_refusal = launcherText("The data folder %1 holds your home folder.");
    else if (isSameOrInside(canonical(qstrLauncherFolder), qstrData) ||
             isSameOrInside(canonical(qstrInstallRoot), qstrData))
        plan.m_refusal = launcherText("The data folder %1 holds the launcher and its install.");
    if (!plan.m_refusal.isEmpty())
    {
        plan.m_refusal = plan.m_refusal.arg(qstrData);
        plan.m_folders.clear();
        return plan;
    }
    // the folder the data lives in, also when the path is a link to it
    plan.m_folders << qstrData;
    return plan;
}

QStringList UninstallPlan::moveToTrash(QString* pqstrFailed) const
{
    QStringList moved;
    for (const QString& rqstrFolder : m_folders)
    {
        if (!moveFolderToTrash(rqstrFolder))
        {
            if (pqstrFailed)
                *pqstrFailed = rqstrFolder;
            break;
        }
        moved << rqstrFolder;
    }
    return moved;
}
