#pragma once

#include <QString>
#include <QStringList>

// The folders an uninstall moves to the trash, or why it must not touch any.
// "Core" is the install root's Core, Bin32 and Bin64 folders; "Core + Data"
// adds the user's data folder, unless that folder would take far more with it:
// the file-system root, the home folder or one of its ancestors, an ancestor of
// the install root, or a folder holding the launcher itself.
class UninstallPlan
{
public:
    static UninstallPlan core(const QString& qstrInstallRoot, const QString& qstrDataPath);
    static UninstallPlan coreAndData(const QString& qstrInstallRoot, const QString& qstrLauncherFolder,
                                     const QString& qstrDataPath, const QString& qstrHome);

    // Existing folders, in the order they are moved.
    QStringList folders() const { return m_folders; }
    // Why nothing may be moved; empty when the plan may run.
    QString refusal() const { return m_refusal; }
    // The listed folder that holds the data folder, when one does: the data
    // goes with it. Never a link: only the link moves, not what it points to.
    QString folderHoldingData() const { return m_folderHoldingData; }

    // Moves the folders to the trash in order and stops at the first that
    // cannot be moved; answers the folders moved.
    QStringList moveToTrash(QString* pqstrFailed) const;

private:
    QStringList m_folders;
    QString m_refusal;
    QString m_folderHoldingData;
};
