#pragma once

#include <QNetworkReply>
#include <QObject>

class DataFolder;
class LauncherController;
class LauncherModel;
namespace updatesteps
{
struct LocalUpdate;
}

// The update query: a complete update already on disk, or the update
// service's answer with its marker files; and the Update button's automatic
// run, which goes on from the update found into its download or install.
class UpdateCheckFlow : public QObject
{
public:
    UpdateCheckFlow(LauncherModel& rModel, LauncherController& rController);

    void start();
    // The Update button: downloads a remote update and then installs it, or
    // installs a local one at once; nothing while a run is under way.
    void startAutomaticUpdate();
    void finishQuery();
    void queryError(QNetworkReply::NetworkError eCode);

private:
    // After a query: an automatic run goes on with the update found.
    void continueAutomaticUpdate();
    // An answer that does not read: said in the log, the controls usable.
    void unreadableAnswer();
    // An answer that may not be used (not vouched for, or a way back to an
    // older build): the reason in the log, the controls usable, nothing
    // fetched.
    void refuseAnswer(const QString& qstrWhy);
    // Why an update found on disk is not offered; empty when it is.
    QString refuseLocal(DataFolder& rData, const updatesteps::LocalUpdate& rLocal) const;

    LauncherModel& m_model;
    LauncherController& m_controller;
    // the query in flight; freed once it answered
    QNetworkReply* updateQueryReply = nullptr;
    // the highest build ever installed, as the last check found it
    quint32 m_highestBuild = 0;
};
