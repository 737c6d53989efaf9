// A repair as a user meets it, with the launcher's window showing it: an
// install of [files] x [MiB] random files (1 GiB by default), three of them
// overwritten in the middle with random bytes, "Verify", then "Repair" with
// its preview answered yes, against the stand-in update service over TLS:
//   repair_bench [files] [MiB]
//
// Reported: the preview's files and bytes; the bytes the service sent for
// the repair (the answers' lengths in its request log); their difference;
// beside them, what fetching every file of the build again would have sent
// (the install's files' size: random bytes do not compress); and the times of
// the check and of the repair's download.
#include "controller/LauncherController.h"
#include "controller/RepairFlow.h"
#include "controller/TlsTrust.h"
#include "controller/UpdateTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "ui/LauncherView.h"

#include "bench/support/LauncherWindow.h"
#include "tests/support/InstallTree.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int iFiles = argc > 1 ? std::max(3, std::atoi(argv[1])) : 64;
    const qint64 iMiB = argc > 2 ? std::max(1, std::atoi(argv[2])) : 16;

    testsupport::InstallTree tree({"Core", "Bin64", "Content", "Data/UserData", "Data/Updates"});
    QStringList listed;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (int i = 0; i < iFiles; ++i)
    {
        const QString path = QStringLiteral("../Content/pack%1.dat").arg(i, 3, 10, QLatin1Char('0'));
        QFile file(tree.launcherDir() + QLatin1Char('/') + path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        for (qint64 m = 0; m < iMiB; ++m)
        {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
        listed << path;
    }
    testsupport::writeFile(tree.root() + QStringLiteral("/Core/Version.txt"), "2.4 1583\r\n");

    QJsonObject data =
        QJsonDocument::fromJson(
            testsupport::readFile(QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json")))
            .object();
    data.insert(QStringLiteral("verify"),
                QJsonObject{{QStringLiteral("1583"),
                             QJsonObject{{QStringLiteral("files"), QJsonArray::fromStringList(listed)}}}});
    data.insert(QStringLiteral("builds"),
                QJsonArray{QJsonObject{{QStringLiteral("number"), 1583},
                                       {QStringLiteral("status"), QStringLiteral("latest")}}});
    data.insert(QStringLiteral("packages"), QJsonArray());
    const QString dataFile = tree.root() + QStringLiteral("/services.json");
    testsupport::writeFile(dataFile, QJsonDocument(data).toJson());
    testsupport::StandInServices services(
        {"--data", dataFile.toStdString(), "--install-root", tree.root().toStdString()});
    testsupport::ScopedEnv updateUrl("VELORIN_UPDATE_URL", services.variable("VELORIN_UPDATE_URL"));
    QString error;
    if (!TlsTrust::AddCaFile(QString::fromStdString(services.variable("VELORIN_CA_FILE")), error))
        return 1;

    // three files overwritten in the middle, as a disk or a hand might
    QStringList damaged;
    while (damaged.size() < 3)
    {
        const QString path = listed.at(QRandomGenerator::global()->bounded(iFiles));
        if (damaged.contains(path))
            continue;
        QFile file(tree.launcherDir() + QLatin1Char('/') + path);
        file.open(QIODevice::ReadWrite);
        file.seek(iMiB * 1024 * 1024 / 2);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), 1024);
        file.write(block.constData(), 4096);
        damaged << path;
    }

    updatetrust::setTrustedKeys(updatetrust::parseKeys(testsupport::readFile(
        QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-update-key.DEMO-ONLY.pub"))));
    LauncherModel model;
    LauncherController controller(model);
    model.setDataPath(tree.root() + QStringLiteral("/Data"));
    model.setBuildNumber(1583);
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    model.setLoginStatus(LauncherModel::LoginSucceeded);
    auto view = benchwindow::open(model, controller, QStringLiteral("Update"));
    // the preview's question answered yes, in the window's place (after the
    // window, which puts its own dialogs there)
    testsupport::RecordingPrompts prompts;
    prompts.answers << true;
    controller.setPrompts(&prompts);

    // the log as the Update tab shows it, for a run that goes wrong
    QObject::connect(&controller, &LauncherController::UpdateMessageEventSignal,
                     [](const QString& rqstrLine)
                     { std::fprintf(stderr, "log: %s\n", qPrintable(rqstrLine)); });
    int iChecks = 0;
    QObject::connect(&controller, &LauncherController::VerficationCompletedSignal, [&] { ++iChecks; });
    QElapsedTimer clock;
    clock.start();
    controller.VerifyInstall();
    if (!QTest::qWaitFor([&] { return iChecks == 1; }, 600000))
        return 2;
    const double dCheck = clock.elapsed() / 1000.0;

    const QString status = model.updatesPath() + QStringLiteral("1583/1583/1583.status");
    clock.restart();
    controller.StartRepair();
    if (!QTest::qWaitFor([&] { return testsupport::readFile(status) == "COMPLETE"; }, 600000))
        return 3;
    const double dRepair = clock.elapsed() / 1000.0;

    // what the preview said, what came, and what a whole reinstall would take
    qint64 iSent = 0;
    int iFetched = 0;
    for (const QByteArray& line : QByteArray::fromStdString(services.requestLog()).split('\n'))
    {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("target")).toString().startsWith(QLatin1String("/packages/repair-")))
        {
            iSent += entry.value(QStringLiteral("length")).toVariant().toLongLong();
            ++iFetched;
        }
    }
    // every file fetched again: random bytes do not compress, so about
    // their size
    const qint64 iAll = static_cast<qint64>(iFiles) * iMiB * 1024 * 1024;
    const QString question = prompts.boxes.isEmpty() ? QString() : prompts.boxes.first().text;
    const QString expected = RepairFlow::previewText(3, iSent);
    std::printf("repair of 3 damaged files in an install of %d x %lld MiB, the window showing it\n", iFiles,
                iMiB);
    std::printf("  preview:        %s\n", qPrintable(question));
    std::printf("  sent:           %d packages, %lld bytes (%s)\n", iFetched, iSent, qPrintable(expected));
    std::printf("  preview = sent: %s\n", question.startsWith(expected + QLatin1Char(' ')) ? "yes" : "NO");
    std::printf("  full reinstall: about %lld bytes (%.1f x the repair)\n", iAll,
                iSent > 0 ? static_cast<double>(iAll) / static_cast<double>(iSent) : 0.0);
    std::printf("  check %.2f s, repair's download %.2f s\n", dCheck, dRepair);
    return question.startsWith(expected + QLatin1Char(' ')) ? 0 : 4;
}
