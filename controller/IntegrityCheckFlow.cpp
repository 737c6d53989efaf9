/*
 * Runs the install's integrity check. start posts this build's credentials to the update service.
 * finishQuery takes the answer and checks its signature against the trusted keys. It parses the
 * answer into (path line, checksum line) pairs and stores them as the sync model's verify list. A
 * worker thread then runs over that list and is started again after each run while its index lies
 * inside the list. finishRun reports the end. verifyQueryReply marks a pending query and
 * m_bChecking marks the worker's runs, so start refuses a second check while either holds. Failed
 * paths collect in the model's failedFiles and decide the repair offer at the end.
 */
#include "controller/IntegrityCheckFlow.h"

#include "controller/UpdateTrust.h"

#include "controller/BoundedAnswer.h"

#include "controller/LauncherController.h"

#include "controller/InstallIntegrity.h"
#include "controller/VerifyNextFileThread.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "platform/DeploymentSettings.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

#include <string>

IntegrityCheckFlow::IntegrityCheckFlow(LauncherModel& rModel, LauncherController& rController)
    : m_model(rModel), m_controller(rController)
{
}

IntegrityCheckFlow::~IntegrityCheckFlow() = default;

void IntegrityCheckFlow::start()
{
    // one check at a time: the worker reads the list that a second would replace
    if (isRunning() || verifyQueryReply)
    {
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("A verification is already under way."));
        return;
    }
    emit m_controller.ActivateUpdateQueryButtonSignal(false, QString());
    emit m_controller.ActivateUpdateAutoButtonSignal(false, QString());
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QStringLiteral("Verifying..."));
    emit m_controller.ActivateUpdateCancelButtonSignal(true, QString());
    emit m_controller.ActivateUpdateDownloadButtonSignal(false, QString());
    emit m_controller.ActivateUpdateInstallButtonSignal(false, QString());

    // The address joins the service base, a fixed path and the build number: for build 1234 it
    // ends in "Sync/Verify/Unstable/1234/". The model's port then replaces any port the base
    // carried.
    QUrl url(QString::fromStdString(platform::updateServiceUrl()) + QStringLiteral("Sync/Verify/Unstable/") +
                 QString::number(m_model.buildNumber()) + QLatin1Char('/'),
             QUrl::TolerantMode);
    url.setPort(m_model.updateServicePort());

    // The last check's failures and repair offer are dropped, so a new check starts from none.
    m_model.syncModel()->failedFiles().clear();
    emit m_controller.RepairOfferedSignal(0);
    // The worker is made once and reused by every later check. Its signals are connected only
    // here, so each report reaches these slots once.
    if (!verifyThread)
    {
        verifyThread = std::make_unique<VerifyNextFileThread>(*m_model.syncModel());
        // every run's report reaches the GUI thread queued
        connect(verifyThread.get(), &QThread::finished, this, &IntegrityCheckFlow::finishRun);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyPassedSignal, this,
                &IntegrityCheckFlow::filePassed);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyFailedSignal, this,
                &IntegrityCheckFlow::fileFailed);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyMinorProgressSignal, &m_controller,
                &LauncherController::MinorProgress);
        connect(verifyThread.get(), &VerifyNextFileThread::VerifyMajorProgressSignal, &m_controller,
                &LauncherController::MajorProgress);
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    emit m_controller.ActivateUpdateVerifyButtonSignal(false, QString());
    emit m_controller.UpdateMessageEventSignal(
        QStringLiteral("Getting verification data. Please wait for result."));
    verifyQueryReply = m_controller.accessManager()->post(request, m_controller.BuildCredentialsForm());
    // The answer's size is bounded. finishQuery asks BoundedAnswer whether the limit was passed
    // before it reads the body.
    BoundedAnswer::attach(verifyQueryReply, BoundedAnswer::kServiceAnswerLimit);
    connect(verifyQueryReply, &QNetworkReply::finished, this, &IntegrityCheckFlow::finishQuery);
    // errorOccurred is Qt 5.15's name of the reply's error signal
    connect(verifyQueryReply, &QNetworkReply::errorOccurred, this, &IntegrityCheckFlow::queryError);

    emit m_controller.UpdatesMajorProgressSignal(0, 0);
    emit m_controller.UpdatesMinorProgressSignal(0, 0);
}

// This only asks the worker to stop. finishRun sees the stop as an index of kStopped and reports a
// cancel. A cancel sent while only the query is pending is undone by the Reset in finishQuery.
void IntegrityCheckFlow::cancel()
{
    // the file under way is finished first; the run after it stops
    if (verifyThread)
        verifyThread->RequestStop();
    emit m_controller.UpdatesMajorProgressSignal(0, 0);
    emit m_controller.UpdatesMinorProgressSignal(0, 0);
}

bool IntegrityCheckFlow::isRunning() const
{
    // between two files' runs the worker is not running, but the check is
    return verifyThread && (verifyThread->isRunning() || m_bChecking);
}

// Ends a check before the worker ever ran: the verify button comes back, cancel goes away, and the
// end is reported as NotChecked.
void IntegrityCheckFlow::endEarly(const QString& qstrMessage)
{
    emit m_controller.UpdateMessageEventSignal(qstrMessage);
    emit m_controller.VerficationCompletedSignal();
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QStringLiteral("Verify"));
    emit m_controller.ActivateUpdateCancelButtonSignal(false, QString());
    emit m_controller.VerificationEndedSignal(LauncherController::VerificationEnd::NotChecked);
}

void IntegrityCheckFlow::finishQuery()
{
    // A reply already taken is not handled twice.
    if (!verifyQueryReply)
        return;
    // the query is over once it answered
    QNetworkReply* pReply = verifyQueryReply;
    // The pointer is cleared before any early end, so start can begin a new check right after. The
    // reply is deleted later because this runs inside its own signal.
    verifyQueryReply = nullptr;
    pReply->deleteLater();
    const BoundedAnswer* pAnswer = BoundedAnswer::of(pReply);
    // A passed size limit is reported ahead of any network error, with its own message.
    if (pAnswer->exceeded())
    {
        endEarly(pAnswer->exceededMessage(QStringLiteral("verification")));
        return;
    }
    if (pReply->error() != QNetworkReply::NoError)
    {
        const QVariant status = pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An HTTP answer gives its code and phrase, such as "the service answered 404 Not Found.";
        // without a status Qt's error text is used.
        const QString qstrReason =
            status.isValid()
                ? QStringLiteral("the service answered %1 %2.")
                      .arg(status.toInt())
                      .arg(pReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                : pReply->errorString();
        endEarly(QStringLiteral("The verification data could not be fetched: ") + qstrReason);
        return;
    }
    const QByteArray body = BoundedAnswer::of(pReply)->body();
    const QString qstrUnreadable =
        QStringLiteral("The update service's verification answer could not be read.");
    if (body.isEmpty())
    {
        endEarly(qstrUnreadable);
        return;
    }
    // the digests count only when the service vouches for them
    const updatetrust::AnswerCheck check = updatetrust::checkAnswer(
        body, pReply->rawHeader(updatetrust::kSignatureHeader), m_model.buildNumber(),
        QDateTime::currentSecsSinceEpoch(), updatetrust::trustedKeys());
    // An answer that is unsigned, signed by an unknown key, for another build or out of date
    // yields the refusal text from updatetrust, and nothing is checked.
    if (!check.usable())
    {
        endEarly(updatetrust::refusal(check, QStringLiteral("verification"), m_model.buildNumber()));
        return;
    }

    // decoded strictly when a key vouches for it
    const trust::Answer& answer = check.answer;
    // Without a verify file, the answer's error field picks the message. An unusable or unknown
    // error gives the generic one.
    if (!answer.verifyFile.present)
    {
        const std::string error = answer.error.usable() ? answer.error.value : std::string();
        if (error == "not available")
            endEarly(QStringLiteral("No verification file available for this build."));
        else if (error == "invalid path")
            endEarly(
                QStringLiteral("Invalid path submitted by this application or there is any error with the "
                               "verification service."));
        else
            endEarly(qstrUnreadable);
        return;
    }
    if (!answer.verifyFile.valid)
    {
        endEarly(qstrUnreadable);
        return;
    }
    const QByteArray verifyText = QByteArray::fromStdString(answer.verifyFile.value);

    // A check that checked nothing is not reported as passed: the data must
    // name files, and be read to its end.
    bool bWhole = true;
    // bWhole goes false when a line passes kMaxLineLength characters; the pairs read up to then
    // are discarded.
    QList<SyncModel::VerifyEntry> list = InstallIntegrity::parseVerifyFile(verifyText, &bWhole);
    if (!bWhole)
    {
        // The list is emptied so that no earlier check's list stays behind for the worker.
        m_model.syncModel()->verifyList().clear();
        endEarly(QStringLiteral("The verification data has a line longer than %1 characters; nothing was "
                                "checked.")
                     .arg(InstallIntegrity::kMaxLineLength));
        return;
    }
    if (!InstallIntegrity::namesAnyFile(list))
    {
        m_model.syncModel()->verifyList().clear();
        endEarly(QStringLiteral("The verification data named no files; nothing was checked."));
        return;
    }
    // The worker was built on the sync model and reads this list, so the list is stored before it
    // starts.
    m_model.syncModel()->verifyList() = list;
    // a cancel before the data came has no lasting effect
    verifyThread->Reset();
    // This is set before the first run, so isRunning stays true in the gap between runs.
    m_bChecking = true;
    verifyThread->start();
}

void IntegrityCheckFlow::queryError(QNetworkReply::NetworkError eCode)
{
    // the query's failure is not reported; the reply still finishes
    Q_UNUSED(eCode);
}

void IntegrityCheckFlow::filePassed(QString rqstrPath)
{
    emit m_controller.UpdateMessageEventSignal(rqstrPath + QStringLiteral(" passed integrity check."));
}

// Each failed path is kept for the summary and for the repair offer.
void IntegrityCheckFlow::fileFailed(QString rqstrPath)
{
    m_model.syncModel()->failedFiles().append(rqstrPath);
    emit m_controller.UpdateMessageEventSignal(rqstrPath + QStringLiteral(" failed integrity check."));
}

void IntegrityCheckFlow::finishRun()
{
    // The worker's index after its run: a list of 3 pairs with index 1 starts another run, while
    // index 3 ends the check. kStopped lies outside every list and marks a cancel.
    const quint32 uiIndex = verifyThread->currentIndex();
    if (uiIndex < static_cast<quint32>(m_model.syncModel()->verifyList().size()))
    {
        verifyThread->start();
        return;
    }
    m_bChecking = false;
    if (uiIndex == VerifyNextFileThread::kStopped)
    {
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Verification as been canceled."));
    }
    else
    {
        emit m_controller.UpdateMessageEventSignal(QStringLiteral("Install has been checked."));
        const QStringList failed = m_model.syncModel()->failedFiles();
        if (!failed.isEmpty())
        {
            emit m_controller.UpdateMessageEventSignal(
                QStringLiteral("One or more critical simulation files failed verification."));
            for (const QString& rqstrPath : failed)
                emit m_controller.UpdateMessageEventSignal(rqstrPath +
                                                           QStringLiteral(" failed verification."));
        }
        else
        {
            emit m_controller.UpdateMessageEventSignal(
                QStringLiteral("All critical simulation files passed verification"));
        }
    }
    emit m_controller.VerficationCompletedSignal();
    emit m_controller.ActivateUpdateVerifyButtonSignal(true, QStringLiteral("Verify"));
    emit m_controller.ActivateUpdateCancelButtonSignal(false, QString());
    // the files that failed can be fetched again
    if (uiIndex != VerifyNextFileThread::kStopped)
        emit m_controller.RepairOfferedSignal(static_cast<int>(m_model.syncModel()->failedFiles().size()));
    // The end kind follows the same index test: kStopped is Canceled, anything else Checked.
    emit m_controller.VerificationEndedSignal(uiIndex == VerifyNextFileThread::kStopped
                                                  ? LauncherController::VerificationEnd::Canceled
                                                  : LauncherController::VerificationEnd::Checked);
}
