// Faults that come from outside the launcher, made real: the launcher (the
// fault driver, a launcher without its window that runs the update and mod
// flows as the window's buttons do) is killed with SIGKILL at random points
// of its downloads, its disk fills up during a download, its folders are
// read-only. Against the stand-in services over TLS, in a temporary install.
// After each fault the files on disk must tell the truth: nothing under a
// final name is partial or wrong, a COMPLETE marker means every file is
// there, a part that a record vouches for is the start of its file; and the
// next start finishes the work, continuing parts where they stopped.
//
// The test runs in a mount namespace of its own (it is made before the
// first thread), where it mounts a small tmpfs for the full disk and
// read-only binds for the read-only folders; what it mounts is gone with it.
// The kill points are random; the seed is printed, and VELORIN_FAULT_SEED
// runs the same points again.
#include "tests/support/TestFiles.h"
#include "tests/support/TestPeers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// Why this process cannot mount, or empty when it can.
QString g_mountRefusal = QStringLiteral("not tried");

// Before any thread: a thread made earlier would stay in the old namespace.
void enterPrivateMountNamespace()
{
    if (::unshare(CLONE_NEWNS) != 0)
        g_mountRefusal =
            QStringLiteral("unshare(CLONE_NEWNS): ") + QString::fromLocal8Bit(std::strerror(errno));
    else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        g_mountRefusal = QStringLiteral("a private /: ") + QString::fromLocal8Bit(std::strerror(errno));
    else
        g_mountRefusal.clear();
}

QString mountError(const char* pszWhat)
{
    return QLatin1String(pszWhat) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// A mount of the test's own, undone when the object goes.
class ScopedMount
{
public:
    // A tmpfs of `iBytes` over `folder`.
    static std::unique_ptr<ScopedMount> tmpfs(const QString& folder, qint64 iBytes, QString& rqstrError)
    {
        const QByteArray path = QFile::encodeName(folder);
        const QByteArray options = "size=" + QByteArray::number(iBytes);
        if (::mount("tmpfs", path.constData(), "tmpfs", 0, options.constData()) != 0)
        {
            rqstrError = mountError("tmpfs");
            return nullptr;
        }
        return std::unique_ptr<ScopedMount>(new ScopedMount(path));
    }

    // `folder` itself again, read-only.
    static std::unique_ptr<ScopedMount> readOnly(const QString& folder, QString& rqstrError)
    {
        const QByteArray path = QFile::encodeName(folder);
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0)
        {
            rqstrError = mountError("bind");
            return nullptr;
        }
        std::unique_ptr<ScopedMount> mounted(new ScopedMount(path));
        if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        {
            rqstrError = mountError("read-only remount");
            return nullptr;
        }
        return mounted;
    }

    ~ScopedMount() { ::umount2(m_path.constData(), MNT_DETACH); }
    ScopedMount(const ScopedMount&) = delete;
    ScopedMount& operator=(const ScopedMount&) = delete;

private:
    explicit ScopedMount(const QByteArray& path) : m_path(path) {}
    QByteArray m_path;
};

QByteArray randomBytes(int iSize, quint32 uiSeed)
{
    QByteArray bytes(iSize, Qt::Uninitialized);
    QRandomGenerator generator(uiSeed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), iSize / 4);
    return bytes;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Every file below `folder`, by its path relative to it, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

qint64 bytesBelow(const QString& folder)
{
    qint64 iBytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        it.next();
        if (!it.fileName().endsWith(QLatin1String(".state")))
            iBytes += it.fileInfo().size();
    }
    return iBytes;
}

// How one run of the driver ended.
struct Run
{
    bool killed = false;
    int exitCode = -1;
    QByteArray output;
    // the bytes the measure saw when the kill came
    qint64 measuredAtKill = -1;
};

// The key=value lines of a part's record.
QMap<QByteArray, QByteArray> recordOf(const QString& path)
{
    QMap<QByteArray, QByteArray> record;
    for (const QByteArray& line : readFile(path).split('\n'))
    {
        const int iEquals = line.indexOf('=');
        if (iEquals > 0)
            record.insert(line.left(iEquals), line.mid(iEquals + 1));
    }
    return record;
}

const char* const kModName = "Fault Pack.vlmod";

} // namespace

class ControllerFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void killedUpdateDownloads();
    void killedModDownloads();
    void fullDiskDuringAnUpdateDownload();
    void readOnlyFolders_data();
    void readOnlyFolders();

private:
    QString root() const { return m_install->path(); }
    QString launcherDir() const { return root() + QStringLiteral("/Launcher"); }
    QString dataDir() const { return root() + QStringLiteral("/Data"); }
    QString packagesDir() const { return dataDir() + QStringLiteral("/Packages"); }
    QString updateDir() const { return dataDir() + QStringLiteral("/Updates/1583/1600/"); }
    QString updateDataDir() const { return updateDir() + QStringLiteral("Data/"); }
    QString modUrl() const;

    // Runs the driver to its end, or kills it (SIGKILL) once `measure`
    // reaches `iKillAt` (never when -1). `tick` runs between the looks.
    Run runDriver(const QStringList& args, qint64 iKillAt = -1, const std::function<qint64()>& measure = {},
                  const std::function<void()>& tick = {}, const QStringList& prefix = {});
    // What a start after a fault finds in the update's folder: nothing
    // false under a final name, in a part, or in the status marker. Fills
    // `parts` with the parts that a record vouches for, and their sizes.
    void checkUpdateFolderTellsTheTruth(QMap<QString, qint64>& parts);
    // The update is whole: every file right, COMPLETE, no part left.
    void checkUpdateIsWhole();
    // The Range of each GET of a target ending in `suffix` since request
    // number `iFrom` of the log ("-" for none).
    QStringList rangesAsked(const QString& suffix, int iFrom) const;
    int requestCount() const { return m_services->requestLog().empty() ? 0 : requestLines().size(); }
    QList<QByteArray> requestLines() const;

    QTemporaryDir m_dir;
    std::unique_ptr<QTemporaryDir> m_install;
    std::unique_ptr<testsupport::StandInServices> m_services;
    QProcessEnvironment m_environment;
    // what each file of the update's Data folder must be, by its path there
    QMap<QString, QByteArray> m_update;
    QByteArray m_mod;
    std::mt19937 m_random;
};

void ControllerFaultsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    bool bSeedGiven = false;
    const uint uiSeed = qEnvironmentVariable("VELORIN_FAULT_SEED").toUInt(&bSeedGiven);
    const uint uiUsed = bSeedGiven ? uiSeed : std::random_device()();
    qInfo("kill points from seed %u (VELORIN_FAULT_SEED=%u runs them again)", uiUsed, uiUsed);
    m_random.seed(uiUsed);

    // Raw packages of known bytes, sent slowly enough to be killed in the
    // middle: the whole update takes about a second and a half.
    struct Package
    {
        const char* path;
        int size;
        int rate;
    };
    const Package packages[] = {{"Content/Tracks/Lakeside.trk.vlbz2", 3 * 1024 * 1024, 2 * 1024 * 1024},
                                {"Content/Cars/Coupe.car.vlbz2", 2 * 1024 * 1024, 2 * 1024 * 1024},
                                {"Docs/ReleaseNotes.txt.vlbz2", 10 * 1024, 0}};
    QJsonArray packageList;
    quint32 uiContentSeed = 11;
    for (const Package& rPackage : packages)
    {
        const QByteArray bytes = randomBytes(rPackage.size, uiContentSeed++);
        const QString file = m_dir.filePath(QStringLiteral("package-%1").arg(uiContentSeed));
        QVERIFY(writeFile(file, bytes));
        m_update.insert(QLatin1String(rPackage.path), bytes);
        QJsonObject value{{QStringLiteral("set"), QStringLiteral("faults")},
                          {QStringLiteral("path"), QLatin1String(rPackage.path)},
                          {QStringLiteral("file"), file},
                          {QStringLiteral("raw"), true}};
        if (rPackage.rate > 0)
            value.insert(QStringLiteral("rate"), rPackage.rate);
        packageList.append(value);
    }
    m_mod = randomBytes(6 * 1024 * 1024, 99);
    const QString modFile = m_dir.filePath(QStringLiteral("mod"));
    QVERIFY(writeFile(modFile, m_mod));

    const QString demoData = QStringLiteral(VELORIN_SOURCE_DIR "/tools/services/demo-data.json");
    QJsonObject data = QJsonDocument::fromJson(readFile(demoData)).object();
    data.insert(QStringLiteral("builds"),
                QJsonArray{QJsonObject{{QStringLiteral("number"), 1583},
                                       {QStringLiteral("update"), 1600},
                                       {QStringLiteral("set"), QStringLiteral("faults")}},
                           QJsonObject{{QStringLiteral("number"), 1600},
                                       {QStringLiteral("status"), QStringLiteral("latest")}}});
    data.insert(QStringLiteral("packages"), packageList);
    data.insert(QStringLiteral("verify"), QJsonObject());
    data.insert(QStringLiteral("pages"),
                QJsonObject{{QStringLiteral("mods"),
                             QJsonArray{QJsonObject{{QStringLiteral("path"), QLatin1String(kModName)},
                                                    {QStringLiteral("file"), modFile},
                                                    {QStringLiteral("rate"), 6 * 1024 * 1024}}}}});
    const QString dataFile = m_dir.filePath(QStringLiteral("data.json"));
    QVERIFY(writeFile(dataFile, QJsonDocument(data).toJson()));
    m_services = std::make_unique<testsupport::StandInServices>(
        std::vector<std::string>{"--data", dataFile.toStdString()});

    m_environment = QProcessEnvironment::systemEnvironment();
    for (const char* pszName :
         {"VELORIN_UPDATE_URL", "VELORIN_WEB_URL", "VELORIN_ACCOUNT_URL", "VELORIN_CA_FILE"})
        m_environment.insert(QLatin1String(pszName), QString::fromStdString(m_services->variable(pszName)));
    m_environment.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

// A fresh install at build 1583 for every test function.
void ControllerFaultsTest::init()
{
    m_install = std::make_unique<QTemporaryDir>(m_dir.filePath(QStringLiteral("install-XXXXXX")));
    QVERIFY(m_install->isValid());
    QDir tree(root());
    for (const char* pszFolder : {"Launcher", "Core", "Data/Updates", "Data/UserData"})
        QVERIFY(tree.mkpath(QLatin1String(pszFolder)));
    QVERIFY(writeFile(root() + QStringLiteral("/Core/data.path"), QFile::encodeName(dataDir())));
    QVERIFY(writeFile(root() + QStringLiteral("/Core/Version.txt"), "2.3 1583\r\n"));
}

QString ControllerFaultsTest::modUrl() const
{
    return QString::fromStdString(m_services->variable("VELORIN_WEB_URL")) + QStringLiteral("mods/") +
           QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(kModName)));
}

Run ControllerFaultsTest::runDriver(const QStringList& args, qint64 iKillAt,
                                    const std::function<qint64()>& measure, const std::function<void()>& tick,
                                    const QStringList& prefix)
{
    Run run;
    QProcess driver;
    driver.setProcessEnvironment(m_environment);
    driver.setWorkingDirectory(launcherDir());
    driver.setProcessChannelMode(QProcess::MergedChannels);
    if (prefix.isEmpty())
        driver.start(QStringLiteral(FAULT_DRIVER_PATH), args);
    else
        driver.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(FAULT_DRIVER_PATH)} + args);
    if (!driver.waitForStarted(10000))
        return run;
    QElapsedTimer clock;
    clock.start();
    while (driver.state() != QProcess::NotRunning && clock.elapsed() < 60000)
    {
        if (iKillAt >= 0)
        {
            const qint64 iNow = measure();
            if (iNow >= iKillAt)
            {
                driver.kill(); // SIGKILL: nothing is cleaned up
                driver.waitForFinished(10000);
                run.killed = true;
                run.measuredAtKill = iNow;
                break;
            }
        }
        if (tick)
            tick();
        driver.waitForFinished(1);
    }
    if (driver.state() != QProcess::NotRunning)
    {
        driver.kill();
        driver.waitForFinished(10000);
    }
    run.output = driver.readAll();
    run.exitCode = run.killed || driver.exitStatus() != QProcess::NormalExit ? -1 : driver.exitCode();
    return run;
}

QList<QByteArray> ControllerFaultsTest::requestLines() const
{
    QList<QByteArray> lines = QByteArray::fromStdString(m_services->requestLog()).split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

QStringList ControllerFaultsTest::rangesAsked(const QString& suffix, int iFrom) const
{
    QStringList ranges;
    const QList<QByteArray> lines = requestLines();
    for (int i = iFrom; i < lines.size(); ++i)
    {
        const QJsonObject request = QJsonDocument::fromJson(lines.at(i)).object();
        if (request.value(QStringLiteral("method")).toString() != QLatin1String("GET") ||
            !QUrl::fromPercentEncoding(request.value(QStringLiteral("target")).toString().toUtf8())
                 .endsWith(suffix))
            continue;
        QString range = QStringLiteral("-");
        for (const QJsonValue& header : request.value(QStringLiteral("headers")).toArray())
            if (header.toArray().at(0).toString().compare(QLatin1String("Range"), Qt::CaseInsensitive) == 0)
                range = header.toArray().at(1).toString();
        ranges << range;
    }
    return ranges;
}

void ControllerFaultsTest::checkUpdateFolderTellsTheTruth(QMap<QString, qint64>& parts)
{
    const QMap<QString, QByteArray> files = filesBelow(updateDataDir());
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
    {
        const QString& rqstrName = it.key();
        if (rqstrName.endsWith(QLatin1String(".state")) || rqstrName.endsWith(QLatin1String(".state.new")))
            continue;
        if (rqstrName.endsWith(QLatin1String(".temp")))
        {
            const QString qstrFinal = rqstrName.chopped(5);
            QVERIFY2(m_update.contains(qstrFinal), qPrintable(rqstrName));
            // a part only ever holds the file's bytes, in order
            QVERIFY2(m_update.value(qstrFinal).startsWith(it.value()),
                     qPrintable(rqstrName + " is no start of its file"));
            const QMap<QByteArray, QByteArray> record = recordOf(updateDataDir() + rqstrName + ".state");
            if (!record.isEmpty())
            {
                QCOMPARE(record.value("length").toLongLong(), qint64(m_update.value(qstrFinal).size()));
                QVERIFY(record.value("url").endsWith(QUrl::toPercentEncoding(qstrFinal, "/")));
                parts.insert(qstrFinal, it.value().size());
            }
            continue;
        }
        // under its final name a file is whole and right
        QVERIFY2(m_update.contains(rqstrName), qPrintable(rqstrName + " is no file of the update"));
        QVERIFY2(sha256(it.value()) == sha256(m_update.value(rqstrName)),
                 qPrintable(rqstrName + " is under its final name, and not whole"));
    }
    // COMPLETE only when it is
    const QByteArray status = readFile(updateDir() + QStringLiteral("1600.status"));
    if (status == "COMPLETE")
    {
        for (auto it = m_update.constBegin(); it != m_update.constEnd(); ++it)
            QVERIFY2(files.contains(it.key()), qPrintable("COMPLETE without " + it.key()));
    }
    else
    {
        QVERIFY2(status == "INCOMPLETE" || status == "<unreadable>" || status.isEmpty(), status.constData());
    }
}

void ControllerFaultsTest::checkUpdateIsWhole()
{
    const QMap<QString, QByteArray> files = filesBelow(updateDataDir());
    QCOMPARE(files.keys(), m_update.keys());
    for (auto it = m_update.constBegin(); it != m_update.constEnd(); ++it)
        QVERIFY2(sha256(files.value(it.key())) == sha256(it.value()), qPrintable(it.key()));
    QCOMPARE(readFile(updateDir() + QStringLiteral("1600.status")), QByteArray("COMPLETE"));
}

void ControllerFaultsTest::killedUpdateDownloads()
{
    qint64 iTotal = 0;
    for (const QByteArray& rBytes : m_update)
        iTotal += rBytes.size();
    std::uniform_int_distribution<qint64> point(1, iTotal);
    const int kRounds = 10;
    int iContinued = 0;
    for (int iRound = 0; iRound < kRounds; ++iRound)
    {
        QVERIFY(QDir(dataDir() + QStringLiteral("/Updates/1583")).removeRecursively());
        const qint64 iKillAt = point(m_random);
        const Run first =
            runDriver({QStringLiteral("update")}, iKillAt, [this] { return bytesBelow(updateDataDir()); });
        const QString round =
            QStringLiteral("round %1, kill at %2 of %3 bytes").arg(iRound).arg(iKillAt).arg(iTotal);
        if (!first.killed)
            QVERIFY2(first.exitCode == 0, qPrintable(round + ": " + first.output));

        QMap<QString, qint64> parts;
        checkUpdateFolderTellsTheTruth(parts);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(round));

        const int iRequests = requestCount();
        const Run second = runDriver({QStringLiteral("update")});
        QVERIFY2(second.exitCode == 0, qPrintable(round + ", the next start: " + second.output));
        checkUpdateIsWhole();
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(round));
        // every part a record vouched for was continued from its end
        for (auto it = parts.constBegin(); it != parts.constEnd(); ++it)
        {
            if (it.value() >= m_update.value(it.key()).size())
                continue;
            QVERIFY2(rangesAsked(it.key(), iRequests).contains(QStringLiteral("bytes=%1-").arg(it.value())),
                     qPrintable(round + ": " + it.key() + " was not continued from " +
                                QString::number(it.value()) + "; asked " +
                                rangesAsked(it.key(), iRequests).join(QLatin1Char(' '))));
            ++iContinued;
        }
        qInfo("%s: %s; %d part(s) continued", qPrintable(round),
              first.killed ? qPrintable(QStringLiteral("killed at %1").arg(first.measuredAtKill))
                           : "it ended first",
              int(parts.size()));
    }
    qInfo("%d parts were continued in %d rounds", iContinued, kRounds);
}

void ControllerFaultsTest::killedModDownloads()
{
    const QString target = packagesDir() + QLatin1Char('/') + QLatin1String(kModName);
    const QString part = target + QStringLiteral(".temp");
    std::uniform_int_distribution<qint64> point(1, m_mod.size());
    const int kRounds = 5;
    for (int iRound = 0; iRound < kRounds; ++iRound)
    {
        QVERIFY(QDir(packagesDir()).removeRecursively());
        const qint64 iKillAt = point(m_random);
        const QString round =
            QStringLiteral("round %1, kill at %2 of %3 bytes").arg(iRound).arg(iKillAt).arg(m_mod.size());
        const Run first = runDriver({QStringLiteral("mod"), modUrl()}, iKillAt,
                                    [&] { return QFileInfo(part).size() + QFileInfo(target).size(); });
        if (!first.killed)
            QVERIFY2(first.exitCode == 0, qPrintable(round + ": " + first.output));

        // a package under its own name is whole; a part is the package's start
        if (QFileInfo::exists(target))
            QVERIFY2(readFile(target) == m_mod, qPrintable(round));
        const QByteArray partBytes = QFileInfo::exists(part) ? readFile(part) : QByteArray();
        QVERIFY2(m_mod.startsWith(partBytes), qPrintable(round));
        const bool bRecord = QFileInfo::exists(part + QStringLiteral(".state"));
        // the record follows the first MiB within one read of 256 KiB
        if (partBytes.size() >= 1536 * 1024)
            QVERIFY2(bRecord, qPrintable(round + ": a part of " + QString::number(partBytes.size()) +
                                         " bytes has no record"));

        const int iRequests = requestCount();
        const Run second = runDriver({QStringLiteral("mod"), modUrl()});
        QVERIFY2(second.exitCode == 0, qPrintable(round + ", the next start: " + second.output));
        QVERIFY(second.output.contains("inform: Successfully Mod Download"));
        QVERIFY2(readFile(target) == m_mod, qPrintable(round));
        QVERIFY(!QFileInfo::exists(part));
        QVERIFY(!QFileInfo::exists(part + QStringLiteral(".state")));
        const QStringList asked = rangesAsked(QLatin1String(kModName), iRequests);
        if (bRecord && partBytes.size() < m_mod.size())
            QVERIFY2(asked == QStringList{QStringLiteral("bytes=%1-").arg(partBytes.size())},
                     qPrintable(round + ": asked " + asked.join(QLatin1Char(' '))));
        qInfo("%s: %s, part %d bytes%s; next start asked %s", qPrintable(round),
              first.killed ? "killed" : "it ended first", int(partBytes.size()),
              bRecord ? " with its record" : "", qPrintable(asked.join(QLatin1Char(' '))));
    }
}

void ControllerFaultsTest::fullDiskDuringAnUpdateDownload()
{
    // The update's folder on a disk of its own that another program fills
    // once the download is under way; where no disk can be mounted, a file
    // size limit on the launcher stands in for it.
    std::unique_ptr<ScopedMount> disk;
    QStringList prefix;
    QByteArray why;
    const QString updates = dataDir() + QStringLiteral("/Updates");
    const QString filler = updates + QStringLiteral("/filler");
    if (g_mountRefusal.isEmpty())
    {
        QString qstrError;
        // room for the download and its unpacked files, as it checks first
        disk = ScopedMount::tmpfs(updates, 16 * 1024 * 1024, qstrError);
        QVERIFY2(disk, qPrintable(qstrError));
        why = "No space left on device";
    }
    else
    {
        qInfo("no small disk (%s): a file size limit of 1 MiB stands in for it", qPrintable(g_mountRefusal));
        if (QProcess::execute(QStringLiteral("prlimit"), {QStringLiteral("--version")}) != 0)
            QSKIP("neither a mount nor prlimit is at hand");
        prefix =
            QStringList{QStringLiteral("prlimit"), QStringLiteral("--fsize=1048576"), QStringLiteral("--")};
        why = "File too large";
    }

    bool bFilled = false;
    const auto fillOnceStarted = [&]
    {
        if (bFilled || !disk)
            return;
        QDirIterator it(updateDataDir(), {QStringLiteral("*.temp")}, QDir::Files,
                        QDirIterator::Subdirectories);
        bool bStarted = false;
        while (it.hasNext() && !bStarted)
        {
            it.next();
            bStarted = it.fileInfo().size() >= 256 * 1024;
        }
        if (!bStarted)
            return;
        // what another program might do: take every byte that is left
        QFile fill(filler);
        if (!fill.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (fill.write(block) == block.size())
        {
        }
        fill.close();
        bFilled = true;
    };
    const Run full = runDriver({QStringLiteral("update")}, -1, {}, fillOnceStarted, prefix);
    QVERIFY2(!disk || bFilled, "the download did not get under way");
    QCOMPARE(full.exitCode, 1);
    QVERIFY2(full.output.contains(why), full.output.constData());
    QVERIFY2(full.output.contains("message: Download canceled"), full.output.constData());
    // a full disk is no network fault that another attempt would mend; the
    // disk's own reason is told (it once read "Unknown error")
    QVERIFY2(!full.output.contains("Retry number"), full.output.constData());
    QVERIFY2(!full.output.contains("Unknown error"), full.output.constData());
    QMap<QString, qint64> parts;
    checkUpdateFolderTellsTheTruth(parts);
    QVERIFY(readFile(updateDir() + QStringLiteral("1600.status")) != "COMPLETE");

    // once there is room, the next attempt finishes the update
    QFile::remove(filler);
    const Run again = runDriver({QStringLiteral("update")});
    QVERIFY2(again.exitCode == 0, again.output.constData());
    checkUpdateIsWhole();
}

void ControllerFaultsTest::readOnlyFolders_data()
{
    QTest::addColumn<QString>("folder"); // below Data, "" for Data itself
    QTest::addColumn<QString>("flow");   // what the driver runs
    QTest::addColumn<QStringList>("says");

    QTest::newRow("a read-only Packages folder, a mod")
        << "Packages"
        << "mod" << QStringList{"Failed Mod Download", "Packages", "Read-only file system"};
    QTest::newRow("a read-only data folder, a mod")
        << ""
        << "mod" << QStringList{"Failed Mod Download", "Packages", "Read-only file system"};
    QTest::newRow("a read-only data folder, an update")
        << ""
        << "update" << QStringList{"Updates", "Read-only file system", "Nothing was downloaded"};
    QTest::newRow("a read-only updates folder, an update")
        << "Updates"
        << "update" << QStringList{"Updates", "Read-only file system", "Nothing was downloaded"};
}

void ControllerFaultsTest::readOnlyFolders()
{
    QFETCH(QString, folder);
    QFETCH(QString, flow);
    QFETCH(QStringList, says);

    // what the data folder held before: a package, the settings, a remembered build
    QVERIFY(QDir().mkpath(packagesDir()));
    QVERIFY(writeFile(packagesDir() + QStringLiteral("/Earlier.vlmod"), "an earlier package"));
    QVERIFY(writeFile(dataDir() + QStringLiteral("/UserData/Launcher.config"), "Disable 64 bit:0\r\n"));
    QVERIFY(writeFile(dataDir() + QStringLiteral("/UserData/HighestBuild"), "1583"));
    if (folder.isEmpty())
        QVERIFY(QDir(packagesDir()).removeRecursively());
    const QMap<QString, QByteArray> before = filesBelow(dataDir());

    const QString readOnly = folder.isEmpty() ? dataDir() : dataDir() + QLatin1Char('/') + folder;
    std::unique_ptr<ScopedMount> mounted;
    if (g_mountRefusal.isEmpty())
    {
        QString qstrError;
        mounted = ScopedMount::readOnly(readOnly, qstrError);
        QVERIFY2(mounted, qPrintable(qstrError));
    }
    else if (geteuid() != 0)
    {
        // the permission bits hold for a user who is not root
        QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        says.replace(says.indexOf(QStringLiteral("Read-only file system")),
                     QStringLiteral("Permission denied"));
    }
    else
    {
        QSKIP(qPrintable(QStringLiteral("root without a mount of its own (%1) writes into any folder")
                             .arg(g_mountRefusal)));
    }

    const Run run = runDriver(flow == QLatin1String("mod") ? QStringList{flow, modUrl()} : QStringList{flow});
    mounted.reset();
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.exitCode, 1);
    for (const QString& rqstrPhrase : says)
        QVERIFY2(run.output.contains(rqstrPhrase.toUtf8()),
                 qPrintable(rqstrPhrase + " is not said in:\n" + run.output));
    // and nothing that was there is lost or changed
    QCOMPARE(filesBelow(dataDir()), before);
}

int main(int argc, char** argv)
{
    enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    ControllerFaultsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controller_faults_test.moc"
