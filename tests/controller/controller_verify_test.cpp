// The integrity check against the stand-in update service over verified TLS,
// in an install tree of the test's own: what the update tab is told (log
// lines, buttons, bars), in order, and what the model keeps.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"

#include "tests/support/InstallTree.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

namespace
{

const QString kGetting = QStringLiteral("Getting verification data. Please wait for result.");
const QString kChecked = QStringLiteral("Install has been checked.");
const QString kAllPassed = QStringLiteral("All critical simulation files passed verification");
const QString kSomeFailed = QStringLiteral("One or more critical simulation files failed verification.");
const QString kCanceled = QStringLiteral("Verification as been canceled.");
const QString kNotAvailable = QStringLiteral("No verification file available for this build.");
const QString kUnreadable = QStringLiteral("The update service's verification answer could not be read.");
// a signed answer whose member is not of its type is refused whole
const QString kNotStrict = QStringLiteral("The verification answer is signed but does not read strictly, or "
                                          "does not say which build it is for, when it "
                                          "expires or what its files are; it is refused.");
// The log line when the service refuses the credentials; the wrong-password case expects it as the
// only line after kGetting.
const QString kRefused =
    QStringLiteral("The verification data could not be fetched: the service answered 401 Unauthorized.");
const QString kInvalidPath = QStringLiteral(
    "Invalid path submitted by this application or there is any error with the verification service.");
const QString kNamedNoFiles = QStringLiteral("The verification data named no files; nothing was checked.");
const QString kLineTooLong =
    QStringLiteral("The verification data has a line longer than 4095 characters; nothing was checked.");

// The per-file log line carries the path exactly as the data names it, unresolved, so backslashes
// or absolute paths show as given.
QString passed(const QString& qstrPath)
{
    return qstrPath + QStringLiteral(" passed integrity check.");
}

QString failed(const QString& qstrPath)
{
    return qstrPath + QStringLiteral(" failed integrity check.");
}

// The log's closing lines for a run that was not cancelled.
QStringList summary(const QStringList& failedFiles)
{
    // With no failures the summary is two lines; otherwise each failed path adds one line in the
    // order given, so {kChanged} yields three lines.
    if (failedFiles.isEmpty())
        return {kChecked, kAllPassed};
    QStringList lines{kChecked, kSomeFailed};
    for (const QString& rqstrPath : failedFiles)
        lines << rqstrPath + QStringLiteral(" failed verification.");
    return lines;
}

QByteArray digestOf(const QByteArray& bytes)
{
    // Hex SHA-256 of the bytes, as the service text carries it; case 2005 upper-cases it and
    // expects every file to fail, so the digests are compared as exact text.
    return QByteArray::fromStdString(testsupport::sha256Hex(bytes.toStdString()));
}

// One entry of the service's verification text.
QString pair(const QString& qstrPath, const QByteArray& digest)
{
    // Each entry is a path line and a checksum line, each ending in a newline; case 2013 drops
    // only the last newline with chopped(1).
    return QStringLiteral("file://") + qstrPath + QStringLiteral("\nSHA-256: ") +
           QString::fromLatin1(digest) + QLatin1Char('\n');
}

// What VerifyInstall tells the window before the answer comes.
const QStringList kQueryEvents{
    "query:0",   "auto:0",   "verify:0:Verifying...", "cancel:1",  "download:0",
    "install:0", "verify:0", "msg:" + kGetting,       "major:0/0", "minor:0/0",
};

// Written to Match.exe inside the install and to the copy outside it, so the outside links would
// match if they were read.
const QByteArray kMatchBytes = "the installed bytes\n";
const QByteArray kAsInstalled = "as installed\n";
// Written after the services have started, so the service's digest, taken of kAsInstalled, no
// longer matches the file.
const QByteArray kChangedByHand = "changed by hand\n";
// The "../" prefix climbs from the launcher folder to the install root, so this names the file
// initTestCase writes at root()/Bin64/Match.exe.
const QString kMatch = QStringLiteral("../Bin64/Match.exe");
const QString kChanged = QStringLiteral("../Bin64/Changed.exe");
const QString kEmpty = QStringLiteral("../Bin32/Empty.dat");
const QString kLarge = QStringLiteral("../Data/Large.pak");
// 64 << 20 is 67108864 bytes; the cancel test recognises the large file's progress reports by this
// total.
const qint64 kLargeSize = 64 << 20;

// Everything the controller tells the window, in order.
class Recorder : public QObject
{
public:
    // Connects each update-tab signal to a lambda that appends to events, so the list keeps the
    // exact order of emission across all signals.
    explicit Recorder(LauncherController& rController)
    {
        button(rController, &LauncherController::ActivateUpdateQueryButtonSignal, "query");
        button(rController, &LauncherController::ActivateUpdateAutoButtonSignal, "auto");
        button(rController, &LauncherController::ActivateUpdateVerifyButtonSignal, "verify");
        button(rController, &LauncherController::ActivateUpdateCancelButtonSignal, "cancel");
        button(rController, &LauncherController::ActivateUpdateDownloadButtonSignal, "download");
        button(rController, &LauncherController::ActivateUpdateInstallButtonSignal, "install");
        connect(&rController, &LauncherController::UpdateMessageEventSignal, this,
                [this](const QString& rqstrMessage)
                {
                    events << QStringLiteral("msg:") + rqstrMessage;
                    messages << rqstrMessage;
                });
        connect(&rController, &LauncherController::UpdatesMajorProgressSignal, this,
                [this](qint64 qintCurrent, qint64 qintTotal)
                { events << QStringLiteral("major:%1/%2").arg(qintCurrent).arg(qintTotal); });
        connect(&rController, &LauncherController::UpdatesMinorProgressSignal, this,
                [this](qint64 qintCurrent, qint64 qintTotal)
                {
                    events << QStringLiteral("minor:%1/%2").arg(qintCurrent).arg(qintTotal);
                    // Only reports with a positive total are kept, so the "minor:0/0" reset of the
                    // query phase and files of length 0 do not count as per-file reports.
                    if (qintTotal > 0)
                        minor << qMakePair(qintCurrent, qintTotal);
                });
        // The signal name is spelled as the controller declares it.
        connect(&rController, &LauncherController::VerficationCompletedSignal, this,
                [this]
                {
                    events << QStringLiteral("completed");
                    // verify() waits for this count to rise by one, so a recorder can be reused
                    // across several checks.
                    ++completed;
                });
    }

    // Every signal as a string, such as "verify:0:Verifying..." or "major:1/4".
    QStringList events;
    // Only the log lines, in order, without the "msg:" prefix.
    QStringList messages;
    QList<QPair<qint64, qint64>> minor; // the per-file reports
    // How many times VerficationCompletedSignal has fired on this recorder.
    int completed = 0;

private:
    // Works for any of the button signals taking (bool, QString): the label is appended only when
    // non-empty, so "cancel:1" has no third part.
    template <class Signal> void button(LauncherController& rController, Signal signal, const char* pszName)
    {
        connect(&rController, signal, this,
                [this, pszName](bool bActivate, const QString& rqstrLabel)
                {
                    QString event =
                        QStringLiteral("%1:%2").arg(QLatin1String(pszName)).arg(bActivate ? 1 : 0);
                    if (!rqstrLabel.isEmpty())
                        event += QLatin1Char(':') + rqstrLabel;
                    events << event;
                });
    }
};

// One build of the service's data and what a check of it shows.
struct Case
{
    // Also the row name in the data-driven test.
    const char* name;
    // Key of the answer in the data file's verify object and part of the request target.
    quint32 build;
    QJsonObject answer;    // the build's entry in the data file; empty: not listed
    QStringList fileLines; // the log lines after the first, before the summary
    QStringList failedFiles;
    bool completes;  // false: the query ends the run, the thread never starts
    int fileReports; // per-file progress reports: one per non-empty file read
    // Such a case has no answer of its own, so it leaves build 2001's entry from the first case in
    // place.
    bool wrongPassword = false;
};

} // namespace

// Lets QFETCH carry a whole Case through the test-data column.
Q_DECLARE_METATYPE(Case)

class LauncherControllerVerifyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void checkOfABuild_data();
    void checkOfABuild();
    void wholeRunInOrder();
    void cancelDuringALargeFileFinishesThatFile();
    void cancelBeforeTheDataArrivedHasNoLastingEffect();
    void failedFilesLastUntilTheNextCheck();

private:
    // Runs one check of `uiBuild` with the demo account (or a wrong
    // password) and waits for its end: the summary, or the query's end when
    // `bCompletes` is false.
    void verify(LauncherController& rController, LauncherModel& rModel, Recorder& rRecorder, quint32 uiBuild,
                bool bCompletes, bool bWrongPassword = false);
    // The install root of the shared tree; every path in the cases resolves under it.
    QString root() const { return m_tree->root(); }

    // One tree for every test, removed in cleanupTestCase after the services stop.
    std::unique_ptr<testsupport::InstallTree> m_tree;
    // A folder outside the install, target of the links that must fail unread.
    QTemporaryDir m_outside;
    QList<Case> m_cases;
    // Holds data.json for as long as the services read it.
    std::unique_ptr<testsupport::TempDir> m_dataDir;
    std::unique_ptr<testsupport::StandInServices> m_services;
    // Points the controller at the services' update URL through the environment for the whole run.
    std::unique_ptr<testsupport::ScopedEnv> m_updateUrl;
};

void LauncherControllerVerifyTest::initTestCase()
{
    // QSignalSpy on QNetworkAccessManager::finished needs the QNetworkReply* argument type
    // registered.
    qRegisterMetaType<QNetworkReply*>();
    // One install for every test: its files are only read.
    m_tree = std::make_unique<testsupport::InstallTree>(
        QStringList{"Core", "Bin32", "Bin64", "Data/UserData", "Data/Updates"});
    QVERIFY(m_tree->isValid());
    QVERIFY(testsupport::writeFile(root() + "/Bin64/Match.exe", kMatchBytes));
    QVERIFY(testsupport::writeFile(root() + "/Bin64/Changed.exe", kAsInstalled));
    QVERIFY(testsupport::writeFile(root() + "/Bin32/Empty.dat", QByteArray()));
    // Filled with random bytes; its digest is read back from the file for case 2041.
    testsupport::writeRandomFile((root() + "/Data/Large.pak").toStdString(), kLargeSize);
    // A FIFO in the install; opening it for reading would wait for a writer, which case 2024 must
    // not do.
    QCOMPARE(mkfifo(QFile::encodeName(root() + "/Data/pipe").constData(), 0600), 0);
    // A link to a device inside the install; case 2025 expects it to fail unread.
    QVERIFY(QFile::link("/dev/zero", root() + "/Data/zero"));
    // links in the install: to a file and a folder outside it, and to a
    // file and a folder of its own
    QVERIFY(QFile::link(m_outside.path() + "/Match.exe", root() + "/Data/Outside.exe"));
    QVERIFY(QFile::link(m_outside.path(), root() + "/Data/OutsideFolder"));
    // A relative link target resolves from the Data folder, so Alias.exe reaches
    // root()/Bin64/Match.exe and stays inside.
    QVERIFY(QFile::link("../Bin64/Match.exe", root() + "/Data/Alias.exe"));
    QVERIFY(QFile::link(root() + "/Bin64", root() + "/Data/AliasFolder"));
    QVERIFY(m_outside.isValid());
    QVERIFY(testsupport::writeFile(m_outside.path() + "/Match.exe", kMatchBytes));
    // Relative to the launcher folder; it must start with "../../" to climb past the root, as the
    // next check asserts.
    const QString outside = QDir(m_tree->launcherDir()).relativeFilePath(m_outside.path() + "/Match.exe");
    QVERIFY(outside.startsWith("../../"));
    // Leaves the root and comes back in by its own folder name; the exists check shows it reaches
    // a real file, so its failure comes only from leaving the install.
    const QString backIn = "../../" + QDir(root()).dirName() + "/Bin64/Match.exe";
    QVERIFY(QFile::exists(backIn));

    const QByteArray match = digestOf(kMatchBytes);
    const QByteArray empty = digestOf(QByteArray());
    const QString matchPair = pair(kMatch, match);
    const auto text = [](const QString& qstrText) { return QJsonObject{{"verify_file", qstrText}}; };
    const auto error = [](const QJsonValue& value) { return QJsonObject{{"error", value}}; };
    // Case 1583 lists these under "files" with no text, so the digests come from the service
    // reading the install it was given.
    const QJsonArray installFiles{kMatch, kChanged};

    m_cases = {
        {"a matching file passes", 2001, text(matchPair), {passed(kMatch)}, {}, true, 1},
        {"a changed file fails",
         2002,
         text(pair(kChanged, digestOf(kAsInstalled))),
         {failed(kChanged)},
         {kChanged},
         true,
         1},
        {"the service's digests of the install name the file changed since",
         1583,
         QJsonObject{{"files", installFiles}},
         {passed(kMatch), failed(kChanged)},
         {kChanged},
         true,
         2},
        {"a missing file fails, even against the digest of empty input",
         2003,
         text(pair("../Bin64/Gone.exe", empty)),
         {failed("../Bin64/Gone.exe")},
         {"../Bin64/Gone.exe"},
         true,
         0},
        {"a file of length 0 passes against the digest of empty input, unreported",
         2004,
         text(pair(kEmpty, empty)),
         {passed(kEmpty)},
         {},
         true,
         0},
        {"upper-case digests fail every file",
         2005,
         text(pair(kMatch, match.toUpper()) + pair(kEmpty, empty.toUpper())),
         {failed(kMatch), failed(kEmpty)},
         {kMatch, kEmpty},
         true,
         1},
        // A check that checked nothing is no success.
        {"an empty verify_file is a failure of the check", 2006, text(""), {kNamedNoFiles}, {}, false, 0},
        {"a text without a file line is a failure of the check",
         2030,
         text("SHA-256: " + QString::fromLatin1(match) + "\nfile:/" + kMatch + "\n\n"),
         {kNamedNoFiles},
         {},
         false,
         0},
        {"a path line over 4095 characters fails the whole check",
         2031,
         text(matchPair + pair("../" + QString(4100, QLatin1Char('a')), match) + pair(kEmpty, empty)),
         {kLineTooLong},
         {},
         false,
         0},
        {"a checksum line over 4095 characters fails the whole check",
         2032,
         text(matchPair + "file://" + kEmpty + "\nSHA-256: " + QString(4095, QLatin1Char('0')) + "\n" +
              matchPair),
         {kLineTooLong},
         {},
         false,
         0},
        {"a line of 4095 characters is read whole",
         2033,
         text(pair("../" + QString(4095 - 10, QLatin1Char('a')), match) + matchPair),
         {failed("../" + QString(4085, QLatin1Char('a'))), passed(kMatch)},
         {"../" + QString(4085, QLatin1Char('a'))},
         true,
         1},
        {"an unknown build is not available", 2999, QJsonObject(), {kNotAvailable}, {}, false, 0},
        {"the service finds the path invalid", 2007, error("invalid path"), {kInvalidPath}, {}, false, 0},
        {"another error text is an answer that does not read",
         2008,
         error("busy"),
         {kUnreadable},
         {},
         false,
         0},
        {"an error that is not a text is a signed answer that does not read strictly",
         2009,
         error(404),
         {kNotStrict},
         {},
         false,
         0},
        {"a verify_file that is not a text is a signed answer that does not read strictly",
         2010,
         QJsonObject{
             {"verify_file", QJsonArray{"file://" + kMatch, "SHA-256: " + QString::fromLatin1(match)}}},
         {kNotStrict},
         {},
         false,
         0},
        {"a wrong password ends the query, said", 2001, QJsonObject(), {kRefused}, {}, false, 0, true},
        {"a path line without file:// is passed over",
         2011,
         text(kEmpty + "\nSHA-256: " + QString::fromLatin1(empty) + "\n" + matchPair),
         {passed(kMatch)},
         {},
         true,
         1},
        {"backslashes separate the parts of a path",
         2012,
         text(pair("..\\Bin64\\Match.exe", match)),
         {passed("..\\Bin64\\Match.exe")},
         {},
         true,
         1},
        {"a text without a last line end", 2013, text(matchPair.chopped(1)), {passed(kMatch)}, {}, true, 1},
        {"a path line without its checksum line fails",
         2014,
         text("file://" + kMatch),
         {failed(kMatch)},
         {kMatch},
         true,
         1},
        // Paths that leave the install, and names of anything but a regular
        // file, fail unread; the file after them is still checked.
        {"an absolute path fails unread, though its file matches",
         2020,
         text(pair(root() + "/Bin64/Match.exe", match) + matchPair),
         {failed(root() + "/Bin64/Match.exe"), passed(kMatch)},
         {root() + "/Bin64/Match.exe"},
         true,
         1},
        {"a device named by its absolute path fails unread",
         2021,
         text(pair("/dev/zero", match) + matchPair),
         {failed("/dev/zero"), passed(kMatch)},
         {"/dev/zero"},
         true,
         1},
        {"a path whose .. parts leave the install fails unread",
         2022,
         text(pair(outside, match) + matchPair),
         {failed(outside), passed(kMatch)},
         {outside},
         true,
         1},
        {"a path that leaves the install and comes back in fails unread",
         2023,
         text(pair(backIn, match) + matchPair),
         {failed(backIn), passed(kMatch)},
         {backIn},
         true,
         1},
        {"a FIFO in the install fails without waiting for a writer",
         2024,
         text(pair("../Data/pipe", empty) + matchPair),
         {failed("../Data/pipe"), passed(kMatch)},
         {"../Data/pipe"},
         true,
         1},
        {"a device in the install fails unread",
         2025,
         text(pair("../Data/zero", empty) + matchPair),
         {failed("../Data/zero"), passed(kMatch)},
         {"../Data/zero"},
         true,
         1},
        {"a link to a file outside the install fails unread, though its file matches",
         2027,
         text(pair("../Data/Outside.exe", match) + matchPair),
         {failed("../Data/Outside.exe"), passed(kMatch)},
         {"../Data/Outside.exe"},
         true,
         1},
        {"a path through a link to a folder outside the install fails unread",
         2028,
         text(pair("../Data/OutsideFolder/Match.exe", match) + matchPair),
         {failed("../Data/OutsideFolder/Match.exe"), passed(kMatch)},
         {"../Data/OutsideFolder/Match.exe"},
         true,
         1},
        {"links that stay inside the install are followed",
         2029,
         text(pair("../Data/Alias.exe", match) + pair("../Data/AliasFolder/Match.exe", match)),
         {passed("../Data/Alias.exe"), passed("../Data/AliasFolder/Match.exe")},
         {},
         true,
         2},
        {"a folder fails",
         2026,
         text(pair("../Bin64", empty) + matchPair),
         {failed("../Bin64"), passed(kMatch)},
         {"../Bin64"},
         true,
         1},
        // for the tests after the table
        {"three files",
         2040,
         text(matchPair + pair("../Bin64/Gone.exe", match) + pair(kEmpty, empty)),
         {},
         {},
         true,
         0},
        {"a large file between two small ones",
         2041,
         text(matchPair + pair(kLarge, digestOf(testsupport::readFile(root() + "/Data/Large.pak"))) +
              pair(kEmpty, empty)),
         {},
         {},
         true,
         0},
    };

    // Keyed by the build number as text; cases with an empty answer are left out, so build 2999 is
    // unlisted and reads as not available.
    QJsonObject verify;
    for (const Case& rCase : qAsConst(m_cases))
        if (!rCase.answer.isEmpty())
            verify.insert(QString::number(rCase.build), rCase.answer);
    // Starts from the shipped demo data so its accounts are kept, then replaces only the verify
    // object.
    QJsonObject data =
        QJsonDocument::fromJson(testsupport::readFile(QStringLiteral(VELORIN_TEST_SUPPORT_DIR
                                                                     "/../../tools/services/demo-data.json")))
            .object();
    QVERIFY(data.contains("accounts"));
    data.insert("verify", verify);
    m_dataDir = std::make_unique<testsupport::TempDir>();
    const std::string dataFile = m_dataDir->file("data.json");
    QVERIFY(testsupport::writeFile(QString::fromStdString(dataFile), QJsonDocument(data).toJson()));

    // The install root lets the services digest the install themselves for answers given as
    // "files".
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile, "--install-root", root().toStdString()});
    m_updateUrl = std::make_unique<testsupport::ScopedEnv>("VELORIN_UPDATE_URL",
                                                           m_services->variable("VELORIN_UPDATE_URL"));
    QString trustError;
    // Adds the services' CA so the controller's verified TLS connection succeeds; on failure
    // trustError is printed.
    QVERIFY2(TlsTrust::AddCaFile(QString::fromStdString(m_services->variable("VELORIN_CA_FILE")), trustError),
             qPrintable(trustError));
    // the service made its digests at its start; the user changes a file after
    QVERIFY(testsupport::writeFile(root() + "/Bin64/Changed.exe", kChangedByHand));
}

void LauncherControllerVerifyTest::cleanupTestCase()
{
    // The services stop before the tree they were given is removed.
    m_services.reset();
    m_tree.reset();
}

void LauncherControllerVerifyTest::verify(LauncherController& rController, LauncherModel& rModel,
                                          Recorder& rRecorder, quint32 uiBuild, bool bCompletes,
                                          bool bWrongPassword)
{
    rModel.setBuildNumber(uiBuild);
    rModel.setEmail(QStringLiteral("demo@velorin.test"));
    rModel.setPassword(bWrongPassword ? QStringLiteral("wrong") : QStringLiteral("demo"));
    // Baseline of completions, so the wait below counts only this check.
    const int iCompleted = rRecorder.completed;
    // The access manager reports the reply's end just before the controller's
    // own slot runs, in the same emission: once the spy saw it, the
    // controller has read the answer.
    QSignalSpy answered(rController.accessManager(), &QNetworkAccessManager::finished);
    rController.VerifyInstall();
    // Up to 20 s for the reply; a timeout fails the test and the caller returns early.
    QVERIFY(answered.wait(20000));
    if (bCompletes)
    {
        // IsVerifying may clear after the completed signal, hence the retrying check.
        QTRY_COMPARE_WITH_TIMEOUT(rRecorder.completed, iCompleted + 1, 30000);
        QTRY_VERIFY(!rController.IsVerifying());
    }
    else
    {
        // the query's end ends the check: nothing is hashed
        QTRY_COMPARE_WITH_TIMEOUT(rRecorder.completed, iCompleted + 1, 30000);
        // Here the flag is already false when the signal fires, so a plain check suffices.
        QVERIFY(!rController.IsVerifying());
    }
}

void LauncherControllerVerifyTest::checkOfABuild_data()
{
    QTest::addColumn<Case>("check");
    // Builds from 2040 on serve the later tests; their empty fileLines would not fit the
    // comparisons here.
    for (const Case& rCase : qAsConst(m_cases))
        if (rCase.build < 2040)
            QTest::newRow(rCase.name) << rCase;
}

void LauncherControllerVerifyTest::checkOfABuild()
{
    QFETCH(Case, check);
    LauncherModel model;
    LauncherController controller(model);
    Recorder recorder(controller);
    verify(controller, model, recorder, check.build, check.completes, check.wrongPassword);
    // A timeout inside verify() only records the failure; returning avoids piling comparisons on
    // top of it.
    if (QTest::currentTestFailed())
        return;

    // For case 2002 this gives kGetting, failed(kChanged), kChecked, kSomeFailed and
    // "../Bin64/Changed.exe failed verification.".
    QStringList expected = QStringList{kGetting} + check.fileLines;
    if (check.completes)
        expected += summary(check.failedFiles);
    QCOMPARE(recorder.messages, expected);
    // The model keeps the failed paths as named in the data and in their order.
    QCOMPARE(model.syncModel()->failedFiles(), check.failedFiles);
    QCOMPARE(recorder.minor.size(), check.fileReports);
    if (check.completes)
    {
        QCOMPARE(recorder.completed, 1);
        // A completed run ends with the signal, the Verify button re-enabled and Cancel disabled.
        QCOMPARE(recorder.events.mid(recorder.events.size() - 3),
                 (QStringList{"completed", "verify:1:Verify", "cancel:0"}));
    }
    else
    {
        // the check ends there, and can be asked again
        QStringList events = kQueryEvents;
        for (const QString& rqstrLine : qAsConst(check.fileLines))
            events << "msg:" + rqstrLine;
        events << "completed"
               << "verify:1:Verify"
               << "cancel:0";
        QCOMPARE(recorder.events, events);
    }
}

// Every signal of a whole run, in order; and the request as the service got it.
void LauncherControllerVerifyTest::wholeRunInOrder()
{
    LauncherModel model;
    LauncherController controller(model);
    Recorder recorder(controller);
    // Three pairs: Match.exe, a missing file and an empty file.
    verify(controller, model, recorder, 2040, true);
    const qint64 size = kMatchBytes.size();
    // Match.exe's 20 bytes report "minor:20/20" before its major step; the missing and empty files
    // report no minor progress.
    const QStringList expected = kQueryEvents + QStringList{
                                                    QStringLiteral("minor:%1/%1").arg(size),
                                                    "major:0/4",
                                                    "msg:" + passed(kMatch),
                                                    "major:1/4",
                                                    "msg:" + failed("../Bin64/Gone.exe"),
                                                    // a file of length 0 reports no progress of its own
                                                    "major:2/4",
                                                    "msg:" + passed(kEmpty),
                                                    // the pair after the last line end is passed over
                                                    "msg:" + kChecked,
                                                    "msg:" + kSomeFailed,
                                                    "msg:../Bin64/Gone.exe failed verification.",
                                                    "completed",
                                                    "verify:1:Verify",
                                                    "cancel:0",
                                                };
    QCOMPARE(recorder.events, expected);
    // The model's list holds 4 entries, matching the major totals, though only three file lines
    // are logged.
    QCOMPARE(model.syncModel()->verifyList().size(), 4);

    QList<QJsonObject> requests;
    // The services log one JSON object per request, one per line; the last is this run's POST.
    for (const QByteArray& line : QByteArray::fromStdString(m_services->requestLog()).split('\n'))
        if (!line.isEmpty())
            requests << QJsonDocument::fromJson(line).object();
    QVERIFY(!requests.isEmpty());
    const QJsonObject request = requests.last();
    QCOMPARE(request.value("service").toString(), QStringLiteral("update"));
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    // The build number is part of the target.
    QCOMPARE(request.value("target").toString(), QStringLiteral("/Sync/Verify/Unstable/2040/"));
    // the services' log keeps a placeholder in the password's place
    QCOMPARE(request.value("body").toString().toUtf8(),
             controller.BuildCredentialsForm().replace("password=demo&", "password=********&"));
    QStringList contentTypes;
    for (const QJsonValue& header : request.value("headers").toArray())
        if (header.toArray().at(0).toString().compare("content-type", Qt::CaseInsensitive) == 0)
            contentTypes << header.toArray().at(1).toString();
    // Exactly one content-type header, with its name matched without regard to case.
    QCOMPARE(contentTypes, QStringList{"application/x-www-form-urlencoded"});
}

void LauncherControllerVerifyTest::cancelDuringALargeFileFinishesThatFile()
{
    LauncherModel model;
    LauncherController controller(model);
    Recorder recorder(controller);
    // Cancelled at the large file's first report: its run is under way, and
    // the next run cannot have started, since the controller starts it only
    // after this report has been handled.
    bool bCancelled = false;
    // Fires alongside the recorder's own slot; bCancelled makes sure the cancel is asked only
    // once.
    connect(&controller, &LauncherController::UpdatesMinorProgressSignal, &recorder,
            [&](qint64, qint64 qintTotal)
            {
                if (qintTotal == kLargeSize && !bCancelled)
                {
                    bCancelled = true;
                    controller.CancelVerification();
                }
            });
    // A cancelled run still signals completion, so verify() waits as for a full run.
    verify(controller, model, recorder, 2041, true);
    QVERIFY(bCancelled);

    // The large file is still logged as passed, then the cancel line; no summary and no line for
    // the empty file.
    QCOMPARE(recorder.messages, (QStringList{kGetting, passed(kMatch), passed(kLarge), kCanceled}));
    QVERIFY(model.syncModel()->failedFiles().isEmpty());
    // the large file was hashed to its end
    QCOMPARE(recorder.minor.last(), qMakePair(kLargeSize, kLargeSize));
    QCOMPARE(recorder.events.mid(recorder.events.size() - 4),
             (QStringList{"msg:" + kCanceled, "completed", "verify:1:Verify", "cancel:0"}));
    // The third file's step never starts.
    QVERIFY(!recorder.events.contains("major:2/4"));

    // the next check starts afresh
    recorder.messages.clear();
    verify(controller, model, recorder, 2001, true);
    QCOMPARE(recorder.messages, (QStringList{kGetting, passed(kMatch)} + summary({})));
}

void LauncherControllerVerifyTest::cancelBeforeTheDataArrivedHasNoLastingEffect()
{
    LauncherModel model;
    LauncherController controller(model);
    Recorder recorder(controller);
    // Set up by hand instead of through verify(), since the cancel must come before the event loop
    // runs.
    model.setBuildNumber(2002);
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    controller.VerifyInstall();
    // the answer needs the event loop: it cannot have come yet
    controller.CancelVerification();
    // The early cancel has no effect: the run goes to its end with its failure summary.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completed, 1, 30000);
    QCOMPARE(recorder.messages, (QStringList{kGetting, failed(kChanged)} + summary({kChanged})));
    QCOMPARE(model.syncModel()->failedFiles(), QStringList{kChanged});
}

void LauncherControllerVerifyTest::failedFilesLastUntilTheNextCheck()
{
    LauncherModel model;
    LauncherController controller(model);
    Recorder recorder(controller);
    verify(controller, model, recorder, 2002, true);
    QCOMPARE(model.syncModel()->failedFiles(), QStringList{kChanged});

    // a new check starts with none, and keeps only its own
    model.setBuildNumber(2005);
    controller.VerifyInstall();
    // VerifyInstall clears the earlier failures at once, before any answer.
    QVERIFY(model.syncModel()->failedFiles().isEmpty());
    // The same recorder, so this is its second completion.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.completed, 2, 30000);
    // Case 2005's upper-case digests fail both files, replacing the earlier list.
    QCOMPARE(model.syncModel()->failedFiles(), (QStringList{kMatch, kEmpty}));
    QTRY_VERIFY(!controller.IsVerifying());

    verify(controller, model, recorder, 2001, true);
    // A passing check leaves the list empty.
    QVERIFY(model.syncModel()->failedFiles().isEmpty());
}

// Runs under a console application with an event loop, enough for networking and signal waits.
QTEST_GUILESS_MAIN(LauncherControllerVerifyTest)
#include "controller_verify_test.moc"
