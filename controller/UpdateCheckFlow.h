#pragma once

#include <QNetworkReply>
#include <QObject>

class LauncherController;
class LauncherModel;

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

    LauncherModel& m_model;
    LauncherController& m_controller;
    // the query in flight; freed once it answered
    QNetworkReply* updateQueryReply = nullptr;
};
