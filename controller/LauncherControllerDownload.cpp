#include "controller/LauncherController.h"

#include "controller/UpdateSteps.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

// The update's package download: one entry after another into the update's
// "Data" folder through ".temp" files, with up to three retries per entry.

namespace
{

const quint32 kStopped = 0xFFFFFFFFu;
const quint32 kMaxRetries = 3;
const QLatin1String kTempSuffix(".temp");

} // namespace

void LauncherController::StartUpdateDownload()
{
    SyncModel* pSync = m_model.syncModel();
    if (pSync->updateLocation().isEmpty())
        return;

    emit ActivateUpdateQueryButtonSignal(false, QString());
    emit ActivateUpdateAutoButtonSignal(false, QString());
    emit ActivateUpdateVerifyButtonSignal(false, QString());
    emit ActivateUpdateDownloadButtonSignal(false, QStringLiteral("Downloading..."));
    emit ActivateUpdateCancelButtonSignal(true, QString());
    emit ActivateUpdateInstallButtonSignal(false, QString());

    if (!updatesteps::writeMarkerFile(pSync->statusMarkerFile(), QStringLiteral("INCOMPLETE")))
        return;

    QStringList& rList = pSync->downloadList();
    rList.clear();
    const QString qstrAction = pSync->actionTarget();
    if (qstrAction.endsWith(QLatin1String(".action")))
        rList = updatesteps::readActionFile(qstrAction, m_model.isModModeInstalled());
    else if (qstrAction.endsWith(QLatin1String(".exe")))
        rList << qstrAction;

    // Every file of the update lands inside the update's folders, or none is
    // fetched.
    QString qstrRefusal;
    if (qstrAction.endsWith(QLatin1String(".exe")) && !updatesteps::isPlainFileName(qstrAction))
        qstrRefusal =
            QStringLiteral("The update's installer \"%1\" is not a plain file name.").arg(qstrAction);
    for (const QString& rqstrEntry : rList)
    {
        if (qstrRefusal.isEmpty() && !updatesteps::staysInside(rqstrEntry))
            qstrRefusal =
                QStringLiteral("The update names a file outside its folder: \"%1\".").arg(rqstrEntry);
    }
    if (!qstrRefusal.isEmpty())
    {
        rList.clear();
        emit UpdateMessageEventSignal(qstrRefusal + QStringLiteral(" The update was refused."));
        stopDownloadRun();
        return;
    }
    // without a method no request can be made
    if (pSync->method().isEmpty() && !rList.isEmpty())
    {
        emit UpdateMessageEventSignal(QStringLiteral("Download canceled"));
        stopDownloadRun();
        return;
    }

    emit RemoteUpdateDownloadStartedSignal();
    downloadIndex = 0;
    DownloadNextFile();
}

void LauncherController::stopDownloadRun()
{
    downloadIndex = kStopped;
    m_model.syncModel()->setAutoUpdate(false);
    emit ActivateUpdateDownloadButtonSignal(true, QStringLiteral("Download"));
    emit ActivateUpdateCancelButtonSignal(false, QString());
    emit ActivateUpdateAutoButtonSignal(true, QString());
    emit ActivateUpdateVerifyButtonSignal(true, QString());
}

bool LauncherController::DownloadNextFile()
{
    SyncModel* pSync = m_model.syncModel();
    const QStringList& rList = pSync->downloadList();
    if (downloadIndex >= static_cast<quint32>(rList.size()))
        return false;

    const QString qstrEntry = rList.at(static_cast<int>(downloadIndex));
    const updatesteps::EntryParts parts = updatesteps::splitEntry(qstrEntry);
    const QString qstrFolder = pSync->updateDataFolder() + parts.directory;
    QDir().mkpath(qstrFolder);
    const QString qstrTemp = qstrFolder + parts.name + kTempSuffix;
    if (QFile::exists(qstrTemp))
        QFile::remove(qstrTemp);

    if (downloadFile)
        downloadFile->close();
    delete downloadFile;
    downloadFile = new QFile(qstrTemp);
    const bool bOpened = downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate);

    if (parts.directory.isEmpty())
        emit UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name);
    else
        emit UpdateMessageEventSignal(QStringLiteral("Downloading ") + parts.name + QStringLiteral(" to ") +
                                      QDir::toNativeSeparators(parts.directory));

    if (!bOpened)
    {
        emit UpdateMessageEventSignal(QStringLiteral("Could not create temp file. Aborting"));
        downloadIndex = kStopped;
        FinishDownload();
        return false;
    }

    emit UpdatesMajorProgressSignal(downloadIndex, rList.size());

    const QString qstrLocation = pSync->updateLocation();
    const int iPort = updatesteps::downloadPort(qstrLocation, pSync->port());
    QString qstrWireEntry = qstrEntry;
    if (pSync->method() == QLatin1String("GET"))
    {
        QUrl url(QString(qstrLocation + qstrEntry).replace(QLatin1Char('\\'), QLatin1Char('/')),
                 QUrl::TolerantMode);
        url.setPort(iPort);
        downloadReply = accessManager()->get(QNetworkRequest(url));
    }
    else
    {
        QUrl url(qstrLocation, QUrl::TolerantMode);
        url.setPort(iPort);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/x-www-form-urlencoded"));
        qstrWireEntry.replace(QLatin1Char('/'), QLatin1Char('\\'));
        downloadReply =
            accessManager()->post(request, QByteArrayLiteral("path_name=") + qstrWireEntry.toUtf8());
    }
    downloadReply->setReadBufferSize(kReplyBufferSize);
    connect(downloadReply, &QNetworkReply::finished, this, &LauncherController::FinishDownload);
    connect(downloadReply, &QNetworkReply::downloadProgress, this, &LauncherController::MinorProgress);
    connect(downloadReply, &QNetworkReply::readyRead, this, &LauncherController::DownloadReadData);

    ++downloadIndex;
    return true;
}

void LauncherController::DownloadReadData()
{
    if (!downloadFile || !downloadFile->isOpen() || !downloadReply)
        return;
    downloadFile->write(downloadReply->readAll());
    downloadFile->flush();
}

void LauncherController::FinishDownload()
{
    SyncModel* pSync = m_model.syncModel();
    bool bSuccess =
        downloadReply && downloadReply->error() == QNetworkReply::NoError && downloadIndex != kStopped;

    if (bSuccess && downloadFile)
    {
        // whatever arrived after the last read
        if (downloadFile->isOpen())
            DownloadReadData();
        const QString qstrTemp = downloadFile->fileName();
        const bool bWritten = downloadFile->error() == QFileDevice::NoError;
        downloadFile->close();
        delete downloadFile;
        downloadFile = nullptr;

        QString qstrFinal = qstrTemp;
        if (qstrTemp.endsWith(kTempSuffix))
        {
            qstrFinal.chop(kTempSuffix.size());
            // a file from an earlier download of this entry gives way
            if (QFile::exists(qstrFinal) || QFileInfo(qstrFinal).isSymLink())
                QFile::remove(qstrFinal);
            bSuccess = bWritten && QFile::rename(qstrTemp, qstrFinal);
        }
        if (bSuccess)
        {
            downloadRetries = 0;
            if (qstrFinal.endsWith(QLatin1String(".exe")) &&
                pSync->actionTarget().endsWith(QLatin1String(".exe")) && !placeUpdateExecutable(qstrFinal))
            {
                // the run ends here, not in the installer of an earlier update
                stopDownloadRun();
                return;
            }
            if (downloadIndex < static_cast<quint32>(pSync->downloadList().size()))
            {
                DownloadNextFile();
                return;
            }

            updatesteps::writeMarkerFile(pSync->statusMarkerFile(), QStringLiteral("COMPLETE"));
            emit RemoteUpdateDownloadCompletedSignal();
            emit ActivateUpdateDownloadButtonSignal(false, QStringLiteral("Downloaded"));
            emit ActivateUpdateInstallButtonSignal(true, QString());
            emit ActivateUpdateCancelButtonSignal(false, QString());
            if (pSync->autoUpdate())
                InstallUpdate(QStringLiteral("update"));
            return;
        }
    }

    if (downloadRetries < kMaxRetries && downloadIndex != kStopped)
    {
        emit UpdateMessageEventSignal(QStringLiteral("Download error occurred. Retry number: ") +
                                      QString::number(downloadRetries + 1));
        ++downloadRetries;
        --downloadIndex;
        DownloadNextFile();
        return;
    }
    downloadIndex = kStopped;
    emit UpdateMessageEventSignal(QStringLiteral("Download canceled"));
    emit ActivateUpdateDownloadButtonSignal(true, QStringLiteral("Download"));
    emit ActivateUpdateCancelButtonSignal(false, QString());
}

bool LauncherController::placeUpdateExecutable(const QString& qstrDownloaded)
{
    SyncModel* pSync = m_model.syncModel();
    // code is only ever started when it came over verified TLS
    if (updatesteps::isPlainHttp(pSync->updateLocation()))
    {
        emit UpdateMessageEventSignal(
            QStringLiteral("The update's installer came over an unencrypted connection "
                           "(http://) and is not used."));
        return false;
    }
    QFile source(qstrDownloaded);
    QFile target(m_model.updatesPath() + pSync->actionTarget());
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    char buffer[4096];
    for (qint64 iRead = source.read(buffer, sizeof buffer); iRead > 0;
         iRead = source.read(buffer, sizeof buffer))
        target.write(buffer, iRead);
    target.setPermissions(target.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser |
                          QFileDevice::ExeGroup | QFileDevice::ExeOther);
    target.close();
    source.close();
    source.remove();
    return true;
}

void LauncherController::CancelUpdateDownload()
{
    m_model.syncModel()->setAutoUpdate(false);
    downloadIndex = kStopped;
}
