#include "controller/RememberedCredentials.h"

#include "platform/Folder.h"

#include <qt5keychain/keychain.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

namespace
{

const QString kFileName = QStringLiteral("Account.json");
const QString kEmail = QStringLiteral("email");
const QString kFirstName = QStringLiteral("firstName");
const QString kLastName = QStringLiteral("lastName");
const QString kNickname = QStringLiteral("nickname");
const QString kAccountId = QStringLiteral("accountId");

// The file's whole content is a few hundred bytes; anything much larger is
// not ours.
constexpr qint64 kMaxFileSize = 64 * 1024;

RememberedAccount readRecord(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileSize)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return {};
    const QJsonObject object = document.object();
    RememberedAccount account;
    account.email = object.value(kEmail).toString().trimmed();
    if (account.email.isEmpty())
        return {};
    account.firstName = object.value(kFirstName).toString();
    account.lastName = object.value(kLastName).toString();
    account.nickname = object.value(kNickname).toString();
    account.accountId = object.value(kAccountId).toString();
    return account;
}

bool writeRecord(const QString& userDataPath, const RememberedAccount& account)
{
    if (!QDir().mkpath(userDataPath))
        return false;
    // the password is deliberately not among these
    const QJsonObject object{{kEmail, account.email.trimmed()},
                             {kFirstName, account.firstName},
                             {kLastName, account.lastName},
                             {kNickname, account.nickname},
                             {kAccountId, account.accountId}};
    const QString path = RememberedCredentials::filePath(userDataPath);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Indented);
    std::string why;
    // names and address are nobody else's business on a shared machine: the
    // file is made private, and written whole under a new name, never
    // through a link at its own
    return platform::writeFileAt(QFile::encodeName(path).toStdString(),
                                 std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                 0600, false, why);
}

// Starts `job` on the secret store; `then` gets its result, unless `context`
// is gone by then. The job deletes itself afterwards.
void run(QKeychain::Job* job, const QString& key, QObject* context, std::function<void(QKeychain::Job&)> then)
{
    job->setAutoDelete(true);
    // never a plain-text copy where the secret store fails
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [then = std::move(then)](QKeychain::Job* finished) { then(*finished); });
    job->start();
}

} // namespace

RememberedCredentials::RememberedCredentials(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<RememberedAccount>();
}

RememberedCredentials::~RememberedCredentials() = default;

QString RememberedCredentials::serviceName()
{
    return QStringLiteral("Velorin Launcher");
}

QString RememberedCredentials::keyFor(const QString& email)
{
    // addresses are compared without regard to case everywhere else too
    return email.trimmed().toCaseFolded();
}

QString RememberedCredentials::filePath(const QString& userDataPath)
{
    return QDir(userDataPath).filePath(kFileName);
}

QString RememberedCredentials::passwordNotKeptMessage()
{
    return tr("Your password could not be kept: no keyring could be reached on this desktop. "
              "You will be asked for it at the next start.");
}

void RememberedCredentials::load(const QString& userDataPath)
{
    enqueue([this, userDataPath] { loadNow(userDataPath); });
}

void RememberedCredentials::save(const QString& userDataPath, const RememberedAccount& account)
{
    enqueue([this, userDataPath, account] { saveNow(userDataPath, account); });
}

void RememberedCredentials::forget(const QString& userDataPath)
{
    enqueue([this, userDataPath] { forgetNow(userDataPath); });
}

void RememberedCredentials::enqueue(std::function<void()> request)
{
    m_pending.push_back(std::move(request));
    // from the event loop: no answer comes from inside load(), save() or forget()
    QMetaObject::invokeMethod(this, &RememberedCredentials::startNext, Qt::QueuedConnection);
}

void RememberedCredentials::startNext()
{
    if (m_busy || m_pending.empty())
        return;
    m_busy = true;
    const std::function<void()> request = std::move(m_pending.front());
    m_pending.pop_front();
    request();
}

// Before the answer's signal: a slot may ask again, or delete this object
// later.
void RememberedCredentials::done()
{
    m_busy = false;
    if (!m_pending.empty())
        QMetaObject::invokeMethod(this, &RememberedCredentials::startNext, Qt::QueuedConnection);
}

void RememberedCredentials::loadNow(const QString& userDataPath)
{
    const RememberedAccount record = readRecord(filePath(userDataPath));
    if (record.isEmpty())
    {
        done();
        emit loaded(RememberedAccount(), false);
        return;
    }
    run(new QKeychain::ReadPasswordJob(serviceName()), keyFor(record.email), this,
        [this, account = record](QKeychain::Job& job) mutable
        {
            if (job.error() == QKeychain::NoError)
                account.password = static_cast<QKeychain::ReadPasswordJob&>(job).textData();
            const bool passwordAvailable = !account.password.isEmpty();
            done();
            emit loaded(account, passwordAvailable);
        });
}

void RememberedCredentials::saveNow(const QString& userDataPath, const RememberedAccount& account)
{
    const RememberedAccount previous = readRecord(filePath(userDataPath));
    if (account.email.trimmed().isEmpty() || !writeRecord(userDataPath, account))
    {
        done();
        emit saved(false, false);
        return;
    }

    const QString key = keyFor(account.email);
    QStringList stale;
    if (!previous.isEmpty() && keyFor(previous.email) != key)
        stale << keyFor(previous.email);

    const auto report = [this](bool passwordKept, bool tellUser)
    {
        const bool tell = tellUser && !m_toldPasswordNotKept;
        m_toldPasswordNotKept = m_toldPasswordNotKept || tell;
        done();
        if (tell)
            emit passwordNotKept(passwordNotKeptMessage());
        emit saved(true, passwordKept);
    };

    if (account.password.isEmpty())
    {
        // nothing to keep; an older password of the same account must not
        // come back at the next load
        removeSecrets(stale << key, [report] { report(false, false); });
        return;
    }

    auto* job = new QKeychain::WritePasswordJob(serviceName());
    job->setTextData(account.password);
    run(job, key, this,
        [this, key, stale, report](QKeychain::Job& finished) mutable
        {
            const bool kept = finished.error() == QKeychain::NoError;
            if (!kept)
                stale << key; // in case an older password of it is still there
            removeSecrets(stale, [report, kept] { report(kept, !kept); });
        });
}

void RememberedCredentials::forgetNow(const QString& userDataPath)
{
    const QString path = filePath(userDataPath);
    const RememberedAccount previous = readRecord(path);
    QFile::remove(path);
    QStringList keys;
    if (!previous.isEmpty())
        keys << keyFor(previous.email);
    removeSecrets(keys,
                  [this]
                  {
                      done();
                      emit forgotten();
                  });
}

void RememberedCredentials::removeSecrets(QStringList keys, std::function<void()> then)
{
    if (keys.isEmpty())
    {
        then();
        return;
    }
    const QString key = keys.takeFirst();
    run(new QKeychain::DeletePasswordJob(serviceName()), key, this,
        [this, keys, then](QKeychain::Job&) { removeSecrets(keys, then); });
}
