// Mod package downloads: links from the news page are fetched one at a time
// into the data folder's "Packages" folder, in the order they came; the user
// hears when the queue has run empty, so that the mod manager can install
// what arrived.
#include "controller/LauncherController.h"

#include "controller/ModPackage.h"
#include "model/LauncherModel.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSaveFile>

namespace
{

void showSuccess()
{
    QMessageBox box;
    box.setText(QStringLiteral("Successfully Mod Download"));
    box.setInformativeText(QStringLiteral("Call Mod Manager to auto install"));
    box.exec();
}

// True for another attempt, false when the user gives the package up.
bool askRetry()
{
    QMessageBox box;
    box.setText(QStringLiteral("Failed Mod Download"));
    box.setInformativeText(QStringLiteral("Will retry indefinitely"));
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Retry;
}

void showSkipped(const QString& qstrName, const QString& qstrFolder)
{
    QMessageBox box;
    box.setText(QStringLiteral("Failed Mod Download"));
    box.setInformativeText(QStringLiteral("\"%1\" cannot be written in %2. It is skipped.")
                               .arg(qstrName, QDir::toNativeSeparators(qstrFolder)));
    box.exec();
}

} // namespace

bool LauncherController::StartModDownload(QUrl rURL)
{
    const QString qstrName = modpackage::fileNameOf(rURL);
    // nothing is written outside the packages folder, nor as the folder itself
    if (!modpackage::isAcceptableName(qstrName))
        return false;
    // The head stays in the queue while it downloads and while the user is
    // asked about its failure: a new link waits its turn either way.
    if (!modQueue.isEmpty())
    {
        modQueue.enqueue(qMakePair(qstrName, rURL));
        emit DownloadModQueueSizeSignal(modQueue.size());
        return false;
    }
    modQueue.enqueue(qMakePair(qstrName, rURL));
    if (beginModDownload())
        return true;
    modQueue.clear();
    return false;
}

bool LauncherController::beginModDownload()
{
    delete modFile;
    modFile = nullptr;

    const QString qstrDataPath = m_model.dataPath();
    if (qstrDataPath.isEmpty())
        return false;
    const QPair<QString, QUrl> head = modQueue.head();
    const QString qstrFolder = modpackage::packagesFolder(qstrDataPath);
    const QString qstrTarget = modpackage::targetPath(qstrDataPath, head.first);
    // a folder in the package's place could be neither written nor replaced
    if (!QDir().mkpath(qstrFolder) || QFileInfo(qstrTarget).isDir())
        return false;
    auto* pFile = new QSaveFile(qstrTarget, this);
    if (!pFile->open(QIODevice::WriteOnly))
    {
        delete pFile;
        return false;
    }
    modFile = pFile;

    modReply = accessManager()->get(QNetworkRequest(head.second));
    modReply->setReadBufferSize(kReplyBufferSize);
    connect(modReply, &QNetworkReply::finished, this, &LauncherController::FinishedModDownload);
    connect(modReply, &QNetworkReply::downloadProgress, this, &LauncherController::DownloadModProgress);
    connect(modReply, &QNetworkReply::readyRead, this, &LauncherController::DownloadModReadData);

    emit DownloadModQueueSizeSignal(modQueue.size());
    emit DownloadModCurrentFileSignal(head.first);
    return true;
}

void LauncherController::DownloadModReadData()
{
    if (!modFile || !modFile->isOpen() || !modReply)
        return;
    // through one block that stays mapped, not a fresh allocation per arrival
    char buffer[kReplyBufferSize];
    for (qint64 iRead = modReply->read(buffer, sizeof buffer); iRead > 0;
         iRead = modReply->read(buffer, sizeof buffer))
        modFile->write(buffer, iRead);
    modFile->flush();
}

void LauncherController::DownloadModProgress(qint64 qintBytesRecieved, qint64 qintBytesTotal)
{
    emit ModDownloadProgressSignal(qintBytesRecieved, qintBytesTotal);
}

void LauncherController::FinishedModDownload()
{
    emit ModDownloadProgressSignal(0, 0);

    bool bArrived = modReply && modReply->error() == QNetworkReply::NoError && modFile && modFile->isOpen();
    if (bArrived)
    {
        DownloadModReadData();
        // the package appears under its name only now, whole
        bArrived = modFile->commit();
    }
    // an unfinished file goes with its temporary name
    delete modFile;
    modFile = nullptr;
    if (modReply)
        modReply->deleteLater();
    modReply = nullptr;
    if (modQueue.isEmpty())
        return;

    if (!bArrived)
    {
        // The box runs its own event loop: links clicked meanwhile queue up.
        if (!askRetry())
        {
            modQueue.dequeue();
            emit DownloadModQueueSizeSignal(modQueue.size());
        }
    }
    else
    {
        modQueue.dequeue();
        ++modArrivals;
        emit DownloadModQueueSizeSignal(modQueue.size());
    }
    continueModQueue();
}

void LauncherController::continueModQueue()
{
    for (;;)
    {
        // a download started while a box was open goes on by itself
        if (modReply)
            return;
        if (modQueue.isEmpty())
        {
            if (modArrivals > 0)
            {
                modArrivals = 0;
                showSuccess();
            }
            return;
        }
        if (beginModDownload())
            return;
        const QString qstrName = modQueue.dequeue().first;
        emit DownloadModQueueSizeSignal(modQueue.size());
        showSkipped(qstrName, modpackage::packagesFolder(m_model.dataPath()));
    }
}
