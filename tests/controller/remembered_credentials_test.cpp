/*
 * Tests RememberedCredentials against a real Secret Service reached through QtKeychain, or with no
 * store reachable at all; the environment variable checked in initTestCase says which. init gives
 * each test a fresh temporary folder and, when a store is present, removes the two test addresses'
 * secrets. load, save and forget answer by signal: the helpers attach a QSignalSpy before each
 * call and wait for the answer, treating an answer given inside the call as a failure. Separate
 * keychain jobs read, write and remove secrets directly, so tests check what the store really
 * holds. OutputCapture and filesHolding search output and files for the password.
 */
#include "controller/RememberedCredentials.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <qt5keychain/keychain.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

// Runs through with-keyring.sh, which gives it a fresh HOME and a private
// session bus: with gnome-keyring as the Secret Service
// (VELORIN_TEST_SECRET_STORE=present), or with no bus at all (=absent).

namespace
{

using testsupport::readFile;
using testsupport::writeFile;

// Each signal or keychain job gets ten seconds. When a wait runs out the helpers return nullopt,
// and the caller's QVERIFY fails.
constexpr int kWaitMs = 10000;

const QString kDriver = QStringLiteral("driver@example.org");
const QString kOther = QStringLiteral("second.driver@example.org");
// found in no file by accident
const QString kPassword = QStringLiteral("Vx7!qKeyring#Proof-31415");

// Fixed names and account id, so records differ only in address and password unless a row changes
// them.
RememberedAccount account(const QString& email, const QString& password)
{
    RememberedAccount record;
    record.email = email;
    record.password = password;
    record.firstName = QStringLiteral("Ayrton");
    record.lastName = QStringLiteral("Lindqvist");
    record.nickname = QStringLiteral("apex");
    record.accountId = QStringLiteral("104729");
    return record;
}

// The two arguments of the loaded signal, in order.
struct Loaded
{
    RememberedAccount account;
    bool passwordAvailable = false;
};

// The two arguments of the saved signal: whether the record file was written and whether the
// password reached the store.
struct Saved
{
    bool recordKept = false;
    bool passwordKept = false;
};

// Each waits for the answer; nothing when there was none in time, or when it
// came from inside the call.
std::optional<Loaded> loadFrom(RememberedCredentials& credentials, const QString& userDataPath)
{
    QSignalSpy spy(&credentials, &RememberedCredentials::loaded);
    credentials.load(userDataPath);
    // isEmpty is checked before waiting: an answer emitted synchronously inside load() counts as
    // no answer. wait then runs the event loop until the signal arrives or kWaitMs passes.
    if (!spy.isEmpty() || !spy.wait(kWaitMs))
        return std::nullopt;
    // Only the first emission is read.
    return Loaded{spy.at(0).at(0).value<RememberedAccount>(), spy.at(0).at(1).toBool()};
}

std::optional<Saved> saveTo(RememberedCredentials& credentials, const QString& userDataPath,
                            const RememberedAccount& record)
{
    QSignalSpy spy(&credentials, &RememberedCredentials::saved);
    credentials.save(userDataPath, record);
    if (!spy.isEmpty() || !spy.wait(kWaitMs))
        return std::nullopt;
    return Saved{spy.at(0).at(0).toBool(), spy.at(0).at(1).toBool()};
}

bool forgetIn(RememberedCredentials& credentials, const QString& userDataPath)
{
    QSignalSpy spy(&credentials, &RememberedCredentials::forgotten);
    credentials.forget(userDataPath);
    // True only when forgotten arrived after forget() had returned.
    return spy.isEmpty() && spy.wait(kWaitMs);
}

// Straight from the secret store, past the class under test.
struct Secret
{
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    QString errorString;
};

// The job lives on the caller's stack, so QtKeychain's auto-delete is switched off. The insecure
// fallback is off too, so a missing store reports an error instead of keeping the secret in a
// plain settings file; initTestCase relies on that error.
std::optional<Secret> runJob(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QSignalSpy spy(&job, &QKeychain::Job::finished);
    job.start();
    if (!spy.wait(kWaitMs))
        return std::nullopt;
    Secret secret{job.error(), QString(), job.errorString()};
    // Only a read job carries text; for writes and deletes it stays empty.
    if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(&job))
        secret.text = read->textData();
    return secret;
}

std::optional<Secret> secretOf(const QString& email)
{
    // The class's own service name and key are used, so these jobs reach the same entry the class
    // reads and writes.
    QKeychain::ReadPasswordJob job(RememberedCredentials::serviceName());
    job.setKey(RememberedCredentials::keyFor(email));
    return runJob(job);
}

std::optional<Secret> storeSecret(const QString& email, const QString& password)
{
    QKeychain::WritePasswordJob job(RememberedCredentials::serviceName());
    job.setKey(RememberedCredentials::keyFor(email));
    job.setTextData(password);
    return runJob(job);
}

std::optional<Secret> removeSecret(const QString& email)
{
    QKeychain::DeletePasswordJob job(RememberedCredentials::serviceName());
    job.setKey(RememberedCredentials::keyFor(email));
    return runJob(job);
}

// The forms in which a careless program could write a password down.
QList<QByteArray> encodingsOf(const QString& password)
{
    // The raw UTF-16 code units in host byte order, for a program that dumps a QString's memory.
    const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
    return {password.toUtf8(), utf16, password.toUtf8().toBase64(QByteArray::OmitTrailingEquals)};
}

bool holdsAny(const QByteArray& bytes, const QList<QByteArray>& needles)
{
    for (const QByteArray& needle : needles)
        if (bytes.contains(needle))
            return true;
    return false;
}

// Every regular file under `root` that holds one of `needles`; `seen` counts
// the files looked at.
QStringList filesHolding(const QString& root, const QList<QByteArray>& needles, int& seen)
{
    QStringList holding;
    // Hidden and System let the walk include dotfiles and special entries. Symlinks and anything
    // that is not a regular file are then skipped, so no link is followed out of the tree and no
    // device is read.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        const QString path = it.next();
        if (!it.fileInfo().isFile() || it.fileInfo().isSymLink())
            continue;
        // Counts only files actually read, so a caller can show the search was not empty.
        ++seen;
        if (holdsAny(readFile(path), needles))
            holding << path;
    }
    return holding;
}

// Collects what the process writes to its standard error, and every Qt
// message, from construction to text().
class OutputCapture
{
public:
    OutputCapture()
    {
        // Cleared so that text from an earlier capture does not carry over.
        s_messages.clear();
        s_previousHandler = qInstallMessageHandler(&OutputCapture::collect);
        // Flushing first sends output already buffered to the real stderr rather than into the
        // capture file.
        std::fflush(stderr);
        m_file = QString::fromStdString(m_dir.file("stderr"));
        const int fd = ::open(m_file.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        m_savedStderr = ::dup(STDERR_FILENO);
        // stderr is redirected only when both the file and a saved copy of the old stderr exist,
        // so restore can always put the original back.
        if (fd >= 0 && m_savedStderr >= 0)
            ::dup2(fd, STDERR_FILENO);
        if (fd >= 0)
            ::close(fd);
    }
    ~OutputCapture() { restore(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Restoring first closes the redirection, so the file is complete and later output no longer
    // goes into it.
    QByteArray text()
    {
        restore();
        return readFile(m_file) + s_messages;
    }

private:
    // Each message is kept with a line end and then passed on to the previous handler, so it still
    // appears as usual.
    static void collect(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        s_messages += message.toUtf8() + '\n';
        if (s_previousHandler)
            s_previousHandler(type, context, message);
    }

    void restore()
    {
        // m_savedStderr below 0 means stderr has already been restored or was never saved. This
        // lets text() and the destructor both call restore.
        if (m_savedStderr < 0)
            return;
        qInstallMessageHandler(s_previousHandler);
        std::fflush(stderr);
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        m_savedStderr = -1;
    }

    static inline QByteArray s_messages;
    static inline QtMessageHandler s_previousHandler = nullptr;
    testsupport::TempDir m_dir;
    QString m_file;
    int m_savedStderr = -1;
};

// How saveThenLoad reads a saved record back.
enum class Reading
{
    SameInstance,
    Restart,        // a second instance, as after the launcher's restart
    QueuedAfterSave // load() asked before save() answered
};

} // namespace

Q_DECLARE_METATYPE(Reading)

class RememberedCredentialsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void saveThenLoad_data();
    void saveThenLoad();
    void userIsToldOnceThatThePasswordWasNotKept();
    void passwordInNoFileAndNoOutput();
    void forgetRemovesRecordAndSecret();
    void changingTheAccount_data();
    void changingTheAccount();
    void noRecord_data();
    void noRecord();
    void saveKeepsNothing_data();
    void saveKeepsNothing();

private:
    bool storePresent() const { return m_storePresent; }
    // A folder that does not exist yet, inside the test's own temporary folder. Whatever the class
    // writes there goes away with m_dir.
    QString userDataPath() const
    {
        return QString::fromStdString(m_dir->path()) + QStringLiteral("/UserData/");
    }

    bool m_storePresent = false;
    std::unique_ptr<testsupport::TempDir> m_dir;
};

// Fails at once unless the variable names one of the two modes. A probe write then shows that the
// store really matches the mode.
void RememberedCredentialsTest::initTestCase()
{
    const QByteArray store = qgetenv("VELORIN_TEST_SECRET_STORE");
    if (store != "present" && store != "absent")
        QFAIL("run through tests/controller/with-keyring.sh, which starts a private secret store or none");
    m_storePresent = store == "present";

    // the run really has the store it claims, or really has none
    const std::optional<Secret> probe = storeSecret(QStringLiteral("probe@example.org"), QStringLiteral("x"));
    QVERIFY2(probe, "the secret store did not answer");
    // With a store present, the write must succeed. Without one, any error passes, since with the
    // insecure fallback off the write cannot succeed.
    if (m_storePresent)
        QVERIFY2(probe->error == QKeychain::NoError, qPrintable(probe->errorString));
    else
        QVERIFY(probe->error != QKeychain::NoError);
}

void RememberedCredentialsTest::init()
{
    // Replacing the pointer destroys the previous test's TempDir before a new one is made.
    m_dir = std::make_unique<testsupport::TempDir>();
    // the store outlives each test: start without the addresses' secrets
    if (m_storePresent)
    {
        for (const QString& email : {kDriver, kOther})
        {
            const std::optional<Secret> removed = removeSecret(email);
            QVERIFY(removed);
            // EntryNotFound is accepted because the address may have no secret yet.
            QVERIFY2(removed->error == QKeychain::NoError || removed->error == QKeychain::EntryNotFound,
                     qPrintable(removed->errorString));
        }
    }
}

void RememberedCredentialsTest::saveThenLoad_data()
{
    QTest::addColumn<RememberedAccount>("record");
    QTest::addColumn<Reading>("reading");

    QTest::newRow("read back by the same instance") << account(kDriver, kPassword) << Reading::SameInstance;
    QTest::newRow("read back after a restart") << account(kDriver, kPassword) << Reading::Restart;
    QTest::newRow("a load asked at once after the save sees the new record")
        << account(kDriver, kPassword) << Reading::QueuedAfterSave;

    // Every text field holds JSON quotes or braces, a backslash, a line end or characters beyond
    // Latin-1, so the record file must escape and decode them all.
    RememberedAccount unusual = account(QStringLiteral("Ærø.Ødegård@example.org"),
                                        QStringLiteral("pa ss \"w\\ord\" {\"email\": 1} ü€"));
    unusual.firstName = QStringLiteral("Ærø \"Jr.\"");
    unusual.lastName = QStringLiteral("Ødegård-周");
    unusual.nickname = QStringLiteral("{\"nickname\":}\n");
    QTest::newRow("quotes, braces, a line end and characters beyond Latin-1, after a restart")
        << unusual << Reading::Restart;
}

// Without a store the five values are kept all the same; the password is not,
// and the user is told.
void RememberedCredentialsTest::saveThenLoad()
{
    QFETCH(RememberedAccount, record);
    QFETCH(Reading, reading);

    // The writer lives on the heap so the Restart case can destroy it before the reader is built.
    auto writer = std::make_unique<RememberedCredentials>();
    QSignalSpy notKept(writer.get(), &RememberedCredentials::passwordNotKept);
    std::optional<Loaded> loaded;
    // load() is called straight after save(), before saved has been delivered. Since loadFrom
    // waits only for loaded, saved must already have been emitted once when the load answers, and
    // the load must see the new record.
    if (reading == Reading::QueuedAfterSave)
    {
        QSignalSpy saved(writer.get(), &RememberedCredentials::saved);
        writer->save(userDataPath(), record);
        loaded = loadFrom(*writer, userDataPath());
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved.at(0).at(0).toBool(), true);
        QCOMPARE(saved.at(0).at(1).toBool(), storePresent());
    }
    else
    {
        const std::optional<Saved> saved = saveTo(*writer, userDataPath(), record);
        QVERIFY(saved);
        QCOMPARE(saved->recordKept, true);
        QCOMPARE(saved->passwordKept, storePresent());
        if (reading == Reading::Restart)
        {
            writer.reset();
            RememberedCredentials reader;
            loaded = loadFrom(reader, userDataPath());
        }
        else
        {
            loaded = loadFrom(*writer, userDataPath());
        }
    }

    // Without a store, passwordNotKept must fire once, carrying the class's own message text; with
    // a store it must not fire at all.
    QCOMPARE(notKept.count(), storePresent() ? 0 : 1);
    if (!storePresent())
        QCOMPARE(notKept.at(0).at(0).toString(), RememberedCredentials::passwordNotKeptMessage());

    QVERIFY(loaded);
    QCOMPARE(loaded->account.email, record.email);
    QCOMPARE(loaded->account.firstName, record.firstName);
    QCOMPARE(loaded->account.lastName, record.lastName);
    QCOMPARE(loaded->account.nickname, record.nickname);
    QCOMPARE(loaded->account.accountId, record.accountId);
    // Without a store, only the password comes back empty; the five other values are still read
    // back.
    QCOMPARE(loaded->account.password, storePresent() ? record.password : QString());
    QCOMPARE(loaded->passwordAvailable, storePresent());
}

void RememberedCredentialsTest::userIsToldOnceThatThePasswordWasNotKept()
{
    if (storePresent())
        QSKIP("only a desktop without a secret store fails to keep the password");
    RememberedCredentials credentials;
    QSignalSpy notKept(&credentials, &RememberedCredentials::passwordNotKept);
    // Three failed password saves on one instance, two of them for the same address, and still
    // only one passwordNotKept.
    for (const QString& email : {kDriver, kOther, kDriver})
    {
        const std::optional<Saved> saved = saveTo(credentials, userDataPath(), account(email, kPassword));
        QVERIFY(saved);
        QCOMPARE(saved->recordKept, true);
        QCOMPARE(saved->passwordKept, false);
    }
    QCOMPARE(notKept.count(), 1);
}

// Saving, loading, changing the account and forgetting it leave the password
// in no file under the data folder or the home folder, and in no output.
void RememberedCredentialsTest::passwordInNoFileAndNoOutput()
{
    const QList<QByteArray> encodings = encodingsOf(kPassword);
    QByteArray output;
    {
        // The capture and the credentials end with this scope, so stderr is back and the class is
        // gone before the files are searched.
        OutputCapture capture;
        RememberedCredentials credentials;
        QVERIFY(saveTo(credentials, userDataPath(), account(kOther, kPassword)));
        QVERIFY(saveTo(credentials, userDataPath(), account(kDriver, kPassword)));
        const std::optional<Loaded> loaded = loadFrom(credentials, userDataPath());
        QVERIFY(loaded);
        QCOMPARE(loaded->account.password, storePresent() ? kPassword : QString());
        output = capture.text();
    }
    QVERIFY2(!holdsAny(output, encodings), output.constData());

    int seen = 0;
    QCOMPARE(filesHolding(userDataPath(), encodings, seen), QStringList());
    // At least the record's file was read, so an empty result is not an empty search.
    QVERIFY(seen > 0); // the record's file was looked at
    QVERIFY(QFile::exists(RememberedCredentials::filePath(userDataPath())));
    const QString home = QDir::homePath();
    // Guards that the home search covers the fresh HOME made by with-keyring.sh and not a real
    // user's home folder.
    QVERIFY2(home.startsWith(QDir::tempPath()), "HOME is not the fresh one with-keyring.sh makes");
    QCOMPARE(filesHolding(home, encodings, seen), QStringList());

    // the same search finds a password that is written down
    testsupport::TempDir control;
    QVERIFY(writeFile(QString::fromStdString(control.file("leak")), "x" + encodings.at(1) + "x"));
    QCOMPARE(filesHolding(QString::fromStdString(control.path()), encodings, seen).size(), 1);
}

void RememberedCredentialsTest::forgetRemovesRecordAndSecret()
{
    RememberedCredentials credentials;
    QVERIFY(saveTo(credentials, userDataPath(), account(kDriver, kPassword)));
    if (storePresent())
    {
        const std::optional<Secret> before = secretOf(kDriver);
        QVERIFY(before);
        QCOMPARE(before->text, kPassword);
    }

    QVERIFY(forgetIn(credentials, userDataPath()));

    // Forgetting must remove both the record file and, with a store, the secret. A new instance
    // must then load an empty record with no password.
    QVERIFY(!QFile::exists(RememberedCredentials::filePath(userDataPath())));
    if (storePresent())
    {
        const std::optional<Secret> after = secretOf(kDriver);
        QVERIFY(after);
        QCOMPARE(after->error, QKeychain::EntryNotFound);
    }
    RememberedCredentials restarted;
    const std::optional<Loaded> loaded = loadFrom(restarted, userDataPath());
    QVERIFY(loaded);
    QVERIFY(loaded->account.isEmpty());
    QCOMPARE(loaded->passwordAvailable, false);
}

void RememberedCredentialsTest::changingTheAccount_data()
{
    QTest::addColumn<QString>("firstEmail");
    QTest::addColumn<QString>("secondEmail");
    QTest::addColumn<bool>("firstSecretRemains");

    // firstSecretRemains is true when both addresses lead to the same key. The third row needs
    // keyFor to ignore letter case, so the first address's entry holds the new password.
    QTest::newRow("a different address removes the old account's secret") << kDriver << kOther << false;
    QTest::newRow("the same address keeps one secret, the new password") << kDriver << kDriver << true;
    QTest::newRow("the same address in other letter case is the same account")
        << QStringLiteral("Driver@Example.ORG") << kDriver << true;
}

void RememberedCredentialsTest::changingTheAccount()
{
    QFETCH(QString, firstEmail);
    QFETCH(QString, secondEmail);
    QFETCH(bool, firstSecretRemains);
    if (!storePresent())
        QSKIP("there is no secret to replace without a secret store");

    const QString newPassword = QStringLiteral("second-") + kPassword;
    RememberedCredentials credentials;
    QVERIFY(saveTo(credentials, userDataPath(), account(firstEmail, kPassword)));
    const std::optional<Saved> saved = saveTo(credentials, userDataPath(), account(secondEmail, newPassword));
    QVERIFY(saved);
    QCOMPARE(saved->passwordKept, true);

    const std::optional<Secret> current = secretOf(secondEmail);
    QVERIFY(current);
    QCOMPARE(current->text, newPassword);
    const std::optional<Secret> first = secretOf(firstEmail);
    QVERIFY(first);
    // For a different address the old secret must be gone. For the same account, looking up the
    // first address finds the single, replaced secret.
    QCOMPARE(first->error == QKeychain::NoError, firstSecretRemains);

    RememberedCredentials restarted;
    const std::optional<Loaded> loaded = loadFrom(restarted, userDataPath());
    QVERIFY(loaded);
    QCOMPARE(loaded->account.email, secondEmail);
    QCOMPARE(loaded->account.password, newPassword);
}

void RememberedCredentialsTest::noRecord_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::addColumn<QString>("email");      // empty: no record

    QTest::newRow("no file") << QByteArray() << QString();
    // QByteArray("") is empty but not null, so this row does write a file, unlike "no file".
    QTest::newRow("empty file") << QByteArray("") << QString();
    QTest::newRow("not JSON") << QByteArray("email:driver@example.org\r\n") << QString();
    QTest::newRow("cut short") << QByteArray("{\"email\": \"driver@exam") << QString();
    QTest::newRow("an array, not an object") << QByteArray("[\"driver@example.org\"]") << QString();
    QTest::newRow("no address") << QByteArray("{\"firstName\": \"Ayrton\"}") << QString();
    QTest::newRow("the address is a number") << QByteArray("{\"email\": 42}") << QString();
    QTest::newRow("a blank address") << QByteArray("{\"email\": \"  \"}") << QString();
    // The length 5 keeps the leading NUL and the bytes after it in the content.
    QTest::newRow("binary bytes") << QByteArray("\x00\xff\xfe{\x01", 5) << QString();
    // Only the address is required: this is the one row that yields a record, and its other names
    // load as empty.
    QTest::newRow("an address alone is a record with empty names")
        << QByteArray("{\"email\": \"driver@example.org\"}") << kDriver;
}

// The secret store holds a password for the address all along: a file that
// names no account must not bring it back.
void RememberedCredentialsTest::noRecord()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, email);
    // The secret is stored before anything is loaded, so a file that names no account must not
    // bring it back.
    if (storePresent())
    {
        const std::optional<Secret> stored = storeSecret(kDriver, kPassword);
        QVERIFY(stored);
        QCOMPARE(stored->error, QKeychain::NoError);
    }
    if (!content.isNull())
    {
        QVERIFY(QDir().mkpath(userDataPath()));
        QVERIFY(writeFile(RememberedCredentials::filePath(userDataPath()), content));
    }

    RememberedCredentials credentials;
    const std::optional<Loaded> loaded = loadFrom(credentials, userDataPath());
    QVERIFY(loaded);
    QCOMPARE(loaded->account.email, email);
    QCOMPARE(loaded->account.firstName, QString());
    // A password is expected only with a store present and a record naming kDriver, the address
    // the secret was stored under.
    const bool withPassword = storePresent() && !email.isEmpty();
    QCOMPARE(loaded->account.password, withPassword ? kPassword : QString());
    QCOMPARE(loaded->passwordAvailable, withPassword);
}

void RememberedCredentialsTest::saveKeepsNothing_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("folderBlocked");

    // A regular file called "blocked" stands where a folder is needed, so blocked/UserData/ cannot
    // be made and the record cannot be written.
    QTest::newRow("a file where the data folder should be") << kDriver << true;
    // A blank address must be refused as a record, just as a blank address on load yields no
    // record.
    QTest::newRow("a blank address") << QStringLiteral("  ") << false;
}

// Neither the record nor the password is kept, and the user is not told about
// the password: the caller knows the record failed.
void RememberedCredentialsTest::saveKeepsNothing()
{
    QFETCH(QString, email);
    QFETCH(bool, folderBlocked);
    QString dataPath = userDataPath();
    if (folderBlocked)
    {
        const QString blocked = QString::fromStdString(m_dir->file("blocked"));
        QVERIFY(writeFile(blocked, "a file where the folder should be"));
        dataPath = blocked + QStringLiteral("/UserData/");
    }

    RememberedCredentials credentials;
    QSignalSpy notKept(&credentials, &RememberedCredentials::passwordNotKept);
    const std::optional<Saved> saved = saveTo(credentials, dataPath, account(email, kPassword));
    QVERIFY(saved);
    QCOMPARE(saved->recordKept, false);
    QCOMPARE(saved->passwordKept, false);
    // No passwordNotKept: the saved signal already reports that the record failed.
    QCOMPARE(notKept.count(), 0);
    QVERIFY(!QFile::exists(RememberedCredentials::filePath(dataPath)));
    if (storePresent())
    {
        const std::optional<Secret> secret = secretOf(email);
        QVERIFY(secret);
        // With a store present, the password must not have been stored either when the record was
        // not kept.
        QCOMPARE(secret->error, QKeychain::EntryNotFound);
    }
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, whose event loop QSignalSpy::wait and the
// keychain jobs need, without any GUI.
QTEST_GUILESS_MAIN(RememberedCredentialsTest)
#include "remembered_credentials_test.moc"
