// The update's package download through the controller's real path, with the
// launcher's window showing it, beside curl fetching the same files from the
// same loopback nginx over TLS:
//   update_download_bench [runs] [large MiB] [small count] [small KiB] [memory MiB]
//
// Cases: one large package; many small ones; the same small ones through a
// delay relay that holds every chunk 10 ms each way (a 20 ms round trip),
// where curl fetches up to 4 files at once (--parallel --parallel-max 4); and,
// when [memory MiB] is not 0, one package of that size during which the
// process's resident memory is sampled. Each run downloads every case once
// through the launcher and once with curl, in an order that alternates from
// run to run; one unmeasured round first warms the page cache and the TLS
// stacks and checks every downloaded byte against the served file.
//
// What each time covers:
//  - launcher: StartUpdateDownload() to RemoteUpdateDownloadCompletedSignal,
//    on a fresh model, controller and window per run (so each run makes its
//    own TCP connections and TLS handshakes):
//    the ".action" file, the marker files, every GET, the ".temp" files
//    written chunk by chunk and their renames, and the window's handling of
//    every signal on the way (log lines, bars, rate and time left).
//  - curl: the whole process, fork to exit, one process per file list
//    (`--config` with a url/output pair per file), HTTP/1.1, writing each
//    file to disk; one connection, or up to 4 with --parallel.
// During each launcher download a 1 ms timer on the GUI thread records the
// longest gap between its ticks: the longest the event loop was not there to
// serve the window. In the memory case a thread reads VmRSS from
// /proc/self/status every 10 ms from just before the start to the end; curl's
// peak resident memory comes from wait4().
#include "controller/LauncherController.h"
#include "controller/TlsTrust.h"
#include "model/LauncherModel.h"
#include "model/SyncModel.h"
#include "ui/LauncherView.h"

#include "bench/support/LauncherWindow.h"
#include "tests/support/TestPeers.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <QNetworkAccessManager>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

const double kMiB = 1024.0 * 1024.0;
// what the relay adds each way
const int kRelayDelayMs = 10;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

double worst(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// One set of packages as the update service would name them: served under
// "/<set>/", listed as "file://<entry>" lines of an ".action" file, fetched
// from `port` (nginx's, or the relay's in front of it).
struct UpdateCase
{
    std::string title;
    std::string set;
    std::vector<std::string> entries; // without the ".vlbz2" the launcher appends
    std::size_t fileSize = 0;
    std::string actionFile;
    int port = 0;
    // curl's transfers at once; 0 for one after another
    int curlParallel = 0;
    bool sampleMemory = false;

    std::uint64_t bytes() const { return static_cast<std::uint64_t>(fileSize) * entries.size(); }
};

UpdateCase makeCase(const std::string& title, const std::string& set, int count, std::size_t size, int port,
                    const std::string& servedRoot, const std::string& work)
{
    UpdateCase c;
    c.title = title;
    c.set = set;
    c.fileSize = size;
    c.port = port;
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

// The same served files under another set (a link to the first set's
// folder), so that nginx's log tells the two cases apart.
UpdateCase aliasCase(const UpdateCase& source, const std::string& title, const std::string& set, int port,
                     const std::string& servedRoot)
{
    UpdateCase c = source;
    c.title = title;
    c.set = set;
    c.port = port;
    std::filesystem::create_directory_symlink(servedRoot + "/" + source.set, servedRoot + "/" + set);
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

// A "Vm...:" line of /proc/<pid>/status in KiB; -1 without one (a process
// that has ended has none).
long statusKiB(const std::string& pid, const std::string& field)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::atol(line.c_str() + field.size());
    return -1;
}

// Reads a memory figure every 10 ms on a thread of its own, from start() to
// stop(), keeping the first and the highest.
class PeakSampler
{
public:
    explicit PeakSampler(std::function<long()> read) : m_read(std::move(read)) {}
    ~PeakSampler() { stop(); }

    void start()
    {
        m_first = m_peak = m_read();
        m_stop = false;
        m_thread = std::thread(
            [this]
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                while (!m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; }))
                    m_peak = std::max(m_peak.load(), m_read());
            });
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
        m_peak = std::max(m_peak.load(), m_read());
    }

    double firstMiB() const { return static_cast<double>(m_first) / 1024.0; }
    double peakMiB() const { return static_cast<double>(m_peak.load()) / 1024.0; }

private:
    std::function<long()> m_read;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    long m_first = 0;
    std::atomic<long> m_peak{0};
};

// CPU seconds a process has used so far, by /proc/<pid>/stat; -1 when gone.
double cpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // after the name: state is field 3, utime 14 and stime 15
    for (int index = 3; index <= 15 && fields >> field; ++index)
    {
        if (index == 14)
            utime = std::stoull(field);
        else if (index == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct LauncherRun
{
    double seconds = -1;
    double longestStallMs = 0;
    double idleMiB = 0;
    double peakMiB = 0;
    std::string failure;
};

// One download run into `folder` through the controller the window listens
// to, with the model's update fields set for the case.
LauncherRun downloadThroughLauncher(const UpdateCase& c, LauncherModel& model, LauncherController& controller,
                                    LauncherView& view, const std::string& folder)
{
    LauncherRun run;
    SyncModel* pSync = model.syncModel();
    const QString qstrFolder = QString::fromStdString(folder);
    QDir().mkpath(qstrFolder);
    pSync->setTargetBuild(2);
    pSync->setUpdateLocation(
        QStringLiteral("https://127.0.0.1:%1/%2/").arg(c.port).arg(QString::fromStdString(c.set)));
    pSync->setMethod(QStringLiteral("GET"));
    pSync->setPort(static_cast<quint16>(c.port));
    // the list sits beside the markers, as an update's query leaves it
    const QString qstrAction = qstrFolder + QStringLiteral("/2.action");
    QFile::remove(qstrAction);
    QFile::copy(QString::fromStdString(c.actionFile), qstrAction);
    pSync->setActionTarget(qstrAction);
    pSync->setStatusMarkerFile(qstrFolder + QStringLiteral("/Vl2_1-2.status"));
    pSync->setUpdateDataFolder(qstrFolder + QStringLiteral("/Data/"));
    pSync->setAutoUpdate(false);
    if (QPlainTextEdit* pLog = benchwindow::updateLog(view))
        pLog->clear();
    QApplication::processEvents();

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
                         run.failure = "no end within 600 s";
                         loop.quit();
                     });

    // the whole process's resident memory, the window's included
    PeakSampler memory([] { return statusKiB("self", "VmRSS:"); });
    if (c.sampleMemory)
        memory.start();
    guard.start(600000);
    tick.start();
    clock.start();
    controller.StartUpdateDownload();
    if (!bDone)
        loop.exec();
    const qint64 iEnd = clock.nsecsElapsed();
    tick.stop();
    memory.stop();
    // the span since the last tick counts as well
    iLongestGap = std::max(iLongestGap, iEnd - iLastTick);

    if (run.failure.empty())
        run.seconds = static_cast<double>(iEnd) / 1e9;
    run.longestStallMs = static_cast<double>(iLongestGap) / 1e6;
    run.idleMiB = memory.firstMiB();
    run.peakMiB = memory.peakMiB();
    return run;
}

// A curl config that fetches the case's files into `folder`.
std::string writeCurlConfig(const UpdateCase& c, const std::string& folder, const std::string& path)
{
    std::string config;
    for (const std::string& entry : c.entries)
    {
        config +=
            "url = \"https://127.0.0.1:" + std::to_string(c.port) + "/" + c.set + "/" + entry + ".vlbz2\"\n";
        config += "output = \"" + folder + "/" + entry + ".vlbz2\"\n";
    }
    testsupport::writeFile(path, config);
    return path;
}

// Runs a program to its end with stdout and stderr to `log`; its exit status
// (-1 when it did not exit). With `pPeakMiB`, also its peak resident memory:
// its own VmHWM, read every 10 ms once it runs the program (before the exec
// the child is a copy of this process, which wait4's figure would count).
int runProgram(const std::vector<std::string>& argv, const std::string& log, double* pPeakMiB)
{
    std::vector<char*> args = testsupport::execArguments(argv);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    const std::string process = std::to_string(pid);
    const std::string program = std::filesystem::path(argv[0]).filename().string() + "\n";
    PeakSampler memory(
        [&]
        {
            return testsupport::readFile("/proc/" + process + "/comm") == program
                       ? statusKiB(process, "VmHWM:")
                       : -1;
        });
    if (pPeakMiB)
        memory.start();
    // its end, leaving it to be reaped once the sampling has stopped
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR)
    {
    }
    memory.stop();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (pPeakMiB)
        *pPeakMiB = memory.peakMiB();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CurlRun
{
    double seconds = -1;
    double peakMiB = 0;
};

// One curl process over the case's files; a negative time when a transfer
// failed or curl made more connections than it may.
CurlRun downloadWithCurl(const UpdateCase& c, const std::string& caFile, const std::string& config,
                         const std::string& log)
{
    CurlRun run;
    std::remove(log.c_str());
    std::vector<std::string> argv{"curl", "-sS",           "--http1.1", "--cacert",
                                  caFile, "--create-dirs", "-w",        "%{http_code} %{num_connects}\\n"};
    // -s does not silence the meter of parallel transfers; this does
    if (c.curlParallel > 0)
        argv.insert(argv.end(),
                    {"--parallel", "--parallel-max", std::to_string(c.curlParallel), "--no-progress-meter"});
    argv.insert(argv.end(), {"--config", config});
    QElapsedTimer clock;
    clock.start();
    const int status = runProgram(argv, log, c.sampleMemory ? &run.peakMiB : nullptr);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    // one line per file: all 200, and one connection (up to the parallel
    // count with --parallel) over all of them
    std::istringstream lines(testsupport::readFile(log));
    int code = 0, connects = 0, files = 0, connections = 0;
    bool allFine = true;
    while (lines >> code >> connects)
    {
        ++files;
        connections += connects;
        allFine = allFine && code == 200;
    }
    const int maxConnections = std::max(1, c.curlParallel);
    if (status != 0 || !allFine || files != static_cast<int>(c.entries.size()) || connections < 1 ||
        connections > maxConnections)
    {
        std::fprintf(stderr, "curl failed (exit %d, %d connections): %s\n", status, connections,
                     testsupport::readFile(log).substr(0, 400).c_str());
        return run;
    }
    run.seconds = seconds;
    return run;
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
    const std::size_t memoryMiB = argc > 5 ? std::stoul(argv[5]) : 0;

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
    // 10 ms each way in front of nginx; it ends with this process at the latest
    testsupport::ChildProcess relayProcess;
    const int relayPort =
        relayProcess.startAnnounced({VELORIN_DELAY_RELAY, "--target", "127.0.0.1:" + std::to_string(port),
                                     "--delay-ms", std::to_string(kRelayDelayMs), "--lifetime-s", "7200"},
                                    work.file("relay.log"));

    std::vector<UpdateCase> cases;
    cases.push_back(makeCase("1 x " + std::to_string(largeMiB) + " MiB", "large", 1, largeMiB << 20, port,
                             nginx.root(), work.path()));
    const std::string smallTitle = std::to_string(smallCount) + " x " + std::to_string(smallKiB) + " KiB";
    cases.push_back(
        makeCase(smallTitle, "small", smallCount, smallKiB << 10, port, nginx.root(), work.path()));
    cases.push_back(aliasCase(cases.back(), smallTitle + " relay", "small-relay", relayPort, nginx.root()));
    cases.back().curlParallel = 4;
    const std::size_t relayCase = cases.size() - 1;
    if (memoryMiB > 0)
    {
        cases.push_back(makeCase("1 x " + std::to_string(memoryMiB) + " MiB", "memory", 1, memoryMiB << 20,
                                 port, nginx.root(), work.path()));
        cases.back().sampleMemory = true;
    }

    struct Figures
    {
        std::vector<double> ours, theirs, ratios, stalls, idle, peak, curlPeak;
    };
    std::vector<Figures> figures(cases.size());
    const std::string log = work.file("curl.log");
    std::printf("update download over TLS from loopback nginx (port %d; relay port %d, %d ms each way), "
                "launcher with its window, %d runs after one unmeasured round\n",
                port, relayPort, kRelayDelayMs, runs);

    for (int round = 0; round <= runs; ++round)
    {
        const bool measured = round > 0;
        for (std::size_t index = 0; index < cases.size(); ++index)
        {
            const UpdateCase& c = cases[index];
            // where a launcher keeps an update: below its data folder, which
            // it reaches without following a link
            const std::string launcherFolder = work.file("LauncherData/Updates/1/" + c.set);
            const std::string curlFolder = work.file("curl-" + c.set);
            const std::string config = writeCurlConfig(c, curlFolder + "/Data", work.file(c.set + ".curl"));
            LauncherRun ours;
            CurlRun theirs;
            double relayOurs = 0, relayTheirs = 0;
            for (int step = 0; step < 2; ++step)
            {
                // The launcher flushes every file to disk before it names it;
                // curl leaves its files to the kernel. Neither starts while
                // the other's files are still being written back.
                ::sync();
                const double relayBefore = cpuSeconds(relayProcess.pid());
                const bool launcherStep = (step + round) % 2 == 0;
                if (launcherStep)
                {
                    // a launcher of its own per run, its window on the update tab
                    LauncherModel model;
                    model.setDataPath(QString::fromStdString(work.file("LauncherData")));
                    LauncherController controller(model);
                    const std::unique_ptr<LauncherView> view =
                        benchwindow::open(model, controller, QStringLiteral("Update"));
                    ours = downloadThroughLauncher(c, model, controller, *view, launcherFolder);
                }
                else
                    theirs = downloadWithCurl(c, certs.caFile(), config, log);
                (launcherStep ? relayOurs : relayTheirs) = cpuSeconds(relayProcess.pid()) - relayBefore;
            }
            if (ours.seconds < 0 || theirs.seconds < 0)
            {
                std::fprintf(stderr, "%s: the launcher's download %s, curl's %s\n", c.title.c_str(),
                             ours.seconds < 0 ? ("failed: " + ours.failure).c_str() : "succeeded",
                             theirs.seconds < 0 ? "failed" : "succeeded");
                return 1;
            }
            // each of curl's connections waits a round trip per file at least:
            // less means the relay did not hold the chunks
            if (index == relayCase &&
                theirs.seconds < 2 * kRelayDelayMs / 1000.0 *
                                     std::ceil(static_cast<double>(c.entries.size()) / c.curlParallel))
            {
                std::fprintf(stderr, "%s: curl took %.3f s, less than a round trip per file\n",
                             c.title.c_str(), theirs.seconds);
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
                "  %s %-22s launcher %7.1f MiB/s (%6.3f s, longest GUI stall %6.1f ms), curl %7.1f MiB/s "
                "(%6.3f s)",
                measured ? ("run " + std::to_string(round) + ":").c_str() : "warm-up:", c.title.c_str(),
                mib / ours.seconds, ours.seconds, ours.longestStallMs, mib / theirs.seconds, theirs.seconds);
            if (index == relayCase)
                std::printf(", relay CPU %.0f%% / %.0f%% of each", 100 * relayOurs / ours.seconds,
                            100 * relayTheirs / theirs.seconds);
            if (c.sampleMemory)
                std::printf(", RSS idle %.0f MiB, peak %.0f MiB, curl peak %.0f MiB", ours.idleMiB,
                            ours.peakMiB, theirs.peakMiB);
            std::printf("\n");
            std::fflush(stdout);
            if (!measured)
                continue;
            Figures& f = figures[index];
            f.ours.push_back(ours.seconds);
            f.theirs.push_back(theirs.seconds);
            f.ratios.push_back(theirs.seconds / ours.seconds);
            f.stalls.push_back(ours.longestStallMs);
            f.idle.push_back(ours.idleMiB);
            f.peak.push_back(ours.peakMiB);
            f.curlPeak.push_back(theirs.peakMiB);
        }
    }

    std::printf("\nmedians of %d runs: throughput from the median time; launcher/curl from the median time "
                "and, in brackets, the median of the runs' own ratios; GUI stall median / worst\n",
                runs);
    std::printf("%-24s %15s %11s %21s %19s\n", "case", "launcher MiB/s", "curl MiB/s", "launcher/curl",
                "GUI stall ms");
    for (std::size_t index = 0; index < cases.size(); ++index)
    {
        const Figures& f = figures[index];
        const double mib = static_cast<double>(cases[index].bytes()) / kMiB;
        const double ours = mib / median(f.ours);
        const double theirs = mib / median(f.theirs);
        std::printf("%-24s %15.1f %11.1f %12.2f (%5.2f) %11.1f / %5.1f\n", cases[index].title.c_str(), ours,
                    theirs, ours / theirs, median(f.ratios), median(f.stalls), worst(f.stalls));
    }
    for (std::size_t index = 0; index < cases.size(); ++index)
    {
        const Figures& f = figures[index];
        if (!cases[index].sampleMemory)
            continue;
        std::vector<double> growth;
        for (std::size_t i = 0; i < f.peak.size(); ++i)
            growth.push_back(f.peak[i] - f.idle[i]);
        std::printf(
            "resident memory during %s (median of runs / worst): window idle %.0f MiB, peak %.0f / %.0f "
            "MiB, peak - idle %.1f / %.1f MiB; curl's peak %.0f / %.0f MiB; launcher's growth / curl's "
            "peak %.2f\n",
            cases[index].title.c_str(), median(f.idle), median(f.peak), worst(f.peak), median(growth),
            worst(growth), median(f.curlPeak), worst(f.curlPeak), median(growth) / median(f.curlPeak));
        // what the rounds before left behind shows in the idle figure
        std::printf("  window idle by run (MiB):");
        for (double mib : f.idle)
            std::printf(" %.0f", mib);
        std::printf("\n");
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory of the benchmark process (launcher side, all rounds): %.0f MiB\n",
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("connections by nginx's log (all rounds):\n");
    for (const UpdateCase& c : cases)
        reportConnections(work.file("access.log"), c.set);
    relayProcess.stop();
    std::printf("%s", testsupport::readFile(work.file("relay.log")).c_str());
    return 0;
}
