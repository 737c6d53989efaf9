/*
 * Builds the transfer engine and the update and mod download flows lazily on first use, and
 * forwards the facade's download calls to them; both flows share the one engine.
 */
#include "controller/LauncherController.h"

#include "controller/ModQueueFlow.h"
#include "controller/TransferEngine.h"
#include "controller/UpdateDownloadFlow.h"

// The facade's download operations, handed to the flows that use the
// transfer engine.

TransferEngine& LauncherController::engine()
{
    if (!m_engine)
        m_engine = std::make_unique<TransferEngine>();
    return *m_engine;
}

UpdateDownloadFlow& LauncherController::downloadFlow()
{
    if (!m_downloadFlow)
        m_downloadFlow = std::make_unique<UpdateDownloadFlow>(m_model, *this, engine());
    return *m_downloadFlow;
}

ModQueueFlow& LauncherController::modFlow()
{
    if (!m_modFlow)
        m_modFlow = std::make_unique<ModQueueFlow>(m_model, *this, engine());
    return *m_modFlow;
}

void LauncherController::StartUpdateDownload()
{
    downloadFlow().start();
}

void LauncherController::CancelUpdateDownload()
{
    downloadFlow().cancel();
}

bool LauncherController::StartModDownload(QUrl rURL)
{
    // The result is whatever the mod flow's add() reports for this link.
    return modFlow().add(rURL);
}

void LauncherController::DownloadModProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit ModDownloadProgressSignal(qintBytesRecieved, qintBytesTotal);
}
