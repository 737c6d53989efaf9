// Install integrity verification: the update service sends the digests of
// the build's files, the worker thread hashes one file per run, and the
// controller reports each result, restarts the thread and sums up.
#include "controller/LauncherController.h"

#include "controller/InstallIntegrity.h"
#include "controller/VerifyNextFileThread.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"
#include "json/JSONException.h"
#include "json/JSONValue.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>
#include <sstream>
#include <string>

// Deletes the worker here, where VerifyNextFileThread.h makes its type complete, so the holder's
// declaration does not need that type complete.
void LauncherController::VerifyThreadDeleter::operator()(VerifyNextFileThread* pThread) const
{
    delete pThread;
}

void LauncherController::VerifyInstall()
{
    // one check at a time: the worker reads the list that a second would replace
    if (IsVerifying() || verifyQueryReply)
    {
        emit UpdateMessageEventSignal(QStringLiteral("A verification is already under way."));
        return;
    }
    // While the query and the check run, only the cancel button stays usable.
    emit ActivateUpdateQueryButtonSignal(false, QString());
    emit ActivateUpdateAutoButtonSignal(false, QString());
    emit ActivateUpdateVerifyButtonSignal(false, QStringLiteral("Verifying..."));
    emit ActivateUpdateCancelButtonSignal(true, QString());
    emit ActivateUpdateDownloadButtonSignal(false, QString());
    emit ActivateUpdateInstallButtonSignal(false, QString());

    // Adds the build number to the service's base URL. For example, build 1234 gives
    // "<base>Sync/Verify/Unstable/1234/", and the port is set on its own below.
    QUrl url(QString::fromStdString(platform::updateServiceUrl()) + QStringLiteral("Sync/Verify/Unstable/") +
                 QString::number(m_model.buildNumber()) + QLatin1Char('/'),
             QUrl::TolerantMode);
    url.setPort(m_model.updateServicePort());

    // Clearing the failed list keeps a previous run's failures out of this run's summary.
    m_model.syncModel()->failedFiles().clear();
    // The worker is built once and then reused. Its signals are connected only here, so each
    // report reaches each slot exactly once however many checks run.
    if (!verifyThread)
    {
        verifyThread.reset(new VerifyNextFileThread(*m_model.syncModel()));
        // every run's report reaches the GUI thread queued
        connect(verifyThread.get(), &QThread::finished, this, &LauncherController::FinishIntegrityCheck);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyPassedSignal, this,
                &LauncherController::IntegrityCheckPassed);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyFailedSignal, this,
                &LauncherController::IntegrityCheckFailed);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyMinorProgressSignal, this,
                &LauncherController::MinorProgress);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyMajorProgressSignal, this,
                &LauncherController::MajorProgress);
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    emit ActivateUpdateVerifyButtonSignal(false, QString());
    emit UpdateMessageEventSignal(QStringLiteral("Getting verification data. Please wait for result."));
    // The pending reply is stored so that VerifyInstall refuses a second start until
    // FinishVerifyCheck takes the reply.
    verifyQueryReply = accessManager()->post(request, BuildCredentialsForm());
    connect(verifyQueryReply, &QNetworkReply::finished, this, &LauncherController::FinishVerifyCheck);
    // errorOccurred is Qt 5.15's name of the reply's error signal
    connect(verifyQueryReply, &QNetworkReply::errorOccurred, this, &LauncherController::ErrorVerifyCheck);

    emit UpdatesMajorProgressSignal(0, 0);
    emit UpdatesMinorProgressSignal(0, 0);
}

void LauncherController::CancelVerification()
{
    // the file under way is finished first; the run after it stops
    if (verifyThread)
        verifyThread->RequestStop();
    emit UpdatesMajorProgressSignal(0, 0);
    emit UpdatesMinorProgressSignal(0, 0);
}

bool LauncherController::IsVerifying() const
{
    // between two files' runs the worker is not running, but the check is
    return verifyThread && (verifyThread->isRunning() || m_bChecking);
}

// Ends a check that never started the worker. m_bChecking stays as it is, and only the verify and
// cancel buttons are restored.
void LauncherController::endVerificationEarly(const QString& qstrMessage)
{
    emit UpdateMessageEventSignal(qstrMessage);
    emit VerficationCompletedSignal();
    emit ActivateUpdateVerifyButtonSignal(true, QStringLiteral("Verify"));
    emit ActivateUpdateCancelButtonSignal(false, QString());
}

void LauncherController::FinishVerifyCheck()
{
    // Returns at once when no query is pending.
    if (!verifyQueryReply)
        return;
    // the query is over once it answered
    QNetworkReply* pReply = verifyQueryReply;
    // The member is cleared before any exit so that a new verification can start after a failure.
    // The reply is released with deleteLater because it is still emitting finished.
    verifyQueryReply = nullptr;
    pReply->deleteLater();
    if (pReply->error() != QNetworkReply::NoError)
    {
        // A valid status means the service answered over HTTP. For example, 404 produces "the
        // service answered 404 Not Found."; without a status, Qt's own error text is used.
        const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QString qstrReason =
            status.isValid()
                ? QStringLiteral("the service answered %1 %2.")
                      .arg(status.toInt())
                      .arg(pReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                : pReply->errorString();
        endVerificationEarly(QStringLiteral("The verification data could not be fetched: ") + qstrReason);
        return;
    }
    const QByteArray body = pReply->readAll();
    const QString qstrUnreadable =
        QStringLiteral("The update service's verification answer could not be read.");
    if (body.isEmpty())
    {
        endVerificationEarly(qstrUnreadable);
        return;
    }

    QByteArray verifyText;
    try
    {
        // A parse failure throws inside the try and ends in the unreadable-answer message below.
        std::istringstream in(body.toStdString());
        ZTKUtility::JSONValue answer;
        in >> answer;
        // Without "verify_file", a string "error" field picks the message, and any other answer
        // counts as unreadable.
        if (!answer.contains("verify_file"))
        {
            const std::string error = answer.contains("error") && answer["error"].is<std::string>()
                                          ? answer["error"].as<std::string>()
                                          : std::string();
            if (error == "not available")
                endVerificationEarly(QStringLiteral("No verification file available for this build."));
            else if (error == "invalid path")
                endVerificationEarly(QStringLiteral(
                    "Invalid path submitted by this application or there is any error with the "
                    "verification service."));
            else
                endVerificationEarly(qstrUnreadable);
            return;
        }
        if (!answer["verify_file"].is<std::string>())
        {
            endVerificationEarly(qstrUnreadable);
            return;
        }
        verifyText = QByteArray::fromStdString(answer["verify_file"].as<std::string>());
    }
    catch (const std::exception&)
    {
        endVerificationEarly(qstrUnreadable);
        return;
    }

    m_model.syncModel()->verifyList() = InstallIntegrity::parseVerifyFile(verifyText);
    // a cancel before the data came has no lasting effect
    verifyThread->Reset();
    // This flag is set before the first run so that IsVerifying stays true in the gaps between
    // runs.
    m_bChecking = true;
    verifyThread->start();
}

void LauncherController::ErrorVerifyCheck(QNetworkReply::NetworkError eCode)
{
    // the query's failure is not reported; the reply still finishes
    Q_UNUSED(eCode);
}

void LauncherController::IntegrityCheckPassed(QString rqstrPath)
{
    emit UpdateMessageEventSignal(rqstrPath + QStringLiteral(" passed integrity check."));
}

void LauncherController::IntegrityCheckFailed(QString rqstrPath)
{
    // Each failure is recorded for the summary in FinishIntegrityCheck.
    m_model.syncModel()->failedFiles().append(rqstrPath);
    emit UpdateMessageEventSignal(rqstrPath + QStringLiteral(" failed integrity check."));
}

void LauncherController::FinishIntegrityCheck()
{
    // Called after each run of the worker. While the worker's index is still below the list size,
    // another run starts; for example, with 3 entries, indexes 0 to 2 restart the worker and 3
    // ends the check.
    const quint32 uiIndex = verifyThread->currentIndex();
    if (uiIndex < static_cast<quint32>(m_model.syncModel()->verifyList().size()))
    {
        verifyThread->start();
        return;
    }
    m_bChecking = false;
    // The kStopped index marks a check ended by CancelVerification, which gets no pass or fail
    // summary.
    if (uiIndex == VerifyNextFileThread::kStopped)
    {
        emit UpdateMessageEventSignal(QStringLiteral("Verification as been canceled."));
    }
    else
    {
        emit UpdateMessageEventSignal(QStringLiteral("Install has been checked."));
        // Takes a copy of the list of failures collected by IntegrityCheckFailed during this
        // check.
        const QStringList failed = m_model.syncModel()->failedFiles();
        if (!failed.isEmpty())
        {
            emit UpdateMessageEventSignal(
                QStringLiteral("One or more critical simulation files failed verification."));
            for (const QString& rqstrPath : failed)
                emit UpdateMessageEventSignal(rqstrPath + QStringLiteral(" failed verification."));
        }
        else
        {
            emit UpdateMessageEventSignal(
                QStringLiteral("All critical simulation files passed verification"));
        }
    }
    emit VerficationCompletedSignal();
    emit ActivateUpdateVerifyButtonSignal(true, QStringLiteral("Verify"));
    emit ActivateUpdateCancelButtonSignal(false, QString());
}
