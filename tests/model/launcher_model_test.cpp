/*
 * Checks LauncherModel with Qt Test. Covered are the paths derived from the data path and how a
 * data-path file line becomes a path. Further checks cover when the two signals fire, which ports
 * follow the web and update URL environment variables, when mod mode counts as installed, and the
 * starting login state. Each _data slot adds rows that the same-named test slot reads with QFETCH.
 */
#include "launcher_model_test.h"

#include "model/LauncherModel.h"
#include "model/LauncherSettings.h"
#include "model/SyncModel.h"
#include "tests/support/InstallTree.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

void LauncherModelTest::dataPathDerivesFoldersAndEmitsEveryTime()
{
    LauncherModel model;
    QSignalSpy changed(&model, &LauncherModel::DataPathChangedSignal);

    model.setDataPath(QStringLiteral("/home/racer/Velorin"));
    QCOMPARE(model.dataPath(), QStringLiteral("/home/racer/Velorin"));
    // Derived folders add "/Updates/" and "/UserData/" with a trailing slash, and the settings
    // file lives inside the user-data folder.
    QCOMPARE(model.updatesPath(), QStringLiteral("/home/racer/Velorin/Updates/"));
    QCOMPARE(model.userDataPath(), QStringLiteral("/home/racer/Velorin/UserData/"));
    QCOMPARE(model.settings()->filePath(), QStringLiteral("/home/racer/Velorin/UserData/Launcher.config"));

    // the window refreshes on every call, also when nothing changed
    model.setDataPath(QStringLiteral("/home/racer/Velorin"));
    QCOMPARE(changed.count(), 2);

    // an empty data path puts nothing at the root (it once made "/UserData/")
    model.setDataPath(QString());
    QCOMPARE(model.updatesPath(), QString());
    QCOMPARE(model.userDataPath(), QString());
    QCOMPARE(model.settings()->filePath(), QString());
    QCOMPARE(changed.count(), 3);
}

void LauncherModelTest::dataPathFileLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("installRoot");
    QTest::addColumn<QString>("dataPath"); // empty: no usable path, as if the file were missing

    const QString root = QStringLiteral("/opt/Velorin");
    QTest::newRow("an absolute path") << "/srv/velorin data" << root << "/srv/velorin data";
    QTest::newRow("an absolute path with its line end") << "/srv/data\r\n" << root << "/srv/data";
    QTest::newRow("dot-backslash is the install root") << ".\\" << root << root;
    QTest::newRow("dot-slash is the install root") << "./" << root << root;
    QTest::newRow("the marker with an unknown install root") << ".\\" << QString() << QString();
    QTest::newRow("empty") << QString() << root << QString();
    QTest::newRow("a line end alone") << "\r\n" << root << QString();
    QTest::newRow("blanks are a relative name") << "   " << root << QString();
    QTest::newRow("relative below the working directory") << "Data" << root << QString();
    QTest::newRow("relative above it") << "../Data" << root << QString();
    QTest::newRow("a Windows drive path") << "C:\\Velorin\\Data" << root << QString();
    QTest::newRow("the root") << "/" << root << QString();
    QTest::newRow("the root, spelt longer") << "//./" << root << QString();
}

void LauncherModelTest::dataPathFileLine()
{
    QFETCH(QString, line);
    QFETCH(QString, installRoot);
    QFETCH(QString, dataPath);
    QCOMPARE(LauncherModel::dataPathFromLine(line, installRoot), dataPath);
}

void LauncherModelTest::buildNumberEmitsOnlyOnChange()
{
    LauncherModel model;
    QSignalSpy changed(&model, &LauncherModel::BuildNumberChangedSignal);

    // 0 emits nothing, so a new model's build number already equals 0. The getter is unsigned,
    // hence 1843u below.
    model.setBuildNumber(0);
    QCOMPARE(changed.count(), 0);
    model.setBuildNumber(1843);
    model.setBuildNumber(1843);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(model.buildNumber(), 1843u);
    model.setBuildNumber(1844);
    QCOMPARE(changed.count(), 2);
}

void LauncherModelTest::servicePortsFollowTheDeploymentAddress_data()
{
    QTest::addColumn<QByteArray>("webUrl");
    QTest::addColumn<QByteArray>("updateUrl");
    QTest::addColumn<int>("webPort");
    QTest::addColumn<int>("updatePort");

    // An empty variable counts as no override, so both ports come from the built-in https
    // addresses. http without a port gives 80, while the update port stays 443.
    QTest::newRow("built-in https addresses use 443") << QByteArray() << QByteArray() << 443 << 443;
    QTest::newRow("override with ports moves both")
        << QByteArray("https://127.0.0.1:8443/") << QByteArray("http://127.0.0.1:8080/") << 8443 << 8080;
    QTest::newRow("plain http override without port")
        << QByteArray("http://news.test/") << QByteArray() << 80 << 443;
}

void LauncherModelTest::servicePortsFollowTheDeploymentAddress()
{
    QFETCH(QByteArray, webUrl);
    QFETCH(QByteArray, updateUrl);
    QFETCH(int, webPort);
    QFETCH(int, updatePort);

    // The variables are set only around construction and restored at once, so the model must read
    // them when built. Every query below runs after the restore.
    const QByteArray savedWeb = qgetenv("VELORIN_WEB_URL");
    const QByteArray savedUpdate = qgetenv("VELORIN_UPDATE_URL");
    qputenv("VELORIN_WEB_URL", webUrl);
    qputenv("VELORIN_UPDATE_URL", updateUrl);
    LauncherModel model;
    qputenv("VELORIN_WEB_URL", savedWeb);
    qputenv("VELORIN_UPDATE_URL", savedUpdate);

    // The URL is compared only when overridden, but it must end in a slash in every row.
    if (!webUrl.isEmpty())
        QCOMPARE(model.webServiceUrl(), QString::fromLatin1(webUrl));
    QVERIFY(model.webServiceUrl().endsWith(QLatin1Char('/')));
    QCOMPARE(int(model.webServicePort()), webPort);
    QCOMPARE(int(model.updateServicePort()), updatePort);
}

void LauncherModelTest::modModeNeedsBothExecutables_data()
{
    QTest::addColumn<bool>("in32");
    QTest::addColumn<bool>("in64");
    QTest::addColumn<bool>("installed");

    QTest::newRow("both folders hold it") << true << true << true;
    QTest::newRow("only Bin32 is not enough") << true << false << false;
    QTest::newRow("only Bin64 is not enough") << false << true << false;
    QTest::newRow("neither") << false << false << false;
}

void LauncherModelTest::modModeNeedsBothExecutables()
{
    QFETCH(bool, in32);
    QFETCH(bool, in64);
    QFETCH(bool, installed);

    // Empty files named as the mod-mode executable are created only in the folders the row asks
    // for.
    const testsupport::InstallTree tree({QStringLiteral("Bin32"), QStringLiteral("Bin64")});
    QVERIFY(tree.isValid());
    for (const auto& [present, folder] : {std::pair{in32, "Bin32"}, std::pair{in64, "Bin64"}})
    {
        if (present)
        {
            QFile exe(tree.root() + QLatin1Char('/') + QLatin1String(folder) + "/Velorin2 Mod Mode.exe");
            QVERIFY(exe.open(QIODevice::WriteOnly));
        }
    }

    // The model is built after the files exist and counts mod mode as installed only when both
    // folders hold one.
    LauncherModel model;
    QCOMPARE(model.isModModeInstalled(), installed);
}

void LauncherModelTest::startsWithNoLogin()
{
    LauncherModel model;
    // A new model reports 7 and LoginFailed reads back as 6, so these tests pin the numeric
    // values.
    QCOMPARE(model.loginStatus(), 7);
    QVERIFY(model.syncModel());
    QCOMPARE(model.syncModel()->targetBuild(), 0u);
    model.setLoginStatus(LauncherModel::LoginFailed, QStringLiteral("Invalid password"));
    QCOMPARE(model.loginStatus(), 6);
    QCOMPARE(model.loginStatusMessage(), QStringLiteral("Invalid password"));
}
