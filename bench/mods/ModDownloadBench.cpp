// A large mod package from a loopback nginx over TLS, through the
// controller's mod download with the launcher's window showing it (its title
// carries the package, the percentage, the rate and the time left), and with
// curl, rounds interleaved; and the longest time the GUI thread, where the
// controller writes the package, did not get back to its event loop during
// the download.
//
// What each time covers:
//  - controller: StartModDownload to the queue running empty, which is
//    reported once the package is whole under its name: the request, TLS,
//    the body read on the GUI thread and written to the data folder, the
//    rename, and the window's handling of every signal on the way. The
//    success box that follows is answered and not timed.
//  - curl: its own time_total of the transfer, written into a file in the
//    same folder (curl's start-up and exit are left out).
//  - stall: the largest gap between two ticks of a 1 ms timer on the GUI
//    thread, from the start of the download to its end.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "ui/LauncherView.h"

#include "bench/support/LauncherWindow.h"
#include "tests/support/DialogAnswerer.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace
{

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

struct Run
{
    double seconds = -1;
    double stallMs = 0;
};

// One download through the controller, with the GUI thread's longest stall.
Run controllerRun(LauncherController& rController, const QUrl& url)
{
    Run run;
    QEventLoop loop;
    Clock::time_point start, end, lastTick;
    bool bDone = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout,
                     [&]
                     {
                         const Clock::time_point now = Clock::now();
                         run.stallMs = std::max(
                             run.stallMs, std::chrono::duration<double, std::milli>(now - lastTick).count());
                         lastTick = now;
                     });
    const QMetaObject::Connection connection =
        QObject::connect(&rController, &LauncherController::DownloadModQueueSizeSignal,
                         [&](long lSize)
                         {
                             if (lSize != 0 || bDone)
                                 return;
                             end = Clock::now();
                             bDone = true;
                             ticker.stop();
                             loop.quit();
                         });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
    watchdog.start(600000);

    start = lastTick = Clock::now();
    ticker.start();
    if (rController.StartModDownload(url))
        loop.exec();
    QObject::disconnect(connection);
    ticker.stop();
    if (bDone)
        run.seconds = std::chrono::duration<double>(end - start).count();
    return run;
}

// curl's own time_total of one transfer; negative when it failed or got
// another size.
double curlRun(const std::vector<std::string>& argv, const std::string& log, std::uint64_t size)
{
    std::remove(log.c_str());
    if (testsupport::runProgram(argv, log) != 0)
        return -1;
    std::istringstream in(testsupport::readFile(log));
    std::uint64_t got = 0;
    double total = -1;
    in >> got >> total;
    return got == size ? total : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::uint64_t size = static_cast<std::uint64_t>(argc > 2 ? std::stoull(argv[2]) : 256) << 20;
    const double mib = static_cast<double>(size) / (1 << 20);

    const auto& certs = testsupport::TestCertificates::instance();
    QString error;
    if (!TlsTrust::AddCaFile(QString::fromStdString(certs.caFile()), error))
    {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    testsupport::TempDir work;
    testsupport::NginxServer nginx;
    QDir(QString::fromStdString(nginx.root())).mkpath(QStringLiteral("mods"));
    const std::string served = nginx.root() + "/mods/Track Pack.vlmod";
    testsupport::writeRandomFile(served, static_cast<std::size_t>(size));
    const std::string url =
        "https://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/mods/Track%20Pack.vlmod";

    const std::string dataPath = work.file("Data");
    const QString target = QString::fromStdString(dataPath + "/Packages/Track Pack.vlmod");
    // The window over a model and controller of the benchmark's own.
    LauncherModel model;
    LauncherController controller(model);
    model.setDataPath(QString::fromStdString(dataPath));
    const std::unique_ptr<LauncherView> view = benchwindow::open(model, controller);
    testsupport::DialogAnswerer answerer; // answers the success box

    const std::string curlOut = dataPath + "/Packages/curl.vlmod";
    const std::string curlLog = work.file("curl.log");
    const std::vector<std::string> curl{"curl",     "-s",           "--http1.1",
                                        "--cacert", certs.caFile(), "-o",
                                        curlOut,    "-w",           "%{size_download} %{time_total}",
                                        url};

    // one unmeasured round each: page cache, TLS set-up, the folder
    if (controllerRun(controller, QUrl(QString::fromStdString(url))).seconds < 0 ||
        QFile(target).size() != static_cast<qint64>(size))
    {
        std::fprintf(stderr, "the controller's download failed\n");
        return 1;
    }
    if (testsupport::sha256Hex(testsupport::readFile(target.toStdString())) !=
        testsupport::sha256Hex(testsupport::readFile(served)))
    {
        std::fprintf(stderr, "the controller's package differs from the served file\n");
        return 1;
    }
    curlRun(curl, curlLog, size);

    std::vector<double> ours, theirs, stalls;
    for (int round = 0; round < rounds; ++round)
    {
        for (int step = 0; step < 2; ++step)
        {
            // The controller flushes its file to disk before it names it;
            // curl leaves its to the kernel. Neither starts while the other's
            // file is still being written back.
            ::sync();
            if ((step + round) % 2 == 0)
            {
                QFile::remove(target);
                const Run run = controllerRun(controller, QUrl(QString::fromStdString(url)));
                if (run.seconds < 0 || QFile(target).size() != static_cast<qint64>(size))
                {
                    std::fprintf(stderr, "the controller's download failed in round %d\n", round + 1);
                    return 1;
                }
                ours.push_back(run.seconds);
                stalls.push_back(run.stallMs);
            }
            else
            {
                std::remove(curlOut.c_str());
                const double seconds = curlRun(curl, curlLog, size);
                if (seconds < 0)
                {
                    std::fprintf(stderr, "curl failed in round %d: %s\n", round + 1,
                                 testsupport::readFile(curlLog).c_str());
                    return 1;
                }
                theirs.push_back(seconds);
            }
        }
    }

    const double oursMedian = median(ours), theirsMedian = median(theirs);
    std::printf(
        "mod package download with the window, %.0f MiB from nginx over TLS on loopback into the data "
        "folder, median of %d rounds:\n",
        mib, rounds);
    std::printf("  controller, with window  %7.3f s  %7.1f MiB/s\n", oursMedian, mib / oursMedian);
    std::printf("  curl                     %7.3f s  %7.1f MiB/s\n", theirsMedian, mib / theirsMedian);
    std::printf("  rate, controller / curl  %7.2f   (goal: at least 0.95)\n", theirsMedian / oursMedian);
    std::printf(
        "  GUI thread's longest stall: median %.1f ms, worst %.1f ms of %d rounds (goal: under 50 ms)\n",
        median(stalls), *std::max_element(stalls.begin(), stalls.end()), rounds);
    std::printf("  rounds (s): controller");
    for (double s : ours)
        std::printf(" %.3f", s);
    std::printf("; curl");
    for (double s : theirs)
        std::printf(" %.3f", s);
    std::printf("\n  rounds' longest GUI stall (ms):");
    for (double ms : stalls)
        std::printf(" %.1f", ms);
    std::printf("\n");
    return 0;
}
