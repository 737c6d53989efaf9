/*
 * Carries a repair from the request to the download hand-off. start posts the failed file list and
 * returns; finishQuery, run when the reply finishes, checks the answer step by step, picks the
 * packages, asks the user and lays out the update folder before calling StartRepairDownload. Every
 * way out of finishQuery that does not start a download goes through end, which restores the
 * buttons and the repair offer. m_query is the only state kept between the two calls: it is set
 * while a request is out and cleared first thing when it ends. checkAfterRepair reads back the
 * status marker that the folder laid out here is given.
 */
#include "controller/RepairFlow.h"

#include "controller/BoundedAnswer.h"
#include "controller/DataFolder.h"

#include "controller/LauncherController.h"
#include "controller/PathRules.h"
#include "controller/UpdateSteps.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"
#include "trust/HandOffFiles.h"

#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

RepairFlow::RepairFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

QString RepairFlow::packageEntry(const QString& qstrVerifiedPath)
{
    // the launcher's folder is one below the install's root
    if (qstrVerifiedPath.isEmpty() || qstrVerifiedPath.startsWith(QLatin1Char('/')) ||
        qstrVerifiedPath.startsWith(QLatin1Char('\\')) || qstrVerifiedPath.contains(QLatin1Char(':')))
        return QString();
    // Absolute paths and any with a drive colon are refused first. Backslashes become slashes, so
    // "bin\game.exe" gives "Launcher/bin/game.exe.vlbz2", while "../Data/x.pak" cleans to
    // "Data/x.pak.vlbz2", a file beside the launcher's folder.
    const QString qstrInRoot = QDir::cleanPath(
        QStringLiteral("Launcher/") + QString(qstrVerifiedPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
    // The cleaned path must still pass staysInside and stay relative; an empty result counts as no
    // entry.
    if (qstrInRoot.isEmpty() || !pathrules::staysInside(qstrInRoot) ||
        qstrInRoot.startsWith(QLatin1Char('/')))
        return QString();
    return qstrInRoot + QStringLiteral(".vlbz2");
}

QString RepairFlow::previewText(int iFiles, qint64 iBytes)
{
    // Bytes are divided by 1e6 and shown with one decimal, so 41234567 gives "41.2". A count of
    // exactly 1 takes the singular form.
    const QString qstrSize = QString::number(static_cast<double>(iBytes) / 1e6, 'f', 1);
    return iFiles == 1 ? QStringLiteral("1 file, %1 MB").arg(qstrSize)
                       : QStringLiteral("%1 files, %2 MB").arg(iFiles).arg(qstrSize);
}

void RepairFlow::start()
{
    // A request that is already out is not sent twice; finishQuery clears m_query.
    if (m_query)
        return;
    if (m_model.syncModel()->failedFiles().isEmpty())
    {
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("There is nothing to repair: the last check found no failed files."));
        return;
    }
    // The offer is withdrawn (count 0) and both update buttons are disabled until end restores
    // them.
    emit m_controller.RepairOfferedSignal(0);
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("Asking the update service for the failed files. Please wait for result."));

    // the credentials, then each failed file as the check named it
    QByteArray files;
    for (const QString& rqstrFailed : m_model.syncModel()->failedFiles())
        files += "&file=" + QUrl::toPercentEncoding(rqstrFailed);
    QNetworkReply* pReply = m_controller.PostToUpdateService(QStringLiteral("Sync/Repair/Unstable/"), files);
    // The reply's body is capped, and finishQuery reads it through BoundedAnswer::of rather than
    // from the reply directly.
    BoundedAnswer::attach(pReply, BoundedAnswer::kServiceAnswerLimit);
    m_query = pReply;
    connect(pReply, &QNetworkReply::finished, this, [this, pReply] { finishQuery(pReply); });
}

void RepairFlow::end(const QString& qstrMessage)
{
    emit m_controller.UpdateMessageEventSignal(qstrMessage);
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QStringLiteral("Verify"));
    emit m_controller.RepairOfferedSignal(static_cast<int>(m_model.syncModel()->failedFiles().size()));
    emit m_controller.RepairEndedSignal();
}

void RepairFlow::finishQuery(QNetworkReply* pReply)
{
    // m_query is cleared before anything else, so every return below leaves start usable again.
    // deleteLater is used because this runs from the reply's own finished signal.
    m_query = nullptr;
    pReply->deleteLater();
    // The build is read once, so the check, the build comparison and the folder name all use the
    // same number.
    const quint32 uiBuild = m_model.buildNumber();
    BoundedAnswer* pAnswer = BoundedAnswer::of(pReply);
    if (pAnswer->exceeded())
    {
        end(pAnswer->exceededMessage(QStringLiteral("repair")) + QStringLiteral(" Nothing was downloaded."));
        return;
    }
    if (pReply->error() != QNetworkReply::NoError)
    {
        const int iStatus = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // These statuses mean the service has no repair endpoint, which is reported apart from
        // other failures.
        if (iStatus == 404 || iStatus == 405 || iStatus == 501)
            end(QStringLiteral("The update service does not offer repairs; nothing was changed."));
        else
            end(QStringLiteral("The repair could not be asked for: %1").arg(pReply->errorString()));
        return;
    }
    const QByteArray body = pAnswer->body();
    const QByteArray signature = pReply->rawHeader(updatetrust::kSignatureHeader);
    // The signature is checked against the trusted keys at the current time; an answer that is not
    // usable ends here with the refusal text.
    const updatetrust::AnswerCheck check = updatetrust::checkAnswer(
        body, signature, uiBuild, QDateTime::currentSecsSinceEpoch(), updatetrust::trustedKeys());
    if (!check.usable())
    {
        end(updatetrust::refusal(check, QStringLiteral("repair"), uiBuild) +
            QStringLiteral(" Nothing was downloaded."));
        return;
    }
    // decoded strictly when a key vouches for it
    const trust::Answer& answer = check.answer;
    // An answer for another build, or one without a location, port or method, is refused before
    // anything on disk is touched.
    if (!answer.update.usable() || answer.update.value != uiBuild || !answer.url.usable() ||
        !answer.port.usable() || !answer.method.usable())
    {
        end(QStringLiteral("The update service's repair answer could not be read; nothing was downloaded."));
        return;
    }
    const QString qstrLocation = QString::fromStdString(answer.url.value);
    const QString qstrMethod = QString::fromStdString(answer.method.value);
    const quint16 usPort = answer.port.value;

    // the failed files' packages, and only those
    QStringList entries;
    qint64 iBytes = 0;
    int iRepaired = 0;
    for (const QString& rqstrFailed : m_model.syncModel()->failedFiles())
    {
        const QString qstrEntry = packageEntry(rqstrFailed);
        const auto it = check.files.constFind(qstrEntry);
        // A name that maps to no entry, or an entry with a negative size, is reported and skipped
        // rather than ending the repair.
        if (qstrEntry.isEmpty() || it == check.files.constEnd() || it->size < 0)
        {
            emit m_controller.UpdateMessageEventSignal(
                QStringLiteral("The update service has no package for %1; it is not repaired.")
                    .arg(rqstrFailed));
            continue;
        }
        // Two failed names that map to one entry, such as "a\b" and "a/b", add its size and count
        // only once.
        if (!entries.contains(qstrEntry))
        {
            entries << qstrEntry;
            iBytes += it->size;
            ++iRepaired;
        }
    }
    if (entries.isEmpty())
    {
        end(QStringLiteral("Nothing can be repaired; nothing was downloaded."));
        return;
    }
    // the installer that puts them in place is the one this answer vouches
    // for, never one kept from before
    const QString qstrInstaller = QString::fromLatin1(trust::kInstallerPackage);
    const auto installer = check.files.constFind(qstrInstaller);
    // The installer adds to the bytes but not to the file count, so the preview counts repaired
    // packages only.
    if (installer != check.files.constEnd() && installer->size >= 0)
    {
        if (!entries.contains(qstrInstaller))
        {
            entries << qstrInstaller;
            iBytes += installer->size;
        }
    }
    else if (check.vouched())
    {
        end(QStringLiteral("The update service's repair answer names no installer to put the files in place; "
                           "nothing was downloaded."));
        return;
    }
    const QString qstrPreview = previewText(iRepaired, iBytes);
    emit m_controller.UpdateMessageEventSignal(qstrPreview + QStringLiteral(" will be downloaded again."));
    // Declining ends the flow before any folder is removed or written.
    if (!m_controller.confirm(
            qstrPreview + QStringLiteral(" will be downloaded again. Repair?"),
            QStringLiteral("The launcher closes for the installer to put them in place, and "
                           "checks the install again when it starts.")))
    {
        end(QStringLiteral("Repair canceled; nothing was downloaded."));
        return;
    }

    // laid out as an update from the installed build to itself
    SyncModel* pSync = m_model.syncModel();
    // Source and target are both the installed build, so this is the folder an update to the same
    // build would use.
    const QString qstrFolder = updatesteps::updateFolder(m_model.updatesPath(), uiBuild, uiBuild);
    const QString qstrTarget = QString::number(uiBuild);
    // what an earlier repair left goes, never through a link
    DataFolder data(m_model.dataPath());
    // Leftovers are removed before Data is made; if either step fails, the flow ends with
    // DataFolder's reason.
    if (!data.remove(qstrFolder) || !data.makeFolder(qstrFolder + QStringLiteral("Data")))
    {
        end(QStringLiteral("The repair's files cannot be kept in %1 (%2); nothing was downloaded.")
                .arg(QDir::toNativeSeparators(qstrFolder), data.why()));
        return;
    }
    QString qstrActions;
    for (const QString& rqstrEntry : entries)
        qstrActions += QStringLiteral("file://") + rqstrEntry.chopped(6) + QLatin1Char('\n');
    pSync->setTargetBuild(uiBuild);
    pSync->setUpdateLocation(qstrLocation);
    pSync->setMethod(qstrMethod);
    pSync->setPort(usPort);
    pSync->setUpdateDataFolder(qstrFolder + QStringLiteral("Data/"));
    // The three marker names are the build number inside the folder, such as
    // "<folder>1234.status", which checkAfterRepair reads back.
    pSync->setUrlMarkerFile(qstrFolder + qstrTarget + QStringLiteral(".url"));
    pSync->setStatusMarkerFile(qstrFolder + qstrTarget + QStringLiteral(".status"));
    pSync->setActionTarget(qstrFolder + qstrTarget + QStringLiteral(".action"));
    // The answer and its signature are kept beside the markers. A failure in any of the three
    // writes stops before the download starts.
    if (!updatesteps::writeMarkerFile(data, pSync->urlMarkerFile(), qstrLocation) ||
        !updatesteps::writeActionFile(data, pSync->actionTarget(), qstrActions) ||
        !updatetrust::keepAnswer(data, qstrFolder, uiBuild, body, signature))
    {
        end(QStringLiteral("The repair's files cannot be written to %1 (%2); nothing was downloaded.")
                .arg(QDir::toNativeSeparators(qstrFolder), data.why()));
        return;
    }
    // Auto update is switched on only after every sync setting above is in place.
    pSync->setAutoUpdate(true);
    m_controller.StartRepairDownload();
}

bool RepairFlow::checkAfterRepair()
{
    const quint32 uiBuild = m_model.buildNumber();
    const QString qstrFolder = updatesteps::updateFolder(m_model.updatesPath(), uiBuild, uiBuild);
    DataFolder data(m_model.dataPath());
    // Only the exact word COMPLETE counts; any other or missing marker returns false and leaves
    // the folder as it is.
    if (updatesteps::readMarkerWord(data, qstrFolder + QString::number(uiBuild) +
                                              QStringLiteral(".status")) != QLatin1String("COMPLETE"))
        return false;
    // never through a link: what is not the repair's own stays
    if (!data.remove(qstrFolder))
        emit m_controller.UpdateMessageEventSignal(
            QStringLiteral("The repair's folder %1 was not removed: %2")
                .arg(QDir::toNativeSeparators(qstrFolder), data.why()));
    // A folder that could not be removed is reported but does not stop the re-check.
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("The repair was handed to the installer. Checking the install again."));
    m_controller.VerifyInstall();
    return true;
}
