// The update's package download through the controller's real path, beside
// curl fetching the same files from the same loopback nginx over TLS:
//   update_download_bench [runs] [large MiB] [small count] [small KiB]
//
// Two cases: one large package, and many small ones. Each run downloads every
// case once through the launcher and once with curl, in an order that
// alternates from run to run; one unmeasured round first warms the page cache
// and the TLS stacks and checks every downloaded byte against the served file.
//
// What each time covers:
//  - launcher: StartUpdateDownload() to RemoteUpdateDownloadCompletedSignal,
//    with a fresh controller (and so a fresh access manager and connection)
//    per run: the ".action" file, the marker files, the TCP connect and TLS
//    handshake, every GET, the ".temp" files written chunk by chunk and their
//    renames.
//  - curl: the whole process, fork to exit, one process per file list
//    (`--config` with a url/output pair per file), HTTP/1.1 on one connection,
//    writing each file to disk.
// During each launcher download a 1 ms timer on the GUI thread records the
// longest gap between its ticks: the longest the event loop was not there to
// serve a window.
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace
{

const double kMiB = 1024.0 * 1024.0;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// One set of packages as the update service would name them: served under
// "/<set>/", listed as "file://<entry>" lines of an ".action" file.
struct UpdateCase
{
    std::string title;
    std::string set;
    std::vector<std::string> entries; // without the ".vlbz2" the launcher appends
    std::size_t fileSize = 0;
    std::string actionFile;

    std::uint64_t bytes() const { return static_cast<std::uint64_t>(fileSize) * entries.size(); }
};

UpdateCase makeCase(const std::string& title, const std::string& set, int count, std::size_t size,
                    const std::string& servedRoot, const std::string& work)
{
    UpdateCase c;
    c.title = title;
    c.set = set;
    c.fileSize = size;
    std::filesystem::create_directories(servedRoot + "/" + set);
    std::string action;
    for (int i = 0; i < count; ++i)
    {
        char name[32];
        // the small packages sit in a folder of the update, as most files do
        if (count == 1)
            std::snprintf(name, sizeof name, "Core");
        else
            std::snprintf(name, sizeof name, "Bin/p%04d", i);
        c.entries.push_back(name);
        const std::string served = servedRoot + "/" + set + "/" + name + ".vlbz2";
        std::filesystem::create_directories(std::filesystem::path(served).parent_path());
        testsupport::writeRandomFile(served, size);
        action += "file://" + std::string(name) + "\r\n";
    }
    c.actionFile = work + "/" + set + ".action";
    testsupport::writeFile(c.actionFile, action);
    return c;
}

// Whether two files hold the same bytes, read a block at a time so that the
// check leaves the process's peak memory to the downloads.
bool sameBytes(const std::string& first, const std::string& second)
{
    std::ifstream a(first, std::ios::binary), b(second, std::ios::binary);
    std::vector<char> blockA(1 << 20), blockB(1 << 20);
    while (a && b)
    {
        a.read(blockA.data(), static_cast<std::streamsize>(blockA.size()));
        b.read(blockB.data(), static_cast<std::streamsize>(blockB.size()));
        if (a.gcount() != b.gcount() ||
            !std::equal(blockA.begin(), blockA.begin() + a.gcount(), blockB.begin()))
            return false;
    }
    return a.eof() && b.eof();
}

// Whether `folder` holds exactly the case's files, of the right size (and,
// when `served` is given, with the served bytes).
std::string checkDownloaded(const UpdateCase& c, const std::string& folder, const std::string& served)
{
    std::size_t found = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder))
        found += item.is_regular_file();
    if (found != c.entries.size())
        return "holds " + std::to_string(found) + " files instead of " + std::to_string(c.entries.size());
    for (const std::string& entry : c.entries)
    {
        const std::string path = folder + "/" + entry + ".vlbz2";
        std::error_code error;
        if (std::filesystem::file_size(path, error) != c.fileSize || error)
            return path + " is missing or has the wrong size";
        if (!served.empty() && !sameBytes(path, served + "/" + entry + ".vlbz2"))
            return path + " differs from the served file";
    }
    return std::string();
}

struct LauncherRun
{
    double seconds = -1;
    double longestStallMs = 0;
    std::string failure;
};

// One download run through a fresh controller into `folder`.
LauncherRun downloadThroughLauncher(const UpdateCase& c, int port, const std::string& folder)
{
    LauncherRun run;
    LauncherModel model;
    LauncherController controller(model);
    SyncModel* pSync = model.syncModel();
    const QString qstrFolder = QString::fromStdString(folder);
    QDir().mkpath(qstrFolder);
    pSync->setTargetBuild(2);
    pSync->setUpdateLocation(
        QStringLiteral("https://127.0.0.1:%1/%2/").arg(port).arg(QString::fromStdString(c.set)));
    pSync->setMethod(QStringLiteral("GET"));
    pSync->setPort(static_cast<quint16>(port));
    pSync->setActionTarget(QString::fromStdString(c.actionFile));
    pSync->setStatusMarkerFile(qstrFolder + QStringLiteral("/Vl2_1-2.status"));
    pSync->setUpdateDataFolder(qstrFolder + QStringLiteral("/Data/"));
    pSync->setAutoUpdate(false);

    QEventLoop loop;
    bool bDone = false;
    QObject::connect(&controller, &LauncherController::RemoteUpdateDownloadCompletedSignal, &loop,
                     [&]
                     {
                         bDone = true;
                         loop.quit();
                     });
    QObject::connect(&controller, &LauncherController::UpdateMessageEventSignal, &loop,
                     [&](const QString& rqstrMessage)
                     {
                         // a retry or a cancel spoils the run
                         if (rqstrMessage.startsWith(QLatin1String("Downloading ")))
                             return;
                         run.failure = rqstrMessage.toStdString();
                         bDone = true;
                         loop.quit();
                     });

    QElapsedTimer clock;
    qint64 iLastTick = 0;
    qint64 iLongestGap = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop,
                     [&]
                     {
                         const qint64 iNow = clock.nsecsElapsed();
                         iLongestGap = std::max(iLongestGap, iNow - iLastTick);
                         iLastTick = iNow;
                     });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop,
                     [&]
                     {
                         run.failure = "no end within 300 s";
                         loop.quit();
                     });

    guard.start(300000);
    tick.start();
    clock.start();
    controller.StartUpdateDownload();
    if (!bDone)
        loop.exec();
    const qint64 iEnd = clock.nsecsElapsed();
    tick.stop();
    // the span since the last tick counts as well
    iLongestGap = std::max(iLongestGap, iEnd - iLastTick);

    if (run.failure.empty())
        run.seconds = static_cast<double>(iEnd) / 1e9;
    run.longestStallMs = static_cast<double>(iLongestGap) / 1e6;
    return run;
}

// A curl config that fetches the case's files into `folder`.
std::string writeCurlConfig(const UpdateCase& c, int port, const std::string& folder, const std::string& path)
{
    std::string config;
    for (const std::string& entry : c.entries)
    {
        config +=
            "url = \"https://127.0.0.1:" + std::to_string(port) + "/" + c.set + "/" + entry + ".vlbz2\"\n";
        config += "output = \"" + folder + "/" + entry + ".vlbz2\"\n";
    }
    testsupport::writeFile(path, config);
    return path;
}

// Seconds of one curl process; negative when a transfer failed or a second
// connection was made.
double downloadWithCurl(const UpdateCase& c, const std::string& caFile, const std::string& config,
                        const std::string& log)
{
    std::remove(log.c_str());
    const std::vector<std::string> argv{
        "curl",     "-sS",           "--http1.1", "--cacert",
        caFile,     "--create-dirs", "-w",        "%{http_code} %{num_connects}\\n",
        "--config", config};
    QElapsedTimer clock;
    clock.start();
    const int status = testsupport::runProgram(argv, log);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::string expected = "200 1\n";
    for (std::size_t i = 1; i < c.entries.size(); ++i)
        expected += "200 0\n";
    if (status != 0 || testsupport::readFile(log) != expected)
    {
        std::fprintf(stderr, "curl failed (exit %d): %s\n", status,
                     testsupport::readFile(log).substr(0, 400).c_str());
        return -1;
    }
    return seconds;
}

// Requests and connections of the launcher ("Mozilla" agent) and of curl by
// nginx's log of the case's set.
void reportConnections(const std::string& accessLog, const std::string& set)
{
    std::istringstream in(testsupport::readFile(accessLog));
    std::string line;
    std::vector<std::string> oursSeen, curlSeen;
    int ours = 0, theirs = 0;
    while (std::getline(in, line))
    {
        const auto bar = line.find('|');
        if (bar == std::string::npos || line.find("|/" + set + "/") == std::string::npos)
            continue;
        const std::string connection = line.substr(0, bar);
        const bool curl = line.find("|curl/") != std::string::npos;
        auto& seen = curl ? curlSeen : oursSeen;
        if (std::find(seen.begin(), seen.end(), connection) == seen.end())
            seen.push_back(connection);
        ++(curl ? theirs : ours);
    }
    std::printf("  %-12s launcher: %d requests on %zu connections; curl: %d requests on %zu connections\n",
                set.c_str(), ours, oursSeen.size(), theirs, curlSeen.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t largeMiB = argc > 2 ? std::stoul(argv[2]) : 256;
    const int smallCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 500;
    const std::size_t smallKiB = argc > 4 ? std::stoul(argv[4]) : 64;

    const auto& certs = testsupport::TestCertificates::instance();
    QString qstrError;
    if (!TlsTrust::AddCaFile(QString::fromStdString(certs.caFile()), qstrError))
    {
        std::fprintf(stderr, "%s\n", qPrintable(qstrError));
        return 1;
    }

    testsupport::TempDir work;
    testsupport::NginxServer::Options options;
    options.httpExtra =
        "  log_format sets '$connection|$connection_requests|$request_uri|$http_user_agent';\n";
    options.serverExtra = "    access_log " + work.file("access.log") + " sets;\n";
    testsupport::NginxServer nginx(options);
    const int port = nginx.tlsPort();

    std::vector<UpdateCase> cases;
    cases.push_back(makeCase("1 x " + std::to_string(largeMiB) + " MiB", "large", 1, largeMiB << 20,
                             nginx.root(), work.path()));
    cases.push_back(makeCase(std::to_string(smallCount) + " x " + std::to_string(smallKiB) + " KiB", "small",
                             smallCount, smallKiB << 10, nginx.root(), work.path()));

    struct Figures
    {
        std::vector<double> ours, theirs, ratios, stalls;
    };
    std::vector<Figures> figures(cases.size());
    const std::string log = work.file("curl.log");
    std::printf(
        "update download over TLS from loopback nginx (port %d), %d runs after one unmeasured round\n", port,
        runs);

    for (int round = 0; round <= runs; ++round)
    {
        const bool measured = round > 0;
        for (std::size_t index = 0; index < cases.size(); ++index)
        {
            const UpdateCase& c = cases[index];
            const std::string launcherFolder = work.file("launcher-" + c.set);
            const std::string curlFolder = work.file("curl-" + c.set);
            const std::string config =
                writeCurlConfig(c, port, curlFolder + "/Data", work.file(c.set + ".curl"));
            LauncherRun ours;
            double theirs = -1;
            for (int step = 0; step < 2; ++step)
            {
                if ((step + round) % 2 == 0)
                    ours = downloadThroughLauncher(c, port, launcherFolder);
                else
                    theirs = downloadWithCurl(c, certs.caFile(), config, log);
            }
            if (ours.seconds < 0 || theirs < 0)
            {
                std::fprintf(stderr, "%s: the launcher's download %s, curl's %s\n", c.title.c_str(),
                             ours.seconds < 0 ? ("failed: " + ours.failure).c_str() : "succeeded",
                             theirs < 0 ? "failed" : "succeeded");
                return 1;
            }
            // every byte once, in the unmeasured round; sizes and count always
            const std::string served = measured ? std::string() : nginx.root() + "/" + c.set;
            for (const std::string& folder : {launcherFolder + "/Data", curlFolder + "/Data"})
            {
                const std::string problem = checkDownloaded(c, folder, served);
                if (!problem.empty())
                {
                    std::fprintf(stderr, "%s: %s %s\n", c.title.c_str(), folder.c_str(), problem.c_str());
                    return 1;
                }
            }
            std::filesystem::remove_all(launcherFolder);
            std::filesystem::remove_all(curlFolder);

            const double mib = static_cast<double>(c.bytes()) / kMiB;
            std::printf(
                "  %s %-14s launcher %7.1f MiB/s (%6.3f s, longest GUI stall %5.1f ms), curl %7.1f MiB/s "
                "(%6.3f s)\n",
                measured ? ("run " + std::to_string(round) + ":").c_str() : "warm-up:", c.title.c_str(),
                mib / ours.seconds, ours.seconds, ours.longestStallMs, mib / theirs, theirs);
            std::fflush(stdout);
            if (!measured)
                continue;
            figures[index].ours.push_back(ours.seconds);
            figures[index].theirs.push_back(theirs);
            figures[index].ratios.push_back(theirs / ours.seconds);
            figures[index].stalls.push_back(ours.longestStallMs);
        }
    }

    std::printf("\nmedians of %d runs: throughput from the median time; launcher/curl from the median time "
                "and, in brackets, the median of the runs' own ratios; GUI stall median / worst\n",
                runs);
    std::printf("%-16s %15s %11s %21s %19s\n", "case", "launcher MiB/s", "curl MiB/s", "launcher/curl",
                "GUI stall ms");
    for (std::size_t index = 0; index < cases.size(); ++index)
    {
        const double mib = static_cast<double>(cases[index].bytes()) / kMiB;
        const double ours = mib / median(figures[index].ours);
        const double theirs = mib / median(figures[index].theirs);
        const auto& stalls = figures[index].stalls;
        std::printf("%-16s %15.1f %11.1f %12.2f (%5.2f) %11.1f / %5.1f\n", cases[index].title.c_str(), ours,
                    theirs, ours / theirs, median(figures[index].ratios), median(stalls),
                    *std::max_element(stalls.begin(), stalls.end()));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark process (launcher side, all rounds): %.0f MiB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("connections by nginx's log (all rounds):\n");
    for (const UpdateCase& c : cases)
        reportConnections(work.file("access.log"), c.set);
    return 0;
}
