/*
 * Checks LauncherController against a real LauncherModel inside a throwaway install tree. It
 * covers Initialize finding, creating and rewriting data.path, and loading the version file,
 * report and settings, as well as the credentials form, mod-mode entries, progress forwarding and
 * TLS trust. Each test builds a model, wraps a controller around it, then inspects the model, the
 * files on disk or QSignalSpy captures. m_tree only exists between init and cleanup, so root() and
 * the path helpers are only valid inside a test. TLS trust is process-wide: cleanup restores the
 * default configuration captured at construction and clears the extra trust file that
 * TlsTrust::AddCaFile sets, so no later row inherits an added CA.
 */
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "net/transport/TLS_Encryption.h"

#include "tests/support/InstallTree.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

#include <memory>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

} // namespace

// Each test runs inside a fresh install tree: <root>/Launcher is the working
// directory, <root>/Core holds the data-path and version files.
class LauncherControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // Each *_data slot fills the table that QtTest runs its same-named test over, one run per row;
    // QFETCH in the test reads that row's columns by name and type, so a column added here must be
    // fetched with the same type there.
    void initializeFindsTheDataPath_data();
    void initializeFindsTheDataPath();
    void unwritableCoreFolderIsCritical();
    void initializeLoadsReportSettingsAndVersion();
    void versionFile_data();
    void versionFile();
    void writeDataPathFileReplacesTheContent();
    void dataPathBeyondLatin1ReadsBackAsTheSameFolder();
    void credentialsForm_data();
    void credentialsForm();
    void modModeEntry_data();
    void modModeEntry();
    void progressPassesThrough();
    void tlsErrorAbortsTheReply();
    void qtRequestsTrustTheAddedCaFile_data();
    void qtRequestsTrustTheAddedCaFile();
    void initializeTrustsTheDeploymentCaFile_data();
    void initializeTrustsTheDeploymentCaFile();

private:
    // Runs one GET through the controller's access manager; the TLS errors
    // that the manager reported go to `rErrors`.
    static QNetworkReply::NetworkError fetch(LauncherController& rController, int iPort,
                                             QList<QSslError::SslError>& rErrors);

    QString root() const { return m_tree->root(); }
    QString launcherDir() const { return m_tree->launcherDir(); }
    // data.path lives in the Core folder; every test reads or writes it through this path, so it
    // only means something while m_tree exists.
    QString dataPathFile() const { return root() + QStringLiteral("/Core/data.path"); }

    // Made in init and dropped in cleanup, so files written by one test never reach the next.
    std::unique_ptr<testsupport::InstallTree> m_tree;
    // the trust is process-wide: every test starts from the same one
    QSslConfiguration m_defaultTls = QSslConfiguration::defaultConfiguration();
};

void LauncherControllerTest::init()
{
    // Only Core is created below the root; tests that need Core absent or replaced by a file
    // remove it themselves.
    m_tree = std::make_unique<testsupport::InstallTree>(QStringList{QStringLiteral("Core")});
    // A failed QVERIFY in init skips the test itself, so no test runs against a tree that could
    // not be made.
    QVERIFY(m_tree->isValid());
}

void LauncherControllerTest::cleanup()
{
    // Puts back the trust captured when the test object was built; a row that added a CA file
    // would otherwise leave it in the default configuration every later QNetworkAccessManager
    // starts from.
    QSslConfiguration::setDefaultConfiguration(m_defaultTls);
    // Clears the file handed to the login's TLS stack; the tests expect an empty ExtraTrustFile
    // whenever nothing was added in that row.
    nVorn::TLS_Encryption::SetExtraTrustFile(std::string());
    // unwritableCoreFolderIsCritical takes the write bit off Core; giving it back before reset
    // lets the tree be deleted. The result is ignored because in some rows Core is missing or is a
    // plain file.
    QFile::setPermissions(root() + QStringLiteral("/Core"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Reset after the permission change, since deleting the tree needs Core writable again.
    m_tree.reset();
}

void LauncherControllerTest::initializeFindsTheDataPath_data()
{
    // How Core is prepared before Initialize: left as made by init, removed, or replaced by a
    // plain file of the same name.
    QTest::addColumn<QString>("core");    // "folder", "missing" or "file"
    // A null QByteArray means no data.path is written at all, while QByteArray("") writes an empty
    // file; the two cases are distinct rows below.
    QTest::addColumn<QByteArray>("file"); // data.path content; null: no file
    QTest::addColumn<bool>("succeeds");
    // The placeholders are swapped for real folders in the test body, as the temporary root
    // differs on every run.
    QTest::addColumn<QString>("dataPath"); // <root> and <cwd> stand for the tree's folders
    // Expected content of data.path after Initialize; <cwd> is swapped for the launcher folder's
    // bytes, while <unreadable> stays as is and is what readFile must return when the file cannot
    // be read.
    QTest::addColumn<QByteArray>("fileAfter");

    // The marker maps to the install root, one level above the Launcher working folder, and
    // Initialize leaves the file's text as it was.
    QTest::newRow("dot-backslash marker is the install root")
        << "folder" << QByteArray(".\\") << true << "<root>" << QByteArray(".\\");
    QTest::newRow("dot-slash marker is the install root too")
        << "folder" << QByteArray("./") << true << "<root>" << QByteArray("./");
    QTest::newRow("marker followed by a line end")
        << "folder" << QByteArray(".\\\r\n") << true << "<root>" << QByteArray(".\\\r\n");
    // A first line naming a folder of its own is used verbatim, spaces included, and the file is
    // left untouched.
    QTest::newRow("other text is taken literally") << "folder" << QByteArray("/srv/velorin data") << true
                                                   << "/srv/velorin data" << QByteArray("/srv/velorin data");
    // A path that names no folder of its own is taken as no path: the first
    // start's working directory, written back. An empty one used to make the
    // data folders /Updates/ and /UserData/.
    QTest::newRow("relative path is taken as missing")
        << "folder" << QByteArray("../Data") << true << "<cwd>" << QByteArray("<cwd>");
    // Written as an empty file, not absent: Initialize still falls back to the working folder and
    // writes it back.
    QTest::newRow("empty file is taken as missing")
        << "folder" << QByteArray("") << true << "<cwd>" << QByteArray("<cwd>");
    // Only the first line is read, and it is empty here, so the "/second" after it is never used
    // and the whole file is overwritten with the working folder.
    QTest::newRow("a line end alone is taken as missing")
        << "folder" << QByteArray("\r\n/second\r\n") << true << "<cwd>" << QByteArray("<cwd>");
    // "/" alone is treated like a missing path, so the data folders are never placed directly
    // under the file system root.
    QTest::newRow("the root is taken as missing")
        << "folder" << QByteArray("/") << true << "<cwd>" << QByteArray("<cwd>");
    // The first line is used, yet the file keeps both lines afterwards: a usable data.path is read
    // but never rewritten.
    QTest::newRow("only the first line counts") << "folder" << QByteArray("/first\r\n/second\r\n") << true
                                                << "/first" << QByteArray("/first\r\n/second\r\n");
    // The expected content has no CR LF, unlike the marker rows, because the controller writes the
    // bare path.
    QTest::newRow("missing file is created holding the working directory, no line end")
        << "folder" << QByteArray() << true << "<cwd>" << QByteArray("<cwd>");
    // Initialize reports failure, yet the model still gets the working folder as data path, as the
    // shared checks below require for every row.
    QTest::newRow("no Core folder: neither read nor created")
        << "missing" << QByteArray() << false << "<cwd>" << QByteArray("<unreadable>");
    QTest::newRow("Core is a file: neither read nor created")
        << "file" << QByteArray() << false << "<cwd>" << QByteArray("<unreadable>");
}

void LauncherControllerTest::initializeFindsTheDataPath()
{
    QFETCH(QString, core);
    QFETCH(QByteArray, file);
    QFETCH(bool, succeeds);
    QFETCH(QString, dataPath);
    QFETCH(QByteArray, fileAfter);

    // Core goes for both the "missing" and "file" rows; for "file" a plain file takes its name
    // next, so the folder can neither be read nor created.
    if (core != QLatin1String("folder"))
        QVERIFY(QDir(root()).rmdir(QStringLiteral("Core")));
    if (core == QLatin1String("file"))
        QVERIFY(writeFile(root() + QStringLiteral("/Core"), "not a folder"));
    if (!file.isNull())
        QVERIFY(writeFile(dataPathFile(), file));

    // E.g. with a root of /tmp/t, "<cwd>" becomes /tmp/t/Launcher; replace() changes dataPath in
    // place and returns it, so the two calls chain.
    dataPath.replace(QLatin1String("<root>"), root()).replace(QLatin1String("<cwd>"), launcherDir());
    // data.path holds the working folder as bytes, so the expected bytes take the Latin-1 form of
    // the launcher folder, which matches only while that temporary path is plain ASCII.
    fileAfter.replace("<cwd>", launcherDir().toLatin1());

    LauncherModel model;
    LauncherController controller(model);
    // The spy is attached before Initialize, so every emission during it is counted.
    QSignalSpy changed(&model, &LauncherModel::DataPathChangedSignal);
    QCOMPARE(controller.Initialize(), succeeds);
    QCOMPARE(model.dataPath(), dataPath);
    // The user data folder is always the data path plus "/UserData/", checked even in rows where
    // Initialize fails.
    QCOMPARE(model.userDataPath(), dataPath + QStringLiteral("/UserData/"));
    // At least one emission is required, so a second one during Initialize does not fail the row.
    QVERIFY(changed.count() >= 1);
    // Read after Initialize, this shows whether the controller created, rewrote or left the file.
    QCOMPARE(readFile(dataPathFile()), fileAfter);
}

void LauncherControllerTest::unwritableCoreFolderIsCritical()
{
    // Read and execute only: Core can be listed but nothing can be created in it, so data.path can
    // be neither read nor made.
    QVERIFY(QFile::setPermissions(root() + QStringLiteral("/Core"), QFile::ReadOwner | QFile::ExeOwner));
    // A process with root rights ignores the missing write bit, so the situation under test cannot
    // be produced and the test is skipped.
    if (QFileInfo(root() + QStringLiteral("/Core")).isWritable())
        QSKIP("this user (root) writes into read-only folders");
    // A report is placed under the launcher folder, which is the fallback data path; the empty
    // report checked below shows Initialize stops before loading anything from it.
    QVERIFY(QDir(launcherDir()).mkpath(QStringLiteral("UserData")));
    QVERIFY(writeFile(launcherDir() + QStringLiteral("/UserData/cmpReport.txt"), "report"));

    LauncherModel model;
    LauncherController controller(model);
    QVERIFY(!controller.Initialize());
    // Even on failure the model gets the working folder as its data path.
    QCOMPARE(model.dataPath(), launcherDir());
    QCOMPARE(model.verificationReport(), QString());
    QVERIFY(!QFile::exists(dataPathFile()));
    // The message is compared word for word, so any change to its text must be made here too.
    QCOMPARE(
        LauncherController::dataPathCriticalMessage(),
        QStringLiteral(
            "Critical Error: data.path could be not be read nor created. Most features will be disabled"));
}

void LauncherControllerTest::initializeLoadsReportSettingsAndVersion()
{
    // The marker makes the root the data path, so UserData and its files below are found under the
    // root.
    QVERIFY(writeFile(dataPathFile(), ".\\"));
    // A word, a space, a number and a CR LF; the parsing rules are spelled out by the versionFile
    // rows.
    QVERIFY(writeFile(root() + QStringLiteral("/Core/Version.txt"), "Velorin 1843\r\n"));
    QVERIFY(QDir(root()).mkpath(QStringLiteral("UserData")));
    // A key and value split by a colon; a value of True makes autoClose true.
    QVERIFY(writeFile(root() + QStringLiteral("/UserData/Launcher.config"), "Auto Close:True\r\n"));
    // a long report whose multi-byte characters straddle every 4096-byte block,
    // with the CR LF line ends of a text file
    QByteArray report;
    // Each line is 35 bytes, so the loop stops at 352 lines (12320 bytes), the first size that
    // reaches 3 * 4096 = 12288.
    while (report.size() < 3 * 4096)
        report += QByteArrayLiteral("Bin64/Velorin2.exe: d\xC3\xA9j\xC3\xA0 vu \xE2\x9C\x93\r\n");
    QVERIFY(writeFile(root() + QStringLiteral("/UserData/cmpReport.txt"), report));

    LauncherModel model;
    LauncherController controller(model);
    QSignalSpy buildChanged(&model, &LauncherModel::BuildNumberChangedSignal);
    QVERIFY(controller.Initialize());
    // The report is expected as decoded UTF-8 with each CR LF turned into a single LF.
    QCOMPARE(model.verificationReport(),
             QString::fromUtf8(report).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    QVERIFY(model.settings()->autoClose());
    // From "<word> 1843" the first word becomes the version text and the number after it the
    // build.
    QCOMPARE(model.versionText(), QStringLiteral("Velorin"));
    QCOMPARE(model.buildNumber(), 1843u);
    // The build number signal fires exactly once during Initialize.
    QCOMPARE(buildChanged.count(), 1);
    QCOMPARE(model.windowsVersionIndex(), 6);
}

void LauncherControllerTest::versionFile_data()
{
    // A null array means no Version.txt is written; every row here writes a data.path so
    // Initialize succeeds first.
    QTest::addColumn<QByteArray>("file"); // null: no file
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<uint>("buildNumber");

    // Without the file the model keeps an empty version text and build 0.
    QTest::newRow("missing file keeps the defaults") << QByteArray() << "" << 0u;
    QTest::newRow("word and number") << QByteArray("Beta 2071") << "Beta" << 2071u;
    // Leading whitespace of any kind is skipped, any whitespace run separates the word from the
    // number, and text after the number is ignored.
    QTest::newRow("any whitespace between") << QByteArray("\r\n Release\t\n 15 trailing") << "Release" << 15u;
    QTest::newRow("no number") << QByteArray("Beta") << "Beta" << 0u;
    // A second token that does not parse as a number leaves the build at 0 but keeps the word.
    QTest::newRow("number not a number") << QByteArray("Beta x12") << "Beta" << 0u;
}

void LauncherControllerTest::versionFile()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, versionText);
    QFETCH(uint, buildNumber);

    // A valid marker so every row gets past the data path step and reaches the version file.
    QVERIFY(writeFile(dataPathFile(), ".\\"));
    if (!file.isNull())
        QVERIFY(writeFile(root() + QStringLiteral("/Core/Version.txt"), file));
    LauncherModel model;
    LauncherController controller(model);
    QVERIFY(controller.Initialize());
    QCOMPARE(model.versionText(), versionText);
    QCOMPARE(model.buildNumber(), buildNumber);
}

void LauncherControllerTest::writeDataPathFileReplacesTheContent()
{
    // The old content is longer than the new path, so a leftover tail would show if the file were
    // only overwritten from the start and not truncated.
    QVERIFY(writeFile(dataPathFile(), "/a/much/longer/previous/data/folder"));
    LauncherModel model;
    LauncherController controller(model);
    // Set directly on the model, with no Initialize: WriteDataPathFile writes whatever the model
    // holds.
    model.setDataPath(QStringLiteral("/srv/velorin data"));
    QVERIFY(controller.WriteDataPathFile());
    // The bare path without any line end.
    QCOMPARE(readFile(dataPathFile()), QByteArray("/srv/velorin data"));
}

void LauncherControllerTest::dataPathBeyondLatin1ReadsBackAsTheSameFolder()
{
    // a folder name that one byte per character cannot hold used to be
    // refused, leaving the launcher without a data path file on every start
    const QString folder = root() + QString::fromUtf8("/\u0416\u00e9 data");
    LauncherModel model;
    LauncherController controller(model);
    model.setDataPath(folder);
    QVERIFY(controller.WriteDataPathFile());
    // The bytes on disk are the file system encoding of the name from QFile::encodeName, not
    // Latin-1.
    QCOMPARE(readFile(dataPathFile()), QFile::encodeName(folder));

    // A second model and controller read the file back through Initialize, as on the next start.
    LauncherModel reread;
    LauncherController rereading(reread);
    QVERIFY(rereading.Initialize());
    QCOMPARE(reread.dataPath(), folder);
}

void LauncherControllerTest::credentialsForm_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    // The whole urlencoded body, including the fixed "&type=1&truncate=0" fields that every row
    // ends with.
    QTest::addColumn<QByteArray>("body");

    // A blank becomes %20, not "+", and "+" itself is encoded; an empty password still gives
    // "password=".
    QTest::newRow("blank and plus are encoded, empty password")
        << "a b+c"
        << "" << QByteArray("email=a%20b%2bc&password=&type=1&truncate=0");
    // Letters, digits and _-.~!*()' pass through unencoded.
    QTest::newRow("unreserved characters stay")
        << "Az09_-.~!*()'"
        << "x" << QByteArray("email=Az09_-.~!*()'&password=x&type=1&truncate=0");
    // Every form delimiter is escaped, with lower-case hex digits, e.g. "=" as %3d and "/" as %2f.
    QTest::newRow("form delimiters are encoded in lower-case hex")
        << "r@c.er"
        << "p&w=d/%?#" << QByteArray("email=r%40c.er&password=p%26w%3dd%2f%25%3f%23&type=1&truncate=0");
    // Each character is turned into its UTF-8 bytes and each byte into its own %xx, so one
    // character yields two or three escapes here.
    QTest::newRow("non-ASCII goes as UTF-8 bytes")
        << QString::fromUtf8("j\u00fcrgen@x.de") << QString::fromUtf8("\u20ac")
        << QByteArray("email=j%c3%bcrgen%40x.de&password=%e2%82%ac&type=1&truncate=0");
}

void LauncherControllerTest::credentialsForm()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QByteArray, body);

    LauncherModel model;
    LauncherController controller(model);
    model.setEmail(email);
    model.setPassword(password);
    // The form is built from the email and password held by the model, with nothing else set.
    QCOMPARE(controller.BuildCredentialsForm(), body);
}

void LauncherControllerTest::modModeEntry_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isModMode");

    // A mod-mode entry is recognised in a backslash path and with blanks in the file name.
    QTest::newRow("mod-mode executable") << "Bin64\\Velorin2 Mod Mode.exe" << true;
    QTest::newRow("ModDev folder") << "Core/ModDev/tracks.pak" << true;
    // The match is case-sensitive: the same path in lower case is not a mod-mode entry.
    QTest::newRow("case matters") << "core/moddev/tracks.pak" << false;
    QTest::newRow("the simulation itself") << "Bin64\\Velorin2.exe" << false;
}

void LauncherControllerTest::modModeEntry()
{
    QFETCH(QString, line);
    QFETCH(bool, isModMode);
    QCOMPARE(LauncherController::IsModModeEntry(line), isModMode);
}

void LauncherControllerTest::progressPassesThrough()
{
    LauncherModel model;
    LauncherController controller(model);
    QSignalSpy minor(&controller, &LauncherController::UpdatesMinorProgressSignal);
    QSignalSpy major(&controller, &LauncherController::UpdatesMajorProgressSignal);

    // 5000000000 does not fit 32 bits, and -1 is passed as a total: both must arrive as 64-bit
    // values unchanged.
    controller.MinorProgress(5000000000LL, -1);
    controller.MajorProgress(3, 17);
    QCOMPARE(minor.count(), 1);
    // Each spy entry is the signal's argument list as QVariants; toLongLong reads them back as
    // qint64.
    QCOMPARE(minor.at(0).at(0).toLongLong(), 5000000000LL);
    QCOMPARE(minor.at(0).at(1).toLongLong(), -1LL);
    QCOMPARE(major.count(), 1);
    QCOMPARE(major.at(0).at(0).toLongLong(), 3LL);
    QCOMPARE(major.at(0).at(1).toLongLong(), 17LL);
}

void LauncherControllerTest::tlsErrorAbortsTheReply()
{
    LauncherModel model;
    LauncherController controller(model);
    // Port 9 on loopback; the reply only needs to exist, as the test does not wait for any network
    // event.
    QNetworkReply* reply = controller.accessManager()->get(QNetworkRequest(QUrl("https://127.0.0.1:9/")));
    // as the manager reports it: the controller wired itself to its manager
    emit controller.accessManager()->sslErrors(reply, {QSslError(QSslError::SelfSignedCertificate)});
    QVERIFY(reply->isFinished());
    // Aborting a reply ends it with OperationCanceledError, which is how a refused certificate
    // shows up to callers.
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    // Freed through the event loop, as the reply belongs to the controller's manager.
    reply->deleteLater();
}

namespace
{

// nginx on loopback with one of the test certificates, serving "page.txt"
std::unique_ptr<testsupport::NginxServer> servePage(const std::string& certificate)
{
    // Only the certificate is chosen; everything else uses the server's defaults.
    testsupport::NginxServer::Options options;
    options.certificate = certificate;
    auto server = std::make_unique<testsupport::NginxServer>(options);
    // The page's exact text; fetch compares the body against it, so a server other than this one
    // cannot pass as a success.
    testsupport::writeFile(server->root() + "/page.txt", "trusted\n");
    // The caller owns the server and keeps it running as long as it holds the pointer.
    return server;
}

} // namespace

QNetworkReply::NetworkError LauncherControllerTest::fetch(LauncherController& rController, int iPort,
                                                          QList<QSslError::SslError>& rErrors)
{
    // The controller's own manager, so its configuration and its own sslErrors handling apply to
    // the request.
    QNetworkAccessManager* manager = rController.accessManager();
    // Every TLS error the manager reports for any of its replies is appended to rErrors; the
    // connection stays as long as the manager does.
    QObject::connect(manager, &QNetworkAccessManager::sslErrors,
                     [&rErrors](QNetworkReply*, const QList<QSslError>& errors)
                     {
                         for (const QSslError& error : errors)
                             rErrors.append(error.error());
                     });
    QNetworkReply* reply =
        manager->get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:%1/page.txt").arg(iPort))));
    // The spy is created before the finished check, so a reply that ends between the two is still
    // seen.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that is already finished needs no wait; otherwise up to 20 seconds, after which
    // TimeoutError is returned without reading the reply.
    if (!reply->isFinished() && !finished.wait(20000))
        return QNetworkReply::TimeoutError;
    const QNetworkReply::NetworkError error = reply->error();
    // A success with another body is reported as UnknownContentError, so the result proves the
    // right server answered.
    if (error == QNetworkReply::NoError && reply->readAll() != "trusted\n")
        return QNetworkReply::UnknownContentError;
    reply->deleteLater();
    // The reply's own error code: NoError when the TLS handshake was accepted,
    // OperationCanceledError when the controller aborted it.
    return error;
}

void LauncherControllerTest::qtRequestsTrustTheAddedCaFile_data()
{
    // Which test certificate the server presents: "server" is issued by the test CA for the
    // loopback host, "other" for another host, and "untrusted" by a different CA.
    QTest::addColumn<QString>("certificate"); // the server's, see TestCertificates
    QTest::addColumn<QString>("caFile");      // "test CA", "none", "missing", "no certificate"
    QTest::addColumn<bool>("added");
    // The error expected among those the manager reports; NoError means the manager reports none
    // and the page is read.
    QTest::addColumn<int>("tlsError"); // QSslError::SslError the manager reports; NoError: accepted

    QTest::newRow("test CA added: its server is accepted") << "server"
                                                           << "test CA" << true << int(QSslError::NoError);
    // With nothing added only the system store is trusted, which does not contain the test CA, so
    // the issuer cannot be found.
    QTest::newRow("nothing added: the server is refused")
        << "server"
        << "none" << false << int(QSslError::UnableToGetLocalIssuerCertificate);
    // The test CA is trusted, but the certificate names another host, so only the name check
    // fails.
    QTest::newRow("test CA added: a certificate for another host is refused")
        << "other"
        << "test CA" << true << int(QSslError::HostNameMismatch);
    QTest::newRow("test CA added: a server of another CA is refused")
        << "untrusted"
        << "test CA" << true << int(QSslError::UnableToGetLocalIssuerCertificate);
    QTest::newRow("missing file adds nothing")
        << "server"
        << "missing" << false << int(QSslError::UnableToGetLocalIssuerCertificate);
    // The server's private key alone is a PEM file that holds no certificate, which AddCaFile must
    // turn down.
    QTest::newRow("file without a certificate adds nothing")
        << "server"
        << "no certificate" << false << int(QSslError::UnableToGetLocalIssuerCertificate);
}

void LauncherControllerTest::qtRequestsTrustTheAddedCaFile()
{
    QFETCH(QString, certificate);
    QFETCH(QString, caFile);
    QFETCH(bool, added);
    QFETCH(int, tlsError);

    const auto& certificates = testsupport::TestCertificates::instance();
    // The test CA by default; the "missing" and "no certificate" rows point to other files below
    // the root.
    QString path = QString::fromStdString(certificates.caFile());
    if (caFile == QLatin1String("missing"))
        path = root() + QStringLiteral("/missing.pem");
    if (caFile == QLatin1String("no certificate"))
    {
        path = root() + QStringLiteral("/key-only.pem");
        QVERIFY(writeFile(path,
                          QByteArray::fromStdString(testsupport::readFile(certificates.keyFile("server")))));
    }
    // "none" does not call AddCaFile at all, so the trust stays as cleanup left it.
    if (caFile != QLatin1String("none"))
    {
        QString error;
        // AddCaFile returns whether it added anything and fills `error` only when it did not; the
        // message must name the file.
        QCOMPARE(TlsTrust::AddCaFile(path, error), added);
        QCOMPARE(error.isEmpty(), added);
        if (!added)
            QVERIFY2(error.contains(path), qPrintable(error));
    }
    // the login's TLS stack is given the same file
    QCOMPARE(nVorn::TLS_Encryption::ExtraTrustFile(), added ? path.toStdString() : std::string());
    // the system store stays trusted beside the added file (Qt stops loading
    // it on demand once a configuration lists certificates of its own)
    const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
    // Only checked when something was added: each system CA must still be in the default list,
    // which is no longer loaded on demand once it holds certificates of its own.
    if (added)
        for (const QSslCertificate& system : QSslConfiguration::systemCaCertificates())
            QVERIFY2(trusted.contains(system), qPrintable(system.subjectDisplayName()));

    // The server and the controller are created after the trust changed, so the request sees the
    // new default configuration.
    const auto server = servePage(certificate.toStdString());
    LauncherModel model;
    LauncherController controller(model);
    QList<QSslError::SslError> errors;
    const QNetworkReply::NetworkError result = fetch(controller, server->tlsPort(), errors);
    if (tlsError == QSslError::NoError)
    {
        QCOMPARE(result, QNetworkReply::NoError);
        QVERIFY(errors.isEmpty());
    }
    else
    {
        // refused through the controller's handler, which aborts the reply
        QCOMPARE(result, QNetworkReply::OperationCanceledError);
        // Several errors can be reported for one handshake; only the expected one must be among
        // them, and a failure prints the first.
        QVERIFY2(errors.contains(QSslError::SslError(tlsError)),
                 qPrintable(QString::number(errors.value(0))));
    }
}

void LauncherControllerTest::initializeTrustsTheDeploymentCaFile_data()
{
    // "test CA" sets the variable to the test CA file, "missing" to a file that does not exist
    // below the root.
    QTest::addColumn<QString>("variable"); // VELORIN_CA_FILE: "test CA" or "missing"
    QTest::addColumn<bool>("accepted");

    QTest::newRow("the named CA is trusted from start-up on") << "test CA" << true;
    QTest::newRow("an unreadable file is reported and trusts nothing more") << "missing" << false;
}

void LauncherControllerTest::initializeTrustsTheDeploymentCaFile()
{
    QFETCH(QString, variable);
    QFETCH(bool, accepted);

    // The variable holds either a path that cannot be read or the real CA file.
    const std::string path = variable == QLatin1String("missing")
                                 ? (root() + QStringLiteral("/missing.pem")).toStdString()
                                 : testsupport::TestCertificates::instance().caFile();
    // Set only for this scope, and before the controller exists, as Initialize is the one that
    // reads it.
    testsupport::ScopedEnv caFile("VELORIN_CA_FILE", path);
    // ignoreMessage also makes the test fail if the warning is never logged, so the unreadable
    // file must be reported in this form.
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^VELORIN_CA_FILE: .*missing\\.pem "
                                                               "cannot be read")));
    LauncherModel model;
    LauncherController controller(model);
    // An unreadable CA file does not make Initialize fail.
    QVERIFY(controller.Initialize());
    // Only a readable file is passed on to the login's TLS stack.
    QCOMPARE(nVorn::TLS_Encryption::ExtraTrustFile(), accepted ? path : std::string());

    // A server whose certificate is issued by the test CA, so the fetch outcome depends only on
    // whether Initialize added that CA.
    const auto server = servePage("server");
    QList<QSslError::SslError> errors;
    // Without the CA the controller refuses the certificate and aborts, hence
    // OperationCanceledError, not a TLS error code.
    QCOMPARE(fetch(controller, server->tlsPort(), errors),
             accepted ? QNetworkReply::NoError : QNetworkReply::OperationCanceledError);
}

// A QCoreApplication without GUI; the tests need its event loop for the network replies and signal
// waits.
QTEST_GUILESS_MAIN(LauncherControllerTest)
#include "controller_test.moc"
