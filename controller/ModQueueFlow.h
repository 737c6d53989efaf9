#pragma once

#include <QObject>
#include <QPair>
#include <QQueue>
#include <QString>
#include <QUrl>

class LauncherController;
class LauncherModel;
class TransferEngine;
struct TransferResult;

// Mod package downloads: links from the news page are fetched one at a time
// through the transfer engine into the data folder's "Packages" folder, in
// the order they came; the user hears when the queue has run empty, so that
// the mod manager can install what arrived. A package comes over https only,
// without the account's cookies, and in no more than the room left on the
// data folder's disk; one that is there already is replaced only when the
// user says so.
class ModQueueFlow : public QObject
{
public:
    ModQueueFlow(LauncherModel& rModel, LauncherController& rController, TransferEngine& rEngine);

    // True when this call started a download; a link that arrives while one
    // runs waits its turn. A link that is not https is refused, with a
    // message.
    bool add(const QUrl& rUrl);
    // The user's cancel: the download under way stops at once and the links
    // waiting after it are dropped. What arrived of the stopped package stays
    // under its temporary name, for a later click to continue; nothing
    // appears under its own name.
    void cancel();

private:
    enum class Begin
    {
        Started,
        // the package is there already, and the user keeps it
        Kept,
        // the user's cancel came while the user was asked; the queue is gone
        Canceled,
        // its file cannot be written (why, in `rqstrWhy`)
        NotWritable,
    };

    // Starts the queue's head, after asking the user when a package of its
    // name is there already; nothing is requested unless it started.
    Begin begin(QString& rqstrWhy);
    // Takes the head out of the queue; its name.
    QString dropHead();
    // Tells the user that the package `qstrName` cannot be written, and why.
    void tellNotWritable(const QString& qstrName, const QString& qstrWhy);
    // Starts the queue's head unless a download runs; heads whose file cannot
    // be written are dropped with a message.
    void continueQueue();
    void onFinished(const TransferResult& rResult);
    void onProgress(quint64 uiId, qint64 iReceived, qint64 iTotal);

    LauncherModel& m_model;
    LauncherController& m_controller;
    TransferEngine& m_engine;
    QQueue<QPair<QString, QUrl>> m_queue;
    // the head's transfer; 0 while none runs
    quint64 m_transfer = 0;
    // the user said that the head may replace the package of its name
    bool m_bHeadReplaces = false;
    // packages that arrived since the queue was last empty
    int m_arrivals = 0;
    // counts cancels, so that a question still open when one came ends quietly
    quint64 m_cancels = 0;
};
