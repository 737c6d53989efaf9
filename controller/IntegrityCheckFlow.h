#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <memory>

class LauncherController;
class LauncherModel;
class VerifyNextFileThread;

// Install integrity verification: the update service sends the digests of
// the build's files, the worker thread hashes them, and this flow reports
// each result, restarts the worker for the next file and sums up.
class IntegrityCheckFlow : public QObject
{
public:
    IntegrityCheckFlow(LauncherModel& rModel, LauncherController& rController);
    ~IntegrityCheckFlow() override;

    void start();
    void cancel();
    // From the query to the summary, also between two files' runs.
    bool isRunning() const;
    void finishQuery();
    void queryError(QNetworkReply::NetworkError eCode);
    void filePassed(QString rqstrPath);
    void fileFailed(QString rqstrPath);
    void finishRun();

private:
    // A check that ends before any file was checked.
    void endEarly(const QString& qstrMessage);

    LauncherModel& m_model;
    LauncherController& m_controller;
    // the query in flight; freed once it answered
    QNetworkReply* verifyQueryReply = nullptr;
    // a check runs: from the data's arrival to its summary
    bool m_bChecking = false;
    // made with the first check
    std::unique_ptr<VerifyNextFileThread> verifyThread;
};
