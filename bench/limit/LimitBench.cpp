// The download limit: several downloads at once from one loopback nginx over
// TLS through the transfer engine under one limit, beside aria2c with its
// overall limit, in the same run; and the engine's large download with no
// limit against the same with a limit too high to bind, which walks the
// limiter's whole path on every read.
//
//   limit_bench [seconds] [limit MB/s] [transfers] [large MiB] [large runs]
//
// What is measured:
//  - limited cases: the sum of the downloads' file sizes, sampled every
//    20 ms for [seconds] from the start of the downloads (the engine writes
//    each read at once; aria2c is run with no disk cache). The mean rate is
//    the bytes at the end over the time; the highest 1 s window is the most
//    that arrived between two samples 1 s apart. The files are larger than
//    the limit lets through in that time, so every download runs throughout.
//  - large: one download of [large MiB] with the engine alone, from the
//    start call to its report, median of [large runs].
// aria2c's "20M" is 20 MiB a second; the engine's 20 MB/s is 20,000,000
// bytes. Each is compared with its own limit.
#include "controller/TlsTrust.h"
#include "controller/TransferEngine.h"

#include "tests/support/TestPeers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kSampleMs = 20;

struct Sample
{
    double seconds;
    qint64 bytes;
};

qint64 fileSize(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 ? static_cast<qint64>(info.st_size) : 0;
}

// Samples the summed size of `files` (each under any of its names) every
// kSampleMs for `seconds`, while the event loop runs.
std::vector<Sample> sample(const std::vector<std::vector<std::string>>& files, double seconds)
{
    std::vector<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout,
                     [&]
                     {
                         qint64 iSum = 0;
                         for (const auto& names : files)
                         {
                             qint64 iLargest = 0;
                             for (const std::string& name : names)
                                 iLargest = std::max(iLargest, fileSize(name));
                             iSum += iLargest;
                         }
                         const double dNow = static_cast<double>(clock.nsecsElapsed()) / 1e9;
                         samples.push_back({dNow, iSum});
                         if (dNow >= seconds)
                             loop.quit();
                     });
    samples.push_back({0, 0});
    timer.start(kSampleMs);
    loop.exec();
    return samples;
}

struct Pace
{
    double mean = 0;    // bytes a second over the whole run
    double highest = 0; // most bytes in any 1 s window
};

Pace pace(const std::vector<Sample>& samples)
{
    Pace result;
    const Sample& last = samples.back();
    result.mean = static_cast<double>(last.bytes) / last.seconds;
    std::size_t j = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        // the first sample at least 1 s after this one
        while (j < samples.size() && samples[j].seconds < samples[i].seconds + 1.0)
            ++j;
        if (j == samples.size())
            break;
        const double dSpan = samples[j].seconds - samples[i].seconds;
        result.highest =
            std::max(result.highest, static_cast<double>(samples[j].bytes - samples[i].bytes) / dSpan);
    }
    return result;
}

void print(const char* pszWho, const Pace& rPace, double dLimit)
{
    std::printf("%-28s mean %7.3f MB/s (%6.1f%% of its limit)   highest 1 s window %7.3f MB/s (%.3fx)\n",
                pszWho, rPace.mean / 1e6, 100.0 * rPace.mean / dLimit, rPace.highest / 1e6,
                rPace.highest / dLimit);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// One download with the engine to its report; seconds, or -1 when it failed.
double engineDownload(TransferEngine& rEngine, const std::string& url, const std::string& target)
{
    QEventLoop loop;
    bool bDelivered = false;
    const QMetaObject::Connection connection = QObject::connect(&rEngine, &TransferEngine::finished,
                                                                [&](const TransferResult& rResult)
                                                                {
                                                                    bDelivered = rResult.delivered();
                                                                    loop.quit();
                                                                });
    TransferRequest request;
    request.url = QUrl(QString::fromStdString(url));
    request.targetPath = QString::fromStdString(target);
    QElapsedTimer clock;
    clock.start();
    rEngine.start(request);
    loop.exec();
    const double dSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QObject::disconnect(connection);
    return bDelivered ? dSeconds : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double dSeconds = argc > 1 ? std::atof(argv[1]) : 30;
    const double dLimitMB = argc > 2 ? std::atof(argv[2]) : 20;
    const int iTransfers = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::size_t largeMiB = argc > 4 ? std::stoul(argv[4]) : 256;
    const int iLargeRuns = argc > 5 ? std::atoi(argv[5]) : 3;
    const qint64 iLimit = static_cast<qint64>(dLimitMB * 1e6);

    const auto& certs = testsupport::TestCertificates::instance();
    QString error;
    if (!TlsTrust::AddCaFile(QString::fromStdString(certs.caFile()), error))
    {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    testsupport::TempDir work;
    testsupport::NginxServer nginx;
    const std::string base = "https://127.0.0.1:" + std::to_string(nginx.tlsPort()) + "/";
    // Each limited download fetches more than the limit lets through in the
    // run; one file on disk, served under a name per download.
    const std::size_t paced =
        static_cast<std::size_t>(dLimitMB * 1e6 * dSeconds * 1.5 / iTransfers) + (1 << 20);
    testsupport::writeRandomFile(nginx.root() + "/paced", paced);
    for (int i = 0; i < iTransfers; ++i)
        ::symlink((nginx.root() + "/paced").c_str(), (nginx.root() + "/paced" + std::to_string(i)).c_str());
    testsupport::writeRandomFile(nginx.root() + "/large", largeMiB << 20);

    std::printf(
        "%d downloads at once for %.0f s, engine limit %.1f MB/s, aria2c --max-overall-download-limit=%gM\n",
        iTransfers, dSeconds, dLimitMB, dLimitMB);

    // the engine, under its limit
    {
        const std::string dir = work.file("engine");
        QDir().mkpath(QString::fromStdString(dir));
        TransferEngine engine;
        engine.setRateLimit(iLimit);
        std::vector<std::vector<std::string>> files;
        for (int i = 0; i < iTransfers; ++i)
        {
            const std::string target = dir + "/paced" + std::to_string(i);
            files.push_back({target + ".temp", target});
            TransferRequest request;
            request.url = QUrl(QString::fromStdString(base + "paced" + std::to_string(i)));
            request.targetPath = QString::fromStdString(target);
            request.keepPartial = false;
            engine.start(request);
        }
        const std::vector<Sample> samples = sample(files, dSeconds);
        engine.cancelAll();
        print("engine", pace(samples), static_cast<double>(iLimit));
    }

    // aria2c, under its own overall limit
    {
        const std::string dir = work.file("aria2");
        QDir().mkpath(QString::fromStdString(dir));
        std::string list;
        std::vector<std::vector<std::string>> files;
        for (int i = 0; i < iTransfers; ++i)
        {
            list += base + "paced" + std::to_string(i) + "\n";
            files.push_back({dir + "/paced" + std::to_string(i)});
        }
        testsupport::writeFile(work.file("aria2.list"), list);
        char limitText[32];
        std::snprintf(limitText, sizeof limitText, "%gM", dLimitMB);
        testsupport::ChildProcess aria2;
        aria2.start({"aria2c", "--max-overall-download-limit=" + std::string(limitText),
                     "--max-concurrent-downloads=" + std::to_string(iTransfers), "--split=1",
                     "--max-connection-per-server=1", "--disk-cache=0", "--file-allocation=none",
                     "--ca-certificate=" + certs.caFile(), "--quiet=true", "--dir=" + dir,
                     "--input-file=" + work.file("aria2.list")},
                    work.file("aria2.log"));
        const std::vector<Sample> samples = sample(files, dSeconds);
        aria2.stop();
        if (samples.back().bytes == 0)
        {
            std::fprintf(stderr, "aria2c fetched nothing: %s\n",
                         testsupport::readFile(work.file("aria2.log")).c_str());
            return 1;
        }
        print("aria2c", pace(samples), dLimitMB * 1024 * 1024);
    }

    // the limit that is off costs nothing: no limit against one too high to bind
    {
        const std::string target = work.file("large");
        const double dMiB = static_cast<double>(largeMiB);
        std::vector<double> off, high;
        for (int run = 0; run < iLargeRuns + 1; ++run)
        {
            for (int step = 0; step < 2; ++step)
            {
                // alternating, after one unmeasured round of each
                const bool bOff = (step + run) % 2 == 0;
                TransferEngine engine;
                if (!bOff)
                    engine.setRateLimit(qint64(1) << 40);
                const double dRun = engineDownload(engine, base + "large", target);
                ::unlink(target.c_str());
                if (dRun < 0)
                {
                    std::fprintf(stderr, "the large download failed\n");
                    return 1;
                }
                if (run > 0)
                    (bOff ? off : high).push_back(dMiB / dRun);
            }
        }
        std::printf("1 x %zu MiB, no limit:                  median %7.1f MiB/s over %d runs\n", largeMiB,
                    median(off), iLargeRuns);
        std::printf("1 x %zu MiB, limit 1 TiB/s (never binds): median %7.1f MiB/s over %d runs\n", largeMiB,
                    median(high), iLargeRuns);
    }
    return 0;
}
