// The controller's mod package downloads against the stand-in web service
// over verified TLS: where a package lands and under which name, the queue
// and its signals, the refused names, and the failures: a package that
// fails once, one that never comes, a connection that breaks off, a
// certificate that is not trusted, a file that cannot be written. What a
// package may not do: come over plain http, take more than the disk has
// free, replace a package without the user's yes, carry the account's
// session along. The user's answers to the message boxes come from the test
// kit's answerer; what went over the wire is read from the service's
// request log.
#include "controller/DiskRoom.h"
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"

#include "tests/support/RecordingPrompts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>

namespace
{

using testsupport::readFile;
using testsupport::RecordingPrompts;
using testsupport::writeFile;

const char* const kSuccess = "Successfully Mod Download|Call Mod Manager to auto install";
const char* const kFailure = "Failed Mod Download|Will retry indefinitely";

QByteArray someBytes(int size, quint32 state)
{
    QByteArray bytes(size, '\0');
    for (char& c : bytes)
    {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

QJsonObject mod(const char* pszPath, const QJsonObject& content)
{
    QJsonObject value = content;
    value.insert(QStringLiteral("path"), QLatin1String(pszPath));
    return value;
}

// The controller's mod signals, in order.
struct ModLog : QObject
{
    explicit ModLog(LauncherController& rController)
    {
        connect(&rController, &LauncherController::DownloadModQueueSizeSignal, this,
                [this](long lSize) { sizes << int(lSize); });
        connect(&rController, &LauncherController::DownloadModCurrentFileSignal, this,
                [this](const QString& rqstrName) { files << rqstrName; });
        connect(&rController, &LauncherController::ModDownloadProgressSignal, this,
                [this](qint64 iCurrent, qint64 iTotal) { progress << qMakePair(iCurrent, iTotal); });
    }

    QList<int> sizes;
    QStringList files;
    QList<QPair<qint64, qint64>> progress;
};

// One launcher's controller with its data folder.
struct Engine
{
    explicit Engine(const QString& qstrDataPath) : log(controller)
    {
        model.setDataPath(qstrDataPath);
        controller.setPrompts(s_pPrompts);
    }

    // the test's prompts, which every engine of the test answers through
    static RecordingPrompts* s_pPrompts;

    LauncherModel model;
    LauncherController controller{model};
    ModLog log;
};

RecordingPrompts* Engine::s_pPrompts = nullptr;

} // namespace

class LauncherControllerModsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savedUnderTheDecodedName_data();
    void savedUnderTheDecodedName();
    void threeLinksArriveInOrder();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void failureThenSuccess();
    void failureThenCancel_data();
    void failureThenCancel();
    void brokenConnectionLeavesNoPackage();
    void untrustedCertificateEndsTheDownload();
    void queuedEntryThatCannotBeWrittenIsSkipped();
    void aDownloadKilledHalfwayIsContinued();
    void cancelStopsTheDownloadAndTheQueue();
    void onlyHttpsIsFetched_data();
    void onlyHttpsIsFetched();
    void anExistingPackageIsReplacedOnlyAfterAYes_data();
    void anExistingPackageIsReplacedOnlyAfterAYes();
    void noMoreThanTheFreeRoom_data();
    void noMoreThanTheFreeRoom();
    void theSessionCookieStaysBehind();

private:
    QString url(const char* pszPath) const { return m_webUrl + QLatin1String(pszPath); }
    QString dataPath() const { return m_data->path() + QStringLiteral("/Data"); }
    QString packages() const { return dataPath() + QStringLiteral("/Packages/"); }
    // The mod package requests since the test began, by target.
    QStringList modRequests() const;
    // The values of the header `name` of the requests for `target` since the test began.
    QStringList requestHeaders(const QString& qstrTarget, const char* pszName) const;
    // What the user is asked before `name` replaces the package of its name.
    QString replaceQuestion(const char* pszName) const;
    QStringList packageFiles() const;
    QStringList boxes() const;
    // Waits until `count` boxes have shown.
    bool waitForBoxes(int iCount) const;

    QTemporaryDir m_dir;
    QByteArray m_track;
    QByteArray m_large;
    QString m_webUrl;
    std::unique_ptr<testsupport::StandInServices> m_services;
    std::unique_ptr<QTemporaryDir> m_data;
    std::unique_ptr<RecordingPrompts> m_answerer;
    int m_requestsBefore = 0;
};

void LauncherControllerModsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qRegisterMetaType<QNetworkReply*>();
    qRegisterMetaType<QList<QSslError>>();
    m_track = someBytes(300000, 7);
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("track.bin")), m_track));
    m_large = someBytes(8 * 1024 * 1024, 11);
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("large.bin")), m_large));

    const QJsonObject track{{QStringLiteral("file"), QStringLiteral("track.bin")}};
    const auto text = [](const char* pszText) {
        return QJsonObject{{QStringLiteral("text"), QLatin1String(pszText)}};
    };
    QJsonObject held = track;
    held.insert(QStringLiteral("hold"), QStringLiteral("release-held"));
    QJsonObject flaky = text("flaky package");
    flaky.insert(QStringLiteral("fail"), 1);
    QJsonObject down = text("never served");
    down.insert(QStringLiteral("fail"), 1000000);
    QJsonObject broken = track;
    broken.insert(QStringLiteral("drop"), 100000);
    // held at 5 MiB of 8 until the test lets it go
    QJsonObject large{{QStringLiteral("file"), QStringLiteral("large.bin")},
                      {QStringLiteral("hold"), QStringLiteral("release-large")},
                      {QStringLiteral("hold_at"), 5 * 1024 * 1024}};
    const QJsonArray mods{mod("Track Pack.vlmod", track),
                          mod("Held.vlmod", held),
                          mod("Second.vlcmp", text("second package")),
                          mod("Third.vlmod", text("third package")),
                          mod("Flaky.vlmod", flaky),
                          mod("Down.vlmod", down),
                          mod("Broken.vlmod", broken),
                          mod("Large.vlmod", large)};

    const QString demoData = QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json");
    QJsonObject data = QJsonDocument::fromJson(readFile(demoData)).object();
    data.insert(QStringLiteral("pages"), QJsonObject{{QStringLiteral("mods"), mods}});
    const QString dataFile = m_dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(dataFile, QJsonDocument(data).toJson()));

    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile.toStdString()});
    m_webUrl = QString::fromStdString(m_services->variable("VELORIN_WEB_URL"));
    QVERIFY(!m_webUrl.isEmpty());
    // the services' CA and the test kit's, whose peers the tests start too
    const QString trust = m_dir.filePath(QStringLiteral("trust.pem"));
    QVERIFY(writeFile(
        trust, readFile(QString::fromStdString(m_services->variable("VELORIN_CA_FILE"))) +
                   readFile(QString::fromStdString(testsupport::TestCertificates::instance().caFile()))));
    QString error;
    QVERIFY2(TlsTrust::AddCaFile(trust, error), qPrintable(error));
}

void LauncherControllerModsTest::init()
{
    m_data = std::make_unique<QTemporaryDir>();
    QVERIFY(m_data->isValid());
    // the data folder, not its "Packages" folder
    QVERIFY(QDir().mkpath(dataPath()));
    m_answerer = std::make_unique<RecordingPrompts>();
    Engine::s_pPrompts = m_answerer.get();
    QFile::remove(m_dir.filePath(QStringLiteral("release-held")));
    m_requestsBefore = 0;
    m_requestsBefore = modRequests().size();
}

void LauncherControllerModsTest::cleanup()
{
    // a held package must not hold up the next test
    writeFile(m_dir.filePath(QStringLiteral("release-held")), "go");
    diskroom::setFreeBytesForTests(-1);
    Engine::s_pPrompts = nullptr;
    m_answerer.reset();
    m_data.reset();
}

QStringList LauncherControllerModsTest::modRequests() const
{
    QStringList targets;
    const QList<QByteArray> lines = QByteArray::fromStdString(m_services->requestLog()).split('\n');
    for (const QByteArray& line : lines)
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("service")).toString() == QLatin1String("web"))
            targets << QStringLiteral("%1 %2").arg(
                entry.value(QStringLiteral("target")).toString(),
                QString::number(entry.value(QStringLiteral("status")).toInt()));
    }
    return targets.mid(m_requestsBefore);
}

QStringList LauncherControllerModsTest::requestHeaders(const QString& qstrTarget, const char* pszName) const
{
    QStringList values;
    int iWebRequests = 0;
    const QList<QByteArray> lines = QByteArray::fromStdString(m_services->requestLog()).split('\n');
    for (const QByteArray& line : lines)
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("service")).toString() != QLatin1String("web") ||
            iWebRequests++ < m_requestsBefore ||
            entry.value(QStringLiteral("target")).toString() != qstrTarget)
            continue;
        for (const QJsonValue& header : entry.value(QStringLiteral("headers")).toArray())
            if (header.toArray().at(0).toString().compare(QLatin1String(pszName), Qt::CaseInsensitive) == 0)
                values << header.toArray().at(1).toString();
    }
    return values;
}

QString LauncherControllerModsTest::replaceQuestion(const char* pszName) const
{
    return QStringLiteral("Replace \"%1\"?|%2 holds a package of this name already. Yes downloads it again "
                          "and replaces it; No keeps it and skips this download.")
        .arg(QLatin1String(pszName), QDir::toNativeSeparators(packages()));
}

QStringList LauncherControllerModsTest::packageFiles() const
{
    return QDir(packages())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList LauncherControllerModsTest::boxes() const
{
    QStringList shown;
    for (const RecordingPrompts::Prompt& rBox : m_answerer->boxes)
        shown << rBox.text + QLatin1Char('|') + rBox.informativeText;
    return shown;
}

bool LauncherControllerModsTest::waitForBoxes(int iCount) const
{
    return QTest::qWaitFor([&] { return m_answerer->boxes.size() >= iCount; }, 30000);
}

void LauncherControllerModsTest::savedUnderTheDecodedName_data()
{
    QTest::addColumn<QString>("dataPathEnd");

    QTest::newRow("data path as stored, without separator") << "";
    QTest::newRow("data path ending in a separator") << "/";
}

void LauncherControllerModsTest::savedUnderTheDecodedName()
{
    QFETCH(QString, dataPathEnd);

    Engine engine(dataPath() + dataPathEnd);
    QVERIFY(!QFileInfo::exists(packages()));
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Track%20Pack.vlmod"))));
    QVERIFY(waitForBoxes(1));

    QCOMPARE(boxes(), QStringList{kSuccess});
    // "Packages" is made inside the data folder, not beside it
    QCOMPARE(packageFiles(), QStringList{"Track Pack.vlmod"});
    QVERIFY(readFile(packages() + QStringLiteral("Track Pack.vlmod")) == m_track);
    QVERIFY(!QFileInfo::exists(m_data->path() + QStringLiteral("/DataPackages")));
    QCOMPARE(modRequests(), QStringList{"/mods/Track%20Pack.vlmod 200"});

    QCOMPARE(engine.log.sizes, (QList<int>{1, 0}));
    QCOMPARE(engine.log.files, QStringList{"Track Pack.vlmod"});
    // progress in bytes of the package, then 0 of 0 at its end
    QVERIFY(engine.log.progress.size() >= 2);
    QCOMPARE(engine.log.progress.last(), qMakePair(qint64(0), qint64(0)));
    const QPair<qint64, qint64> whole(m_track.size(), m_track.size());
    QCOMPARE(engine.log.progress.at(engine.log.progress.size() - 2), whole);
}

void LauncherControllerModsTest::threeLinksArriveInOrder()
{
    Engine engine(dataPath());
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Held.vlmod"))));
    QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Second.vlcmp"))));
    QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
    QCOMPARE(engine.log.sizes, (QList<int>{1, 2, 3}));

    // held in the middle of its body: the package is not there under its name yet
    QTRY_VERIFY_WITH_TIMEOUT(modRequests().size() == 1, 20000);
    QVERIFY(!packageFiles().contains(QStringLiteral("Held.vlmod")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"));

    QVERIFY(waitForBoxes(1));
    QCOMPARE(boxes(), QStringList{kSuccess});
    // one less at each arrival; each start tells the length again
    QCOMPARE(engine.log.sizes, (QList<int>{1, 2, 3, 2, 2, 1, 1, 0}));
    QCOMPARE(engine.log.files, (QStringList{"Held.vlmod", "Second.vlcmp", "Third.vlmod"}));
    QCOMPARE(modRequests(),
             (QStringList{"/mods/Held.vlmod 200", "/mods/Second.vlcmp 200", "/mods/Third.vlmod 200"}));
    QCOMPARE(packageFiles(), (QStringList{"Held.vlmod", "Second.vlcmp", "Third.vlmod"}));
    QVERIFY(readFile(packages() + QStringLiteral("Held.vlmod")) == m_track);
    QCOMPARE(readFile(packages() + QStringLiteral("Third.vlmod")), QByteArray("third package"));
}

void LauncherControllerModsTest::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folderInTheWay");

    QTest::newRow("a path ending in /") << "mods/"
                                        << "";
    QTest::newRow("no path") << ""
                             << "";
    QTest::newRow("dot-dot") << "mods/.."
                             << "";
    QTest::newRow("encoded dot-dot") << "mods/%2E%2E"
                                     << "";
    QTest::newRow("dot") << "mods/."
                         << "";
    QTest::newRow("a backslash") << "mods/..%5C..%5CEscape.vlmod"
                                 << "";
    QTest::newRow("a NUL") << "mods/Nul%00.vlmod"
                           << "";
    QTest::newRow("a folder where the package goes") << "mods/Second.vlcmp"
                                                     << "Second.vlcmp";
}

void LauncherControllerModsTest::refusedBeforeAnyRequest()
{
    QFETCH(QString, path);
    QFETCH(QString, folderInTheWay);

    if (!folderInTheWay.isEmpty())
        QVERIFY(QDir().mkpath(packages() + folderInTheWay));
    Engine engine(dataPath());
    const QUrl refused(m_webUrl.left(m_webUrl.size() - 1) +
                       (path.isEmpty() ? QString() : QLatin1Char('/') + path));
    QVERIFY(!engine.controller.StartModDownload(refused));
    QCOMPARE(engine.log.sizes, QList<int>());
    QCOMPARE(engine.log.files, QStringList());

    // a name the package cannot take is told (the click once did nothing);
    // a name that is refused outright asks nothing of anyone
    QStringList shown;
    if (!folderInTheWay.isEmpty())
        shown << QStringLiteral(
                     "Failed Mod Download|\"%1\" cannot be written in %2: a folder has its name. It "
                     "is skipped.")
                     .arg(folderInTheWay, QDir::toNativeSeparators(packages()));
    QCOMPARE(boxes(), shown);

    // a package asked for afterwards is the only request, and nothing else was written
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
    QVERIFY(waitForBoxes(shown.size() + 1));
    QCOMPARE(boxes(), shown << kSuccess);
    QCOMPARE(modRequests(), QStringList{"/mods/Third.vlmod 200"});
    QStringList expected{"Third.vlmod"};
    if (!folderInTheWay.isEmpty())
        expected.prepend(folderInTheWay);
    QCOMPARE(packageFiles(), expected);
    QCOMPARE(QDir(m_data->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Data"});
    QCOMPARE(QDir(dataPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"Packages"});
}

void LauncherControllerModsTest::failureThenSuccess()
{
    Engine engine(dataPath());
    m_answerer->answers << true;
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Flaky.vlmod"))));
    QVERIFY(waitForBoxes(2));

    QCOMPARE(boxes(), (QStringList{kFailure, kSuccess}));
    QCOMPARE(modRequests(), (QStringList{"/mods/Flaky.vlmod 500", "/mods/Flaky.vlmod 200"}));
    QCOMPARE(packageFiles(), QStringList{"Flaky.vlmod"});
    QCOMPARE(readFile(packages() + QStringLiteral("Flaky.vlmod")), QByteArray("flaky package"));
    QCOMPARE(engine.log.sizes, (QList<int>{1, 1, 0}));
    QCOMPARE(engine.log.files, (QStringList{"Flaky.vlmod", "Flaky.vlmod"}));
}

void LauncherControllerModsTest::failureThenCancel_data()
{
    QTest::addColumn<bool>("another");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QStringList>("requests");

    const QStringList down{"/mods/Down.vlmod 500", "/mods/Down.vlmod 500", "/mods/Down.vlmod 500"};
    QTest::newRow("a server that stays down, given up")
        << false << QStringList{kFailure, kFailure, kFailure} << QList<int>{1, 1, 1, 0} << down;
    // the box does not stop the queue: the next package comes, and then the end
    QTest::newRow("given up, the next package comes")
        << true << QStringList{kFailure, kFailure, kFailure, kSuccess} << QList<int>{1, 2, 2, 2, 1, 1, 0}
        << down + QStringList{"/mods/Second.vlcmp 200"};
}

void LauncherControllerModsTest::failureThenCancel()
{
    QFETCH(bool, another);
    QFETCH(QStringList, shown);
    QFETCH(QList<int>, sizes);
    QFETCH(QStringList, requests);

    Engine engine(dataPath());
    // two more attempts, then the user gives the package up
    m_answerer->answers << true << true << false;
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Down.vlmod"))));
    if (another)
        QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Second.vlcmp"))));
    QVERIFY(waitForBoxes(shown.size()));
    QTRY_COMPARE_WITH_TIMEOUT(engine.log.sizes.last(), 0, 20000);

    QCOMPARE(boxes(), shown);
    QCOMPARE(engine.log.sizes, sizes);
    QCOMPARE(modRequests(), requests);
    QCOMPARE(packageFiles(), another ? QStringList{"Second.vlcmp"} : QStringList());
}

void LauncherControllerModsTest::brokenConnectionLeavesNoPackage()
{
    // an earlier copy of the package stays as it was
    QVERIFY(QDir().mkpath(packages()));
    QVERIFY(writeFile(packages() + QStringLiteral("Broken.vlmod"), "the package from before"));
    Engine engine(dataPath());
    // yes, replace it; no, do not retry
    m_answerer->answers << true << false;
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Broken.vlmod"))));
    QVERIFY(waitForBoxes(2));

    QCOMPARE(boxes(), (QStringList{replaceQuestion("Broken.vlmod"), kFailure}));
    QCOMPARE(modRequests(), QStringList{"/mods/Broken.vlmod 200"});
    // some of it had arrived, and stays under its temporary name for the
    // next attempt; too little for a record, so that attempt fetches it whole
    QVERIFY(engine.log.progress.size() >= 2);
    QCOMPARE(packageFiles(), (QStringList{"Broken.vlmod", "Broken.vlmod.temp"}));
    const QByteArray part = readFile(packages() + QStringLiteral("Broken.vlmod.temp"));
    QVERIFY(!part.isEmpty() && part.size() <= 100000);
    QVERIFY(m_track.startsWith(part));
    QCOMPARE(readFile(packages() + QStringLiteral("Broken.vlmod")), QByteArray("the package from before"));
}

void LauncherControllerModsTest::untrustedCertificateEndsTheDownload()
{
    testsupport::OpenSslServer untrusted("untrusted");
    Engine engine(dataPath());
    m_answerer->answers << false;

    QVERIFY(engine.controller.StartModDownload(
        QUrl(QStringLiteral("https://127.0.0.1:%1/mods/Untrusted.vlmod").arg(untrusted.port()))));
    QVERIFY(waitForBoxes(1));

    QCOMPARE(boxes(), QStringList{kFailure});
    QCOMPARE(packageFiles(), QStringList());
    QCOMPARE(engine.log.sizes, (QList<int>{1, 0}));
}

void LauncherControllerModsTest::queuedEntryThatCannotBeWrittenIsSkipped()
{
    QVERIFY(QDir().mkpath(packages() + QStringLiteral("Blocked.vlmod")));
    Engine engine(dataPath());
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Held.vlmod"))));
    QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Blocked.vlmod"))));
    QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
    QTRY_VERIFY_WITH_TIMEOUT(modRequests().size() == 1, 20000);
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"));
    QVERIFY(waitForBoxes(2));

    QCOMPARE(boxes(),
             (QStringList{QStringLiteral("Failed Mod Download|\"Blocked.vlmod\" cannot be written in "
                                         "%1: a folder has its name. It is skipped.")
                              .arg(QDir::toNativeSeparators(packages())),
                          kSuccess}));
    QCOMPARE(engine.log.sizes, (QList<int>{1, 2, 3, 2, 1, 1, 0}));
    QCOMPARE(engine.log.files, (QStringList{"Held.vlmod", "Third.vlmod"}));
    QCOMPARE(modRequests(), (QStringList{"/mods/Held.vlmod 200", "/mods/Third.vlmod 200"}));
    QCOMPARE(packageFiles(), (QStringList{"Blocked.vlmod", "Held.vlmod", "Third.vlmod"}));
    QVERIFY(QFileInfo(packages() + QStringLiteral("Blocked.vlmod")).isDir());
}

// A launcher process downloads a large package and is killed (SIGKILL) while
// the service holds the rest back; a launcher started afterwards asks for the
// rest and finishes the file.
void LauncherControllerModsTest::aDownloadKilledHalfwayIsContinued()
{
    const QString release = m_dir.filePath(QStringLiteral("release-large"));
    QFile::remove(release);
    QVERIFY(QDir().mkpath(packages()));
    const QString part = packages() + QStringLiteral("Large.vlmod.temp");
    const qint64 iHeldAt = 5 * 1024 * 1024;
    {
        testsupport::ChildProcess child;
        child.start({QCoreApplication::applicationFilePath().toStdString(), "--fetch-mod",
                     dataPath().toStdString(), url("mods/Large.vlmod").toStdString(),
                     m_services->variable("VELORIN_CA_FILE")},
                    m_dir.filePath(QStringLiteral("child.log")).toStdString());
        // everything before the hold is on disk, with the record beside it
        QVERIFY2(QTest::qWaitFor(
                     [&] { return QFileInfo(part).size() == iHeldAt && QFileInfo::exists(part + ".state"); },
                     30000),
                 readFile(m_dir.filePath(QStringLiteral("child.log"))).constData());
        QCOMPARE(::kill(child.pid(), SIGKILL), 0);
        child.wait();
    }
    const qint64 iOnDisk = QFileInfo(part).size();
    QVERIFY(writeFile(release, "go"));

    Engine engine(dataPath());
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Large.vlmod"))));
    QVERIFY(waitForBoxes(1));
    QCOMPARE(boxes(), QStringList{kSuccess});
    QCOMPARE(modRequests(), (QStringList{"/mods/Large.vlmod 200", "/mods/Large.vlmod 206"}));
    // the second run asked for the rest, from no further back than what was on disk
    qint64 iAskedFrom = -1;
    for (const QByteArray& line : QByteArray::fromStdString(m_services->requestLog()).split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        for (const QJsonValue& header : entry.value(QStringLiteral("headers")).toArray())
        {
            const QJsonArray pair = header.toArray();
            if (pair.at(0).toString().compare(QLatin1String("Range"), Qt::CaseInsensitive) == 0 &&
                entry.value(QStringLiteral("target")).toString() == QLatin1String("/mods/Large.vlmod"))
                iAskedFrom = pair.at(1).toString().mid(6).chopped(1).toLongLong();
        }
    }
    QVERIFY(iAskedFrom >= 0);
    QVERIFY2(iOnDisk - iAskedFrom <= 1024 * 1024,
             qPrintable(QStringLiteral("%1 bytes on disk, asked from %2").arg(iOnDisk).arg(iAskedFrom)));
    QCOMPARE(iAskedFrom, iOnDisk);
    QCOMPARE(QCryptographicHash::hash(readFile(packages() + QStringLiteral("Large.vlmod")),
                                      QCryptographicHash::Sha256)
                 .toHex(),
             QCryptographicHash::hash(m_large, QCryptographicHash::Sha256).toHex());
    QCOMPARE(packageFiles(), QStringList{"Large.vlmod"});
}

// The user's cancel: the download under way stops, the links after it are
// dropped, nobody is asked or told anything, and no package appears under its
// own name, not even once the service would send the rest.
void LauncherControllerModsTest::cancelStopsTheDownloadAndTheQueue()
{
    Engine engine(dataPath());
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Held.vlmod"))));
    QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Second.vlcmp"))));
    // held in the middle of its body, its first bytes on disk (Qt reports
    // the progress of bytes that came all at once only later)
    QTRY_VERIFY_WITH_TIMEOUT(modRequests().size() == 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(packages() + QStringLiteral("Held.vlmod.temp")).size() > 0, 20000);

    engine.controller.CancelModDownloads();
    QCOMPARE(engine.log.sizes, (QList<int>{1, 2, 0}));
    QCOMPARE(engine.log.progress.last(), qMakePair(qint64(0), qint64(0)));
    // a second cancel has nothing left to stop
    engine.controller.CancelModDownloads();
    QCOMPARE(engine.log.sizes, (QList<int>{1, 2, 0}));

    // the next link starts at once; once it has arrived, the cancelled
    // transfer has long ended
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"));
    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
    QVERIFY(waitForBoxes(1));
    QCOMPARE(boxes(), QStringList{kSuccess});
    QCOMPARE(modRequests(), (QStringList{"/mods/Held.vlmod 200", "/mods/Third.vlmod 200"}));
    const QStringList files = packageFiles();
    QVERIFY2(files.contains(QStringLiteral("Third.vlmod")), qPrintable(files.join(", ")));
    QVERIFY2(!files.contains(QStringLiteral("Held.vlmod")), qPrintable(files.join(", ")));
    QVERIFY2(!files.contains(QStringLiteral("Second.vlcmp")), qPrintable(files.join(", ")));
    QCOMPARE(engine.log.files, (QStringList{"Held.vlmod", "Third.vlmod"}));
}

void LauncherControllerModsTest::onlyHttpsIsFetched_data()
{
    QTest::addColumn<bool>("busy");

    QTest::newRow("plain http, nothing under way: refused") << false;
    QTest::newRow("plain http while a package downloads: refused, not queued") << true;
}

// A package ends up in the simulation; over plain http anyone on the way could
// change it. The service serves TLS only: a request would show in its log as
// a failed handshake, not as a request.
void LauncherControllerModsTest::onlyHttpsIsFetched()
{
    QFETCH(bool, busy);

    Engine engine(dataPath());
    if (busy)
        QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Held.vlmod"))));
    QString plain = url("mods/Third.vlmod");
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    QVERIFY(!engine.controller.StartModDownload(QUrl(plain)));
    const QString refusal =
        QStringLiteral("Failed Mod Download|\"Third.vlmod\" is offered at %1, which is not "
                       "https. Mod packages are downloaded over https only; it is skipped.")
            .arg(plain);
    QCOMPARE(boxes(), QStringList{refusal});
    QCOMPARE(engine.log.sizes, busy ? QList<int>{1} : QList<int>());

    if (busy)
    {
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"));
        QVERIFY(waitForBoxes(2));
        QCOMPARE(boxes(), (QStringList{refusal, kSuccess}));
        QCOMPARE(engine.log.sizes, (QList<int>{1, 0}));
    }
    QCOMPARE(modRequests(), busy ? QStringList{"/mods/Held.vlmod 200"} : QStringList());
    QCOMPARE(packageFiles(), busy ? QStringList{"Held.vlmod"} : QStringList());
}

void LauncherControllerModsTest::anExistingPackageIsReplacedOnlyAfterAYes_data()
{
    QTest::addColumn<bool>("replace");
    // queued behind another package, and followed by one
    QTest::addColumn<bool>("queued");

    QTest::newRow("yes: downloaded again, in its place") << true << true;
    QTest::newRow("no: kept, and the queue goes on") << false << true;
    QTest::newRow("no, to the link clicked first: nothing is asked of the service") << false << false;
}

void LauncherControllerModsTest::anExistingPackageIsReplacedOnlyAfterAYes()
{
    QFETCH(bool, replace);
    QFETCH(bool, queued);

    QVERIFY(QDir().mkpath(packages()));
    QVERIFY(writeFile(packages() + QStringLiteral("Third.vlmod"), "the package from before"));
    Engine engine(dataPath());
    m_answerer->answers << replace;
    if (queued)
    {
        QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Held.vlmod"))));
        QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
        QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Second.vlcmp"))));
        QVERIFY(writeFile(m_dir.filePath(QStringLiteral("release-held")), "go"));
        QVERIFY(waitForBoxes(2));
        QCOMPARE(boxes(), (QStringList{replaceQuestion("Third.vlmod"), kSuccess}));
    }
    else
    {
        QVERIFY(!engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
        QCOMPARE(boxes(), QStringList{replaceQuestion("Third.vlmod")});
    }

    QStringList requests;
    QStringList files{"Third.vlmod"};
    if (queued)
    {
        requests << "/mods/Held.vlmod 200";
        if (replace)
            requests << "/mods/Third.vlmod 200";
        requests << "/mods/Second.vlcmp 200";
        files << "Held.vlmod"
              << "Second.vlcmp";
    }
    QCOMPARE(modRequests(), requests);
    files.sort();
    QCOMPARE(packageFiles(), files);
    QCOMPARE(readFile(packages() + QStringLiteral("Third.vlmod")),
             replace ? QByteArray("third package") : QByteArray("the package from before"));
}

void LauncherControllerModsTest::noMoreThanTheFreeRoom_data()
{
    // "@PEER@": a peer whose answer names no length
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("arrives");
    QTest::addColumn<QString>("why");

    QTest::newRow("announced larger than the room: refused before a byte")
        << "mods/Track%20Pack.vlmod" << qint64(300000 - 1) << false
        << "it is 300000 bytes, and 299999 bytes are free on the disk";
    QTest::newRow("announced as large as the room: arrives")
        << "mods/Track%20Pack.vlmod" << qint64(300000) << true << "";
    QTest::newRow("no length announced, more bytes than the room: stopped")
        << "@PEER@/mods/Track%20Pack.vlmod" << qint64(1000) << false
        << "more than the 1000 bytes free on the disk arrived";
}

void LauncherControllerModsTest::noMoreThanTheFreeRoom()
{
    QFETCH(QString, path);
    QFETCH(qint64, room);
    QFETCH(bool, arrives);
    QFETCH(QString, why);

    std::unique_ptr<testsupport::PythonPeer> peer;
    QUrl link(url(qPrintable(path)));
    if (path.startsWith(QLatin1String("@PEER@")))
    {
        peer = std::make_unique<testsupport::PythonPeer>(
            "reply-close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, 'x'),
            testsupport::PythonPeer::tls());
        link = QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(peer->port()).arg(path.mid(6)));
    }
    QCOMPARE(m_track.size(), 300000);
    diskroom::setFreeBytesForTests(room);
    Engine engine(dataPath());
    QVERIFY(engine.controller.StartModDownload(link));
    QVERIFY(waitForBoxes(1));

    if (arrives)
    {
        QCOMPARE(boxes(), QStringList{kSuccess});
        QCOMPARE(packageFiles(), QStringList{"Track Pack.vlmod"});
        return;
    }
    // given up: the answerer says no to a retry
    QCOMPARE(boxes(),
             QStringList{QStringLiteral("Failed Mod Download|\"Track Pack.vlmod\" does not fit into %1: "
                                        "%2. Nothing of it was kept.\nWill retry indefinitely")
                             .arg(QDir::toNativeSeparators(packages()), why)});
    // nothing is left, under either name
    QCOMPARE(packageFiles(), QStringList());
    if (!peer)
    {
        QCOMPARE(modRequests(), QStringList{"/mods/Track%20Pack.vlmod 200"});
        // not a byte of the body was taken
        for (const auto& rProgress : engine.log.progress)
            QCOMPARE(rProgress.first, qint64(0));
    }
}

// The account web site's session is in the controller's cookie jar (the
// Profile tab puts it there, host-only, for the account web site's host,
// which here is also the web service's): a package fetched from that host
// does not carry it along.
void LauncherControllerModsTest::theSessionCookieStaysBehind()
{
    Engine engine(dataPath());
    QNetworkCookie session(QByteArrayLiteral("RUVIVUDUZ"), QByteArrayLiteral("priv-7a8b9c0d1e2f3a4b-demo"));
    session.setDomain(QUrl(m_webUrl).host());
    session.setPath(QStringLiteral("/"));
    session.setSecure(true);
    session.setHttpOnly(true);
    QNetworkCookieJar* pJar = engine.controller.accessManager()->cookieJar();
    QVERIFY(pJar->insertCookie(session));
    QCOMPARE(pJar->cookiesForUrl(QUrl(url("mods/Third.vlmod"))).size(), 1);

    QVERIFY(engine.controller.StartModDownload(QUrl(url("mods/Third.vlmod"))));
    QVERIFY(waitForBoxes(1));
    QCOMPARE(boxes(), QStringList{kSuccess});
    QCOMPARE(modRequests(), QStringList{"/mods/Third.vlmod 200"});
    QCOMPARE(requestHeaders(QStringLiteral("/mods/Third.vlmod"), "cookie"), QStringList());
}

namespace
{

// The child a test kills: a launcher's controller that downloads one mod
// package into a data folder, trusting the services' CA, until it is killed.
int fetchModAsAChild(char** argv)
{
    static int s_iArgc = 1;
    QCoreApplication app(s_iArgc, argv);
    QString error;
    if (!TlsTrust::AddCaFile(QString::fromLocal8Bit(argv[4]), error))
        return 2;
    RecordingPrompts prompts;
    LauncherModel model;
    model.setDataPath(QString::fromLocal8Bit(argv[2]));
    LauncherController controller(model);
    controller.setPrompts(&prompts);
    if (!controller.StartModDownload(QUrl(QString::fromLocal8Bit(argv[3]))))
        return 3;
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--fetch-mod") == 0)
        return fetchModAsAChild(argv);
    QTEST_MAIN_IMPL(LauncherControllerModsTest)
}

#include "controller_mods_test.moc"
