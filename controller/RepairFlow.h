#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>

class LauncherController;
class LauncherModel;

// Repairing the files a check named as failed: the update service is asked
// for the installed build's packages of those files ("Sync/Repair/Unstable/
// <build>/", the credentials form followed by "&file=<path>" per failed file;
// a signed answer like an update's, naming the installed build as its
// "update"); only the failed files' packages are taken from it. The user is told how
// many files and bytes would be downloaded again and decides; on a yes they
// are fetched into "<updates><build>/<build>/" like an update's and handed to
// the installer in the mode "repair". The next start finds that folder
// complete, removes it and checks the install again.
class RepairFlow : public QObject
{
public:
    RepairFlow(LauncherModel& rModel, LauncherController& rController);

    void start();
    // At start: when a repair was handed to the installer, its folder goes
    // and the install is checked again; true when that happened.
    bool checkAfterRepair();

    // The package entry that repairs a file named by the verification data
    // (a path relative to the launcher's folder, which sits in the install's
    // root): its path in the install with ".vlbz2" appended; empty when the
    // path does not lead to a file of the install.
    static QString packageEntry(const QString& qstrVerifiedPath);
    // "3 files, 41.2 MB": the preview's count and size (1 MB = 1,000,000
    // bytes).
    static QString previewText(int iFiles, qint64 iBytes);

private:
    void finishQuery(QNetworkReply* pReply);
    void end(const QString& qstrMessage);

    LauncherModel& m_model;
    LauncherController& m_controller;
    QNetworkReply* m_query = nullptr;
};
