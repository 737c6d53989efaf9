#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// What "Remember" keeps of an account. An empty e-mail address means no
// record.
struct RememberedAccount
{
    QString email;
    QString password;
    QString firstName;
    QString lastName;
    QString nickname;
    QString accountId;

    bool isEmpty() const { return email.isEmpty(); }
};
Q_DECLARE_METATYPE(RememberedAccount)

// Keeps the account of a "Remember" login across restarts.
//
// Everything but the password goes into <userDataPath>/Account.json, written
// atomically, one JSON object of strings:
//   {"email": "...", "firstName": "...", "lastName": "...",
//    "nickname": "...", "accountId": "..."}
// A missing file, one that is not such an object, or one without an e-mail
// address, is no record; a missing name or id reads as empty.
//
// The password goes into the desktop's secret store (Secret Service, KWallet)
// through QtKeychain, under the service serviceName() and the key
// keyFor(email); never into a file, with no plain-text fallback. Where no
// secret store can be reached, the rest is still kept and a later load gives
// the record without a password.
//
// The secret store answers asynchronously: load(), save() and forget() return
// at once and answer through the signals below, always from the event loop,
// never from inside the call. Requests are answered in the order they were
// made.
class RememberedCredentials : public QObject
{
    Q_OBJECT

public:
    explicit RememberedCredentials(QObject* parent = nullptr);
    ~RememberedCredentials() override;

    // Reads the record kept under `userDataPath`, then its password from the
    // secret store; answers with loaded().
    void load(const QString& userDataPath);

    // Keeps `account` under `userDataPath` in place of the previous record;
    // when the e-mail address changed, the previous account's password leaves
    // the secret store. Answers with saved(), after passwordNotKept() where the
    // password could not be kept.
    void save(const QString& userDataPath, const RememberedAccount& account);

    // Removes the record under `userDataPath` and its password; answers with
    // forgotten().
    void forget(const QString& userDataPath);

    // Where the secret store keeps the password of `email`.
    static QString serviceName();
    static QString keyFor(const QString& email);
    // The record's file under `userDataPath`.
    static QString filePath(const QString& userDataPath);
    // What the window tells the user when the password could not be kept.
    static QString passwordNotKeptMessage();

signals:
    // `account` is empty when there is no record. `passwordAvailable` is true
    // only when the secret store gave a password for it: then the caller may
    // log in by itself; otherwise it pre-fills the e-mail address only.
    void loaded(const RememberedAccount& account, bool passwordAvailable);

    // `recordKept`: the file was written (the previous record stays when not).
    // `passwordKept`: the secret store holds the new password.
    void saved(bool recordKept, bool passwordKept);

    // Once in the life of this object, at the first save whose password could
    // not be kept; `message` is passwordNotKeptMessage().
    void passwordNotKept(const QString& message);

    // The file is gone; the password too, where the secret store could be
    // reached.
    void forgotten();

private:
    // One request at a time: each ends with done(), which starts the next.
    void enqueue(std::function<void()> request);
    void startNext();
    void done();

    void loadNow(const QString& userDataPath);
    void saveNow(const QString& userDataPath, const RememberedAccount& account);
    void forgetNow(const QString& userDataPath);
    // Removes the passwords of `keys` one after the other, whatever each
    // answer, then runs `then`.
    void removeSecrets(QStringList keys, std::function<void()> then);

    std::deque<std::function<void()>> m_pending;
    bool m_busy = false;
    bool m_toldPasswordNotKept = false;
};
