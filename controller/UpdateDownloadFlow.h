#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>

#include "controller/UpdateTrust.h"

class LauncherController;
class LauncherModel;
class TransferEngine;
struct TransferResult;

// The update's package download: the files of the update's list into its
// "Data" folder through the transfer engine, a few at a time, each with up to
// three retries, and the status marker from "INCOMPLETE" to "COMPLETE" once
// every file is whole. It reports through the controller's signals and lives
// on the controller's thread; no byte of a package passes through it.
class UpdateDownloadFlow : public QObject
{
public:
    static constexpr int kMaxRetries = 3;
    // Files of the list asked of the engine at once: twice what it fetches at
    // once, so that a file being flushed to disk does not hold up the next
    // one's request (through a 10 ms relay, 500 small files came at 0.87 of
    // curl's speed with four, 0.94 with eight; bench/update).
    static constexpr int kInFlight = 8;

    UpdateDownloadFlow(LauncherModel& rModel, LauncherController& rController, TransferEngine& rEngine);

    // `qstrInstallMode` is what an automatic run hands to the installer.
    void start(const QString& qstrInstallMode = QStringLiteral("update"));
    void cancel();
    bool isRunning() const { return m_running; }

private:
    // Asks for entries until kInFlight are under way or the list is through.
    void fill();
    void startEntry(int iEntry);
    void onFinished(const TransferResult& rResult);
    void onProgress(quint64 uiId, qint64 iReceived, qint64 iTotal);
    // The lowest entry in flight is the one whose bytes the bars show.
    void reportLowestEntry();
    void complete();
    // Ends a run that cannot go on: what is in flight is dropped, the
    // controls are usable again.
    void stop(const QString& qstrMessage);
    // Puts a downloaded stand-alone update program into the updates folder.
    // Why not, when it may not be used or could not be put there whole;
    // empty when it is in place.
    QString placeUpdateExecutable(const QString& qstrDownloaded);

    LauncherModel& m_model;
    LauncherController& m_controller;
    TransferEngine& m_engine;
    bool m_running = false;
    QString m_installMode;
    int m_next = 0;
    int m_done = 0;
    // the entry of each transfer in flight
    QHash<quint64, int> m_inFlight;
    // per entry: consecutive failures, bytes when done (-1 while not)
    QVector<int> m_retries;
    QVector<qint64> m_doneBytes;
    // the size and digest each file must have, when its answer gives them
    updatetrust::SignedFiles m_signed;
    // the entry the minor bar follows, and the entries reported done to it
    int m_shown = -1;
    int m_reportedUpTo = 0;
};
