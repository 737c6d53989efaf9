#pragma once

#include "platform/Folder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The user's data folder held open, for everything the launcher keeps below
// it: the updates folder with its markers, answers and packages, and the
// user's own files. Every path is reached part by part from the folder's
// descriptor without following a symbolic link, so a link planted in a
// folder the launcher writes leads nowhere: the operation fails and says
// which part is a link. Paths may be given whole (below the data folder) or
// relative to it, with "/" or "\" between their parts.
class DataFolder
{
public:
    explicit DataFolder(const QString& qstrDataPath);

    bool isOpen() const { return m_folder.isOpen(); }
    // The data folder itself, for what the calls below do not cover.
    const platform::Folder& root() const { return m_folder; }
    // Why the folder or the last operation failed.
    const QString& why() const { return m_why; }
    // Whether the last folder() failed on a link on the way.
    bool refusedALink() const { return m_link; }

    // The path below the data folder, "/" separated; empty when `path` does
    // not lie below it.
    QString relative(const QString& qstrPath) const;

    // A folder below; with `bCreate` the missing parts are made.
    platform::Folder folder(const QString& qstrPath, bool bCreate);
    bool makeFolder(const QString& qstrPath) { return folder(qstrPath, true).isOpen(); }
    bool isFolder(const QString& qstrPath) const;
    bool isFile(const QString& qstrPath) const;
    // The names in a folder below of one kind (links are neither).
    QStringList files(const QString& qstrFolder) const;
    QStringList folders(const QString& qstrFolder) const;

    bool read(const QString& qstrPath, qint64 iMaxBytes, QByteArray& rContent);
    // A plain file below, opened for reading (close-on-exec); -1 when it is
    // missing, a link or no plain file. Safe from any thread.
    int openFile(const QString& qstrPath) const;
    // Written whole under a fresh name with `mode`, then renamed over the
    // path: a link there is replaced, never written through.
    bool write(const QString& qstrPath, const QByteArray& content, mode_t mode = 0644);
    // A file or a link goes; a folder goes with everything in it, its links
    // removed, never followed. True when nothing is left there.
    bool remove(const QString& qstrPath);
    bool removeIfEmpty(const QString& qstrPath);

private:
    bool fail(const std::string& why);
    QStringList names(const QString& qstrFolder, platform::Folder::Kind eKind) const;

    platform::Folder m_folder;
    QString m_dataPath;
    QString m_why;
    bool m_link = false;
};
