// The integrity check at full size: the launcher's own path (the query to the
// stand-in update service, the controller, the worker thread, the signals
// through the event loop; with --window also the main window's log and bars,
// offscreen) over every file of an install, side by side in the same run with
// `openssl dgst -sha256` (one process for the whole list) and `sha256sum`
// over the same files. Prints one JSON object per measurement; run.sh lays
// out the files and sums up.
//
//   verify_bench --root DIR [--runs N] [--window]
//
// DIR is an install root with a Launcher folder; every other regular file
// under it is checked.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "platform/DeploymentSettings.h"
#include "ui/LauncherView.h"

#include "bench/support/LauncherWindow.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

const quint32 kBuild = 9001;

struct Options
{
    QString root;
    int runs = 3;
    bool window = false;
};

Options parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--root" && i + 1 < arguments.size())
            options.root = QDir(arguments[++i]).absolutePath();
        else if (arguments[i] == "--runs" && i + 1 < arguments.size())
            options.runs = arguments[++i].toInt();
        else if (arguments[i] == "--window")
            options.window = true;
    }
    return options;
}

// The files to check, as the launcher names them: relative to its folder.
QStringList installFiles(const QString& qstrRoot, qint64& rqintBytes)
{
    QStringList files;
    rqintBytes = 0;
    QDirIterator it(qstrRoot, QDir::Files, QDirIterator::Subdirectories);
    const QDir launcher(qstrRoot + "/Launcher");
    while (it.hasNext())
    {
        const QString path = it.next();
        if (path.startsWith(qstrRoot + "/Launcher/"))
            continue;
        files << launcher.relativeFilePath(path);
        rqintBytes += it.fileInfo().size();
    }
    files.sort();
    return files;
}

double seconds(qint64 qintNanoseconds)
{
    return static_cast<double>(qintNanoseconds) / 1e9;
}

void print(const QJsonObject& result)
{
    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

// One external program over the whole list, in the launcher's folder.
double timeProgram(const std::vector<std::string>& argv)
{
    QElapsedTimer timer;
    timer.start();
    const int status = testsupport::runProgram(argv);
    const qint64 elapsed = timer.nsecsElapsed();
    if (status != 0)
    {
        std::fprintf(stderr, "%s failed with %d\n", argv[0].c_str(), status);
        std::exit(1);
    }
    return seconds(elapsed);
}

// The longest time the GUI thread's event loop did not come round: a 1 ms
// timer that notes the widest gap between two of its ticks.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this,
                [this]
                {
                    const qint64 now = m_clock.nsecsElapsed();
                    m_longest = std::max(m_longest, now - m_last);
                    m_last = now;
                });
    }
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        return seconds(m_longest) * 1000.0;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> app;
    bool window = false;
    for (int i = 1; i < argc; ++i)
        window = window || QByteArray(argv[i]) == "--window";
    if (window)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const Options options = parseOptions(app->arguments());
    if (options.root.isEmpty() || !QDir(options.root + "/Launcher").exists())
    {
        std::fprintf(stderr, "usage: verify_bench --root INSTALL_ROOT [--runs N] [--window]\n");
        return 2;
    }

    qint64 qintBytes = 0;
    const QStringList files = installFiles(options.root, qintBytes);
    QDir::setCurrent(options.root + "/Launcher");

    // The stand-in service makes the digests from the same files at its start.
    testsupport::TempDir scratch;
    QJsonObject data = QJsonDocument::fromJson(testsupport::readFile(QStringLiteral(VELORIN_TEST_SUPPORT_DIR
                                                                                    "/../../tools/services/"
                                                                                    "demo-data.json")))
                           .object();
    data.insert("verify", QJsonObject{{QString::number(kBuild),
                                       QJsonObject{{"files", QJsonArray::fromStringList(files)}}}});
    testsupport::writeFile(QString::fromStdString(scratch.file("data.json")), QJsonDocument(data).toJson());
    testsupport::StandInServices services(
        {"--data", scratch.file("data.json"), "--install-root", options.root.toStdString()});
    const std::string updateUrl = services.variable("VELORIN_UPDATE_URL");
    setenv("VELORIN_UPDATE_URL", updateUrl.c_str(), 1);
    QString error;
    if (!TlsTrust::AddCaFile(QString::fromStdString(services.variable("VELORIN_CA_FILE")), error))
    {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // The window and the controller of the process, as the launcher has them.
    LauncherModel model;
    LauncherController controller(model);
    model.setUpdateServicePort(platform::portOfUrl(updateUrl));
    model.setBuildNumber(kBuild);
    model.setEmail(QStringLiteral("demo@velorin.test"));
    model.setPassword(QStringLiteral("demo"));
    std::unique_ptr<LauncherView> view;
    QPlainTextEdit* pLog = nullptr;
    if (options.window)
    {
        view = benchwindow::open(model, controller, QStringLiteral("Update"));
        pLog = benchwindow::updateLog(*view);
    }

    std::vector<std::string> openssl{"openssl", "dgst", "-sha256"};
    std::vector<std::string> sha256sum{"sha256sum"};
    for (const QString& file : files)
    {
        openssl.push_back(QFile::encodeName(file).toStdString());
        sha256sum.push_back(QFile::encodeName(file).toStdString());
    }

    LauncherController& rController = controller;
    StallProbe probe;
    const QString mode = options.window ? QStringLiteral("window") : QStringLiteral("headless");
    for (int run = 0; run < options.runs; ++run)
    {
        print({{"tool", "openssl"}, {"seconds", timeProgram(openssl)}, {"bytes", qintBytes}});
        print({{"tool", "sha256sum"}, {"seconds", timeProgram(sha256sum)}, {"bytes", qintBytes}});

        if (pLog)
            pLog->clear();
        QElapsedTimer timer;
        qint64 qintAnswered = 0;
        int iPassed = 0;
        int iLines = 0;
        QEventLoop loop;
        QObject context;
        QObject::connect(rController.accessManager(), &QNetworkAccessManager::finished, &context,
                         [&] { qintAnswered = timer.nsecsElapsed(); });
        QObject::connect(&rController, &LauncherController::UpdateMessageEventSignal, &context,
                         [&](const QString& rqstrLine)
                         {
                             ++iLines;
                             iPassed += rqstrLine.endsWith(QLatin1String(" passed integrity check."));
                         });
        QObject::connect(&rController, &LauncherController::VerficationCompletedSignal, &loop,
                         &QEventLoop::quit);
        probe.start();
        timer.start();
        if (view)
            QMetaObject::invokeMethod(view.get(), "UpdateVerfiyButtonReleaseEvent");
        else
            rController.VerifyInstall();
        loop.exec();
        const qint64 qintEnded = timer.nsecsElapsed();
        const double stallMs = probe.stop();
        if (iPassed != files.size())
        {
            std::fprintf(stderr, "%d of %d files passed\n", iPassed, int(files.size()));
            return 1;
        }
        print({{"tool", "launcher-" + mode},
               {"seconds", seconds(qintEnded - qintAnswered)},
               {"query_seconds", seconds(qintAnswered)},
               {"bytes", qintBytes},
               {"files", int(files.size())},
               {"log_lines", iLines},
               {"longest_stall_ms", stallMs}});
    }

    if (pLog)
    {
        // The log alone: 5,000 lines through the window's slot, then the
        // paint that shows them.
        pLog->clear();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 5000; ++i)
            QMetaObject::invokeMethod(
                view.get(), "UpdateMessageEvent", Qt::DirectConnection,
                Q_ARG(QString, QStringLiteral("../Data/Tree/d%1/f%2.dat passed integrity check.")
                                   .arg(i % 50, 2, 10, QLatin1Char('0'))
                                   .arg(i, 5, 10, QLatin1Char('0'))));
        const qint64 qintAppended = timer.nsecsElapsed();
        QCoreApplication::processEvents();
        print({{"tool", "log-5000-lines"},
               {"append_ms", seconds(qintAppended) * 1000.0},
               {"append_and_paint_ms", seconds(timer.nsecsElapsed()) * 1000.0}});
    }
    return 0;
}
