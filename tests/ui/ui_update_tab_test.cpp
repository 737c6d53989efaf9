// The window's Update tab: how it shows the controller's messages, progress
// and button states, and which controller operation each press and each tab
// selection leads to. The controller is the real one; its requests never
// leave the machine (a local package, or a status file that cannot be made).
#include "controller/LauncherController.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "ui/LauncherView.h"
#include "ui/LiveProgress.h"

#include "tests/support/LauncherFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <memory>

namespace
{

// The fixture's model outlives each test, so the sync fields a test sets (build, location, marker
// files, folder, auto update) are put back to empty, zero or false before the next one sees them.
void resetSyncModel(LauncherModel& rModel)
{
    SyncModel* pSync = rModel.syncModel();
    pSync->setTargetBuild(0);
    pSync->setUpdateLocation(QString());
    pSync->setActionTarget(QString());
    pSync->setUrlMarkerFile(QString());
    pSync->setUpdateDataFolder(QString());
    pSync->setStatusMarkerFile(QString());
    pSync->setAutoUpdate(false);
}

} // namespace

// Update tab tests that drive a real LauncherView by emitting the controller's signals directly
// and reading back widget state.
class UpdateTabTest : public QObject
{
    Q_OBJECT

    // made first and gone last: every window and dialog of the test is built on it
    LauncherFixture m_launcher;

private slots:
    void init();
    void cleanup();

    void repairIsOfferedAfterFailedFiles();

    void messageLog_data();
    void messageLog();
    void batchedLogShowsWhatLineByLineShowed_data();
    void batchedLogShowsWhatLineByLineShowed();
    void manyLinesReachTheLogTogether();
    void progressInWholePercent_data();
    void progressInWholePercent();
    void buttonsFollowTheController_data();
    void buttonsFollowTheController();
    void queryErrorReplacesTheLog();
    void updateFoundShowsTheBuild();
    void upperCaseSchemeLeadsNowhere();
    void localFolderFillsTheUpdateFolders();
    void upToDateWithoutLocation();
    void updatePressedTwiceDuringAnAutomaticRun();
    void tabSelection_data();
    void tabSelection();
    void downloadCompletedAndVerificationFinished();
    void runTextsCarryRateAndTimeLeft_data();
    void runTextsCarryRateAndTimeLeft();
    void modDownloadTitleCarriesRateAndTimeLeft();

private:
    // Widgets are looked up by object name on the current view; a wrong name gives null.
    QPushButton* button(const char* pszName) const { return m_view->findChild<QPushButton*>(pszName); }
    QProgressBar* bar(const char* pszName) const { return m_view->findChild<QProgressBar*>(pszName); }
    QPlainTextEdit* log() const { return m_view->findChild<QPlainTextEdit*>("UpdatesStatusTextBox"); }
    void selectUpdateTab();

    // m_data is a new temporary data folder for each test, and m_view is a new view; both are made
    // in init.
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<LauncherView> m_view;
};

void UpdateTabTest::init()
{
    // The model is given a fresh data folder with an Updates subfolder, build 1040 and no login
    // before the view is built, so the view starts from that state.
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    QVERIFY(QDir().mkpath(m_data->filePath(QStringLiteral("Updates"))));
    m_launcher.model.setDataPath(m_data->path());
    m_launcher.model.setBuildNumber(1040);
    m_launcher.model.setLoginStatus(LauncherModel::LoginNone);
    resetSyncModel(m_launcher.model);
    m_view = std::make_unique<LauncherView>(m_launcher.model, m_launcher.controller);
}

void UpdateTabTest::cleanup()
{
    // The view is destroyed before the sync fields are reset, and init builds a new one for the
    // next test.
    m_view.reset();
    resetSyncModel(m_launcher.model);
}

void UpdateTabTest::selectUpdateTab()
{
    auto* pTabs = m_view->findChild<QTabWidget*>("MainTabWidget");
    // Passing through index 0 first means the Update tab, when it is not the first tab, is newly
    // selected, so the view's tab selection handling runs on each call.
    pTabs->setCurrentIndex(0);
    pTabs->setCurrentWidget(m_view->findChild<QWidget*>("UpdateTab"));
}

void UpdateTabTest::messageLog_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("log");

    // Only the exact lowercase "clear" empties the log; "Clear" is logged as it is, and markup is
    // shown as literal text.
    QTest::newRow("lines are appended") << QStringList{"one", "two"} << "one\ntwo";
    QTest::newRow("\"clear\" empties the log") << QStringList{"one", "clear", "two"} << "two";
    QTest::newRow("\"Clear\" is a line like any other") << QStringList{"one", "Clear"} << "one\nClear";
    QTest::newRow("a line with markup stays text") << QStringList{"<b>x</b>"} << "<b>x</b>";
}

void UpdateTabTest::messageLog()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, log);
    for (const QString& message : messages)
        emit m_launcher.controller.UpdateMessageEventSignal(message);
    // QTRY_COMPARE polls, because the test allows the log to be written after a turn of the event
    // loop rather than at once.
    QTRY_COMPARE(this->log()->toPlainText(), log);
}

void UpdateTabTest::batchedLogShowsWhatLineByLineShowed_data()
{
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("empty lines first in an empty log") << QStringList{"", "", "one", "", "two"};
    QTest::newRow("empty lines after a clear") << QStringList{"one", "clear", "", "two", ""};
    QTest::newRow("a line ending in a carriage return") << QStringList{"one\r", "two", "three\r\n", "four"};
    QTest::newRow("a line of several lines") << QStringList{"one\ntwo", "three"};
}

// A bare QPlainTextEdit fed one message at a time, with the same "clear" rule, is the reference;
// however the view groups lines, its log must match that reference, including leading empty lines,
// carriage returns and embedded newlines.
void UpdateTabTest::batchedLogShowsWhatLineByLineShowed()
{
    QFETCH(QStringList, messages);
    QPlainTextEdit lineByLine;
    for (const QString& message : messages)
    {
        emit m_launcher.controller.UpdateMessageEventSignal(message);
        if (message == QLatin1String("clear"))
            lineByLine.clear();
        else
            lineByLine.appendPlainText(message);
    }
    QTRY_COMPARE(log()->toPlainText(), lineByLine.toPlainText());
    // The block count is compared too, since equal plain text can still be split into blocks
    // differently.
    QCOMPARE(log()->blockCount(), lineByLine.blockCount());
}

void UpdateTabTest::manyLinesReachTheLogTogether()
{
    // a verification of 5,000 files sends a line each, and the log is emptied halfway
    const int kLines = 5000;
    // Each edit of the log's document emits contentsChange, so the spy counts how many separate
    // edits reach it.
    QSignalSpy changes(log()->document(), &QTextDocument::contentsChange);
    QStringList expected;
    for (int i = 0; i < kLines; ++i)
    {
        if (i == kLines / 2)
        {
            emit m_launcher.controller.UpdateMessageEventSignal(QStringLiteral("clear"));
            expected.clear();
        }
        const QString line = QStringLiteral("../Content/File%1.dat passed integrity check.").arg(i);
        emit m_launcher.controller.UpdateMessageEventSignal(line);
        expected << line;
    }
    QTRY_COMPARE(log()->toPlainText(), expected.join(QLatin1Char('\n')));
    // 5,001 messages may cause at most 5000 / 100 = 50 document changes, so the lines must reach
    // the log in batches rather than one edit each.
    QVERIFY2(changes.count() <= kLines / 100, qPrintable(QString::number(changes.count())));
}

void UpdateTabTest::progressInWholePercent_data()
{
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("value");

    // The expected value is current * 100 / total, truncated: 2 of 3 gives 66, and 3 GiB of 12 GiB
    // gives 25, a value whose inputs need 64-bit arithmetic.
    QTest::newRow("half") << qint64(512) << qint64(1024) << 50;
    QTest::newRow("truncated, not rounded") << qint64(2) << qint64(3) << 66;
    QTest::newRow("all") << qint64(1024) << qint64(1024) << 100;
    QTest::newRow("beyond 32 bits") << qint64(3) * 1024 * 1024 * 1024 << qint64(12) * 1024 * 1024 * 1024
                                    << 25;
    // A total of 0 or -1 leaves the bar at the 7 set beforehand.
    QTest::newRow("no total keeps the bar") << qint64(5) << qint64(0) << 7;
    QTest::newRow("an unknown total keeps the bar") << qint64(5) << qint64(-1) << 7;
}

void UpdateTabTest::progressInWholePercent()
{
    QFETCH(qint64, current);
    QFETCH(qint64, total);
    QFETCH(int, value);

    // Both bars start at 7, so an untouched bar can be told apart from one that was set.
    bar("updateMinorProgressBar")->setValue(7);
    bar("updateMajorProgressBar")->setValue(7);
    emit m_launcher.controller.UpdatesMinorProgressSignal(current, total);
    QCOMPARE(bar("updateMinorProgressBar")->value(), value);
    // A minor progress report must leave the major bar alone.
    QCOMPARE(bar("updateMajorProgressBar")->value(), 7);
    emit m_launcher.controller.UpdatesMajorProgressSignal(current, total);
    QCOMPARE(bar("updateMajorProgressBar")->value(), value);
}

void UpdateTabTest::buttonsFollowTheController_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Update") << "updateAutoButton"
                            << "Update";
    QTest::newRow("Verify") << "updateVerifyButton"
                            << "Verify";
    QTest::newRow("Cancel") << "updateCancelButton"
                            << "Cancel";
}

void UpdateTabTest::buttonsFollowTheController()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    // The row's object name is turned into the Latin-1 C string that findChild takes.
    QPushButton* pButton = button(name.toLatin1().constData());
    QCOMPARE(pButton->text(), caption);
    // Chooses the controller signal that belongs to the button named in the current row.
    const auto activate = [&](bool bActivate, const QString& rqstrLabel)
    {
        if (name == QLatin1String("updateAutoButton"))
            emit m_launcher.controller.ActivateUpdateAutoButtonSignal(bActivate, rqstrLabel);
        else if (name == QLatin1String("updateVerifyButton"))
            emit m_launcher.controller.ActivateUpdateVerifyButtonSignal(bActivate, rqstrLabel);
        else
            emit m_launcher.controller.ActivateUpdateCancelButtonSignal(bActivate, rqstrLabel);
    };
    // A label given with the state replaces the caption, and false disables the button.
    activate(false, QStringLiteral("Working..."));
    QVERIFY(!pButton->isEnabled());
    QCOMPARE(pButton->text(), QStringLiteral("Working..."));
    // an empty label leaves the caption
    activate(true, QString());
    QVERIFY(pButton->isEnabled());
    QCOMPARE(pButton->text(), QStringLiteral("Working..."));
}

void UpdateTabTest::queryErrorReplacesTheLog()
{
    emit m_launcher.controller.UpdateMessageEventSignal(
        QStringLiteral("Checking for updates. Please wait for result."));
    // The error text replaces the earlier log line rather than being appended to it.
    emit m_launcher.controller.RemoteUpdateQueryErrorSignal(QNetworkReply::HostNotFoundError);
    QCOMPARE(log()->toPlainText(),
             QStringLiteral("An error occurred while attempting to connect to update server."));
}

void UpdateTabTest::updateFoundShowsTheBuild()
{
    SyncModel* pSync = m_launcher.model.syncModel();
    // Loopback port 9 is the address; the expected log shows the query's finish is handled without
    // any request.
    pSync->setUpdateLocation(QStringLiteral("https://127.0.0.1:9/packages/"));
    pSync->setTargetBuild(1052);
    button("updateAutoButton")->setEnabled(false);
    QSignalSpy downloads(&m_launcher.controller, &LauncherController::RemoteUpdateDownloadStartedSignal);

    emit m_launcher.controller.RemoteUpdateQueryFinishSignal();
    QTRY_COMPARE(
        log()->toPlainText(),
        QStringLiteral(
            "Update to build 1052 found. Click the \"Update\" button to download and install update."));
    QVERIFY(button("updateAutoButton")->isEnabled());
    // Finding an update only announces it and enables Update; with auto update off, no download
    // starts.
    QCOMPARE(downloads.count(), 0);
}

void UpdateTabTest::upperCaseSchemeLeadsNowhere()
{
    SyncModel* pSync = m_launcher.model.syncModel();
    // Even with auto update on, an upper-case scheme leads to nothing: the log stays empty, Update
    // stays disabled, no download button is shown and no data folder is set.
    pSync->setUpdateLocation(QStringLiteral("HTTPS://127.0.0.1:9/packages/"));
    pSync->setTargetBuild(1052);
    pSync->setAutoUpdate(true);
    button("updateAutoButton")->setEnabled(false);
    QSignalSpy downloadButton(&m_launcher.controller,
                              &LauncherController::ActivateUpdateDownloadButtonSignal);

    emit m_launcher.controller.RemoteUpdateQueryFinishSignal();
    QCOMPARE(log()->toPlainText(), QString());
    QVERIFY(!button("updateAutoButton")->isEnabled());
    QCOMPARE(downloadButton.count(), 0);
    QCOMPARE(pSync->updateDataFolder(), QString());
}

void UpdateTabTest::localFolderFillsTheUpdateFolders()
{
    SyncModel* pSync = m_launcher.model.syncModel();
    const QString updates = m_launcher.model.updatesPath();
    pSync->setUpdateLocation(updates + QStringLiteral("1040/1052/"));
    pSync->setTargetBuild(1052);
    button("updateAutoButton")->setEnabled(false);
    // a complete update folder on disk: the query finds it without a request
    const quint32 uiBuild = m_launcher.model.buildNumber();
    m_launcher.model.setBuildNumber(1040);
    const auto restoreBuild = qScopeGuard([this, uiBuild] { m_launcher.model.setBuildNumber(uiBuild); });
    QVERIFY(QDir().mkpath(updates + QStringLiteral("1040/1052/Data")));
    // The status file holding "COMPLETE" is what makes the folder count as a finished update.
    QVERIFY(testsupport::writeFile(updates + QStringLiteral("1040/1052/1052.status"), "COMPLETE"));

    m_launcher.controller.CheckForUpdates();
    // Each field comes from the location and target build: Data/ below it for the data folder, and
    // 1052.action and 1052.url for the action and URL markers.
    QCOMPARE(pSync->updateLocation(), updates + QStringLiteral("1040/1052/"));
    QCOMPARE(pSync->updateDataFolder(), updates + QStringLiteral("1040/1052/Data/"));
    QCOMPARE(pSync->actionTarget(), updates + QStringLiteral("1040/1052/1052.action"));
    QCOMPARE(pSync->urlMarkerFile(), updates + QStringLiteral("1040/1052/1052.url"));
    QVERIFY(button("updateAutoButton")->isEnabled());
}

// The Repair button shows only while a check's failed files can be fetched
// again, and asks the controller for the repair.
void UpdateTabTest::repairIsOfferedAfterFailedFiles()
{
    QPushButton* pRepair = button("updateRepairButton");
    QVERIFY(pRepair);
    QVERIFY(pRepair->isHidden());
    // Two fetchable failed files make Repair visible and enabled.
    emit m_launcher.controller.RepairOfferedSignal(2);
    QVERIFY(!pRepair->isHidden() && pRepair->isEnabled());
    // no failed files to repair: the controller says so, nothing is asked
    QSignalSpy said(&m_launcher.controller, &LauncherController::UpdateMessageEventSignal);
    // With no failed files recorded by the controller, a click gives exactly one message and asks
    // for nothing more.
    QTest::mouseClick(pRepair, Qt::LeftButton);
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.first().first().toString(),
             QStringLiteral("There is nothing to repair: the last check found no failed files."));
    // A count of 0 hides the button again.
    emit m_launcher.controller.RepairOfferedSignal(0);
    QVERIFY(pRepair->isHidden());
}

void UpdateTabTest::upToDateWithoutLocation()
{
    // While logged out, a query's finish with a target but no location leaves the log as it was;
    // once logged in, the same finish reports that the simulation is up to date.
    m_launcher.model.syncModel()->setTargetBuild(1052);
    emit m_launcher.controller.UpdateMessageEventSignal(QStringLiteral("older"));
    emit m_launcher.controller.RemoteUpdateQueryFinishSignal();
    QTRY_COMPARE(log()->toPlainText(), QStringLiteral("older"));

    m_launcher.model.setLoginStatus(LauncherModel::LoginSucceeded);
    emit m_launcher.controller.RemoteUpdateQueryFinishSignal();
    QTRY_COMPARE(log()->toPlainText(), QStringLiteral("No remote updates found. Simulation is up to date."));
}

void UpdateTabTest::updatePressedTwiceDuringAnAutomaticRun()
{
    SyncModel* pSync = m_launcher.model.syncModel();
    // the package is asked of a peer that never answers (not even the TLS
    // handshake): the run stays under way
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    pSync->setUpdateLocation(QStringLiteral("https://127.0.0.1:%1/packages/").arg(silent.serverPort()));
    pSync->setTargetBuild(1052);
    // The method and port point the request at the silent server.
    pSync->setMethod(QStringLiteral("GET"));
    pSync->setPort(silent.serverPort());
    pSync->setStatusMarkerFile(m_data->filePath(QStringLiteral("1052.status")));
    pSync->setActionTarget(m_data->filePath(QStringLiteral("1052.action")));
    pSync->setUpdateDataFolder(m_data->filePath(QStringLiteral("Data/")));
    // The action file lists a single entry, ending in CRLF.
    QVERIFY(testsupport::writeFile(pSync->actionTarget(), "file://Core\r\n"));
    // Declared after the server, the guard runs before the server closes, so the pending download
    // is always cancelled while its peer still exists.
    const auto cancel = qScopeGuard([this] { m_launcher.controller.CancelUpdateDownload(); });
    QSignalSpy downloadButton(&m_launcher.controller,
                              &LauncherController::ActivateUpdateDownloadButtonSignal);

    // The press turns auto update on and shows the download button once, with "Downloading..." as
    // its label argument.
    QTest::mouseClick(button("updateAutoButton"), Qt::LeftButton);
    QVERIFY(pSync->autoUpdate());
    QCOMPARE(downloadButton.count(), 1);
    QCOMPARE(downloadButton.at(0).at(1).toString(), QStringLiteral("Downloading..."));

    // the run disabled the button; a second press is a call all the same
    QMetaObject::invokeMethod(m_view.get(), "UpdateAutoButtonReleaseEvent");
    // The count staying at 1 shows that the second call does not start another download.
    QCOMPARE(downloadButton.count(), 1);
}

void UpdateTabTest::tabSelection_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<uint>("target");
    QTest::addColumn<bool>("queried");

    // A query is expected only when logged in with no target build known; a known target, a
    // pending login or no login means no query.
    QTest::newRow("logged out") << int(LauncherModel::LoginNone) << 0u << false;
    QTest::newRow("a login under way") << int(LauncherModel::LoginInProgress) << 0u << false;
    QTest::newRow("logged in, no update known") << int(LauncherModel::LoginSucceeded) << 0u << true;
    QTest::newRow("logged in, an update known") << int(LauncherModel::LoginSucceeded) << 1052u << false;
}

void UpdateTabTest::tabSelection()
{
    QFETCH(int, status);
    QFETCH(uint, target);
    QFETCH(bool, queried);

    // an update on disk answers the query without a request
    QVERIFY(testsupport::writeFile(m_launcher.model.updatesPath() + QStringLiteral("Vl2_1040-1052.vlbz2"),
                                   "pkg"));
    m_launcher.model.setLoginStatus(status);
    m_launcher.model.syncModel()->setTargetBuild(target);
    QSignalSpy queryButton(&m_launcher.controller, &LauncherController::ActivateUpdateQueryButtonSignal);

    selectUpdateTab();

    const bool bLoggedIn = status == LauncherModel::LoginSucceeded;
    QCOMPARE(queryButton.count() > 0, queried);
    // Cancel is enabled only in the row that is logged in with an update already known.
    QCOMPARE(button("updateCancelButton")->isEnabled(), false == queried && bLoggedIn);
    if (!bLoggedIn)
    {
        QVERIFY(!button("updateAutoButton")->isEnabled());
        QVERIFY(!button("updateVerifyButton")->isEnabled());
    }
    if (queried)
    {
        QTRY_COMPARE(log()->toPlainText(),
                     QStringLiteral("Local update found. Click the \"Update\" button to install the update"));
        QVERIFY(button("updateAutoButton")->isEnabled());
        QVERIFY(!button("updateVerifyButton")->isEnabled());
        // The update location becomes the package's bare file name, not its full path.
        QCOMPARE(m_launcher.model.syncModel()->updateLocation(), QStringLiteral("Vl2_1040-1052.vlbz2"));
    }
}

void UpdateTabTest::downloadCompletedAndVerificationFinished()
{
    // The start of a download enables both bars.
    emit m_launcher.controller.RemoteUpdateDownloadStartedSignal();
    QVERIFY(bar("updateMinorProgressBar")->isEnabled());
    QVERIFY(bar("updateMajorProgressBar")->isEnabled());
    emit m_launcher.controller.UpdatesMinorProgressSignal(1, 2);
    emit m_launcher.controller.UpdatesMajorProgressSignal(1, 2);

    emit m_launcher.controller.RemoteUpdateDownloadCompletedSignal();
    for (const char* pszBar : {"updateMinorProgressBar", "updateMajorProgressBar"})
    {
        QVERIFY(!bar(pszBar)->isEnabled());
        // minimum() - 1 is the value QProgressBar::reset leaves, so a completed download resets
        // both bars as well as disabling them.
        QCOMPARE(bar(pszBar)->value(), bar(pszBar)->minimum() - 1);
    }
    QTRY_COMPARE(log()->toPlainText(),
                 QStringLiteral(
                     "Download complete. Press Install or Update Automatically to complete update process."));

    // The verify button is put into its busy state first, so the test shows that completion undoes
    // it: caption back to "Verify" and the button enabled.
    emit m_launcher.controller.ActivateUpdateVerifyButtonSignal(false, QStringLiteral("Verifying..."));
    emit m_launcher.controller.VerficationCompletedSignal();
    QCOMPARE(button("updateVerifyButton")->text(), QStringLiteral("Verify"));
    QVERIFY(button("updateVerifyButton")->isEnabled());
}

namespace
{

// Decimal megabytes, 1,000,000 bytes, matching the MB and GB in the expected texts.
constexpr qint64 kMB = 1000 * 1000;

} // namespace

// A run fed as the controller reports it, 100 ms of the estimate's clock
// apart: the bars' values stay the percentages, their texts gain the rate
// and the time left at the next refresh, and the plain format comes back
// when the run ends.
void UpdateTabTest::runTextsCarryRateAndTimeLeft_data()
{
    QTest::addColumn<bool>("verification");
    QTest::addColumn<QString>("end"); // "completed", "stopped short" or "finished"
    QTest::addColumn<int>("minorValue");
    QTest::addColumn<int>("majorValue");
    QTest::addColumn<QString>("minorText");
    QTest::addColumn<QString>("majorText");

    // 12 packages of 200 MB at 20 MB/s, the third one 42% done: the run's
    // size is taken from the packages seen so far
    const QString qstrDownloadMinor = QStringLiteral("42% \u00B7 20.0 MB/s");
    // Files 1 and 2 take 100 ticks of 2 MB each and file 3 takes 42, so 200 + 200 + 84 = 484 MB
    // are done; 12 packages × 200 MB gives 2.4 GB; 2 MB per 100 ms is 20 MB/s; and (2400 - 484) /
    // 20 = 95.8 s, shown as 1 min 36 s.
    const QString qstrDownloadMajor =
        QStringLiteral("file 3 of 12 \u00B7 484 MB of about 2.4 GB \u00B7 about 1 min 36 s left");
    // The major value is 2 * 100 / 12 = 16, truncated, from the last major report of file index 2.
    QTest::newRow("an update's download that completes")
        << false << "completed" << 42 << 16 << qstrDownloadMinor << qstrDownloadMajor;
    QTest::newRow("an update's download that stops short")
        << false << "stopped short" << 42 << 16 << qstrDownloadMinor << qstrDownloadMajor;
    // 5,000 files of 4 MB at 400 MB/s, 820 of them checked
    QTest::newRow("an install's verification")
        << true << "finished" << 100 << 16 << "100%"
        << QStringLiteral("file 821 of 5,000 \u00B7 400 MB/s \u00B7 about 42 s left");
}

void UpdateTabTest::runTextsCarryRateAndTimeLeft()
{
    QFETCH(bool, verification);
    QFETCH(QString, end);
    QFETCH(int, minorValue);
    QFETCH(int, majorValue);
    QFETCH(QString, minorText);
    QFETCH(QString, majorText);

    qint64 qintNow = 0;
    auto* pEstimate = m_view->findChild<LiveProgress*>("updateProgressEstimate");
    QVERIFY(pEstimate);
    // A fake clock in milliseconds replaces the estimate's own, so the computed rates depend only
    // on how far qintNow is advanced between reports.
    pEstimate->setClock([&qintNow] { return qintNow; });
    QProgressBar* pMinor = bar("updateMinorProgressBar");
    QProgressBar* pMajor = bar("updateMajorProgressBar");
    LauncherController& rController = m_launcher.controller;

    // the verification's query is held: a peer that takes it and never answers
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    // The environment variable and the model's service port both point at the silent server for
    // this scope, and the guard restores the port afterwards.
    testsupport::ScopedEnv updateUrl(
        "VELORIN_UPDATE_URL", QStringLiteral("https://127.0.0.1:%1/").arg(silent.serverPort()).toStdString());
    const quint16 uiPort = m_launcher.model.updateServicePort();
    m_launcher.model.setUpdateServicePort(silent.serverPort());
    const auto restorePort = qScopeGuard([this, uiPort] { m_launcher.model.setUpdateServicePort(uiPort); });
    if (verification)
    {
        // The slot is invoked by its name as the view spells it, starting a verification whose
        // query the silent server holds.
        QMetaObject::invokeMethod(m_view.get(), "UpdateVerfiyButtonReleaseEvent");
        const qint64 qintFile = 4 * kMB;
        for (int iTick = 0, iFile = 0; iTick < 82; ++iTick)
        {
            qintNow += 100;
            for (int i = 0; i < 10; ++i, ++iFile)
            {
                emit rController.UpdatesMinorProgressSignal(qintFile, qintFile);
                emit rController.UpdatesMajorProgressSignal(iFile, 5000);
            }
        }
    }
    else
    {
        emit rController.RemoteUpdateDownloadStartedSignal();
        const qint64 qintFile = 200 * kMB;
        for (int iFile = 0; iFile < 3; ++iFile)
        {
            // The major report for each file comes before its minor reports, so the rate is
            // measured within the current file.
            emit rController.UpdatesMajorProgressSignal(iFile, 12);
            const int iTicks = iFile < 2 ? 100 : 42;
            for (int iTick = 1; iTick <= iTicks; ++iTick)
            {
                qintNow += 100;
                emit rController.UpdatesMinorProgressSignal(iTick * 2 * kMB, qintFile);
            }
        }
    }
    QCOMPARE(pMinor->value(), minorValue);
    QCOMPARE(pMajor->value(), majorValue);
    // the texts follow at the next refresh, not with every report
    QCOMPARE(pMajor->format(), QStringLiteral("%p%"));
    QTRY_COMPARE(pMajor->text(), majorText);
    QCOMPARE(pMinor->text(), minorText);
    QCOMPARE(pMinor->value(), minorValue);
    QCOMPARE(pMajor->value(), majorValue);

    // Each row ends its run in its own way: download completed, the cancel button disabled, or
    // verification completed.
    if (end == QLatin1String("completed"))
        emit rController.RemoteUpdateDownloadCompletedSignal();
    else if (end == QLatin1String("stopped short"))
        emit rController.ActivateUpdateCancelButtonSignal(false, QString());
    else
        emit rController.VerficationCompletedSignal();
    for (QProgressBar* pBar : {pMinor, pMajor})
        QCOMPARE(pBar->format(), QStringLiteral("%p%"));
    // Stopping short keeps the values and leaves a plain percentage text.
    if (end == QLatin1String("stopped short"))
    {
        // the values stay, as before
        QCOMPARE(pMinor->value(), minorValue);
        QCOMPARE(pMajor->value(), majorValue);
        QCOMPARE(pMinor->text(), QStringLiteral("42%"));
    }
    // no later refresh brings the texts back
    QVERIFY(!pEstimate->isRunning());
}

// A mod package's progress is shown in the title bar: it gains the rate and
// the time left, and loses them when the download ends.
void UpdateTabTest::modDownloadTitleCarriesRateAndTimeLeft()
{
    qint64 qintNow = 0;
    auto* pEstimate = m_view->findChild<LiveProgress*>("modProgressEstimate");
    QVERIFY(pEstimate);
    pEstimate->setClock([&qintNow] { return qintNow; });
    LauncherController& rController = m_launcher.controller;

    // A queue of 2 is shown as the current file plus "1 more queued".
    emit rController.DownloadModQueueSizeSignal(2);
    emit rController.DownloadModCurrentFileSignal(QStringLiteral("Track Pack.vlmod"));
    // 24 MB at 2 MB/s, 10 MB done
    for (int iTick = 1; iTick <= 50; ++iTick)
    {
        qintNow += 100;
        // 200,000 bytes every 100 ms is 2 MB/s; after 50 ticks, 10 MB of 24 MB is 41.67%, shown as
        // 41%, and the 14 MB left at 2 MB/s gives about 7 s.
        emit rController.ModDownloadProgressSignal(iTick * 200 * 1000, 24 * kMB);
    }
    QTRY_COMPARE(m_view->windowTitle(),
                 QStringLiteral("Velorin Launcher - downloading Track Pack.vlmod: 41% \u00B7 2.0 MB/s \u00B7 "
                                "about 7 s left, 1 more queued"));
    // the end of a download reports 0 of 0
    emit rController.ModDownloadProgressSignal(0, 0);
    // The title keeps the last percentage but drops the rate and the time left.
    QCOMPARE(m_view->windowTitle(),
             QStringLiteral("Velorin Launcher - downloading Track Pack.vlmod: 41%, 1 more queued"));
    emit rController.DownloadModQueueSizeSignal(0);
    // An empty queue brings back the plain window title.
    QCOMPARE(m_view->windowTitle(), QStringLiteral("Velorin Launcher"));
}

// QTEST_MAIN creates a full application object, which the widgets need.
QTEST_MAIN(UpdateTabTest)
#include "ui_update_tab_test.moc"
