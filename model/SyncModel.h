/*
 * Holds what one update needs to run: the target build, its locations and marker-file paths, the
 * HTTP method and port, a flag, and the lists of files to download, to verify and that failed. It
 * is a plain store with no logic of its own beyond the method filter in SyncModel.cpp, and its
 * values start at 0, false or empty. Numbers, flags and strings go in and out by value, while the
 * three lists are handed out by reference so that callers fill and drain them in place.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

// State of one update: where it comes from, where it goes, what is left to do.
class SyncModel : public QObject
{
    Q_OBJECT

public:
    // (path line, checksum line) of one file to verify
    using VerifyEntry = QPair<QString, QByteArray>;

    // Given a parent, the model is deleted along with it under QObject ownership.
    explicit SyncModel(QObject* parent = nullptr);

    quint32 targetBuild() const { return m_targetBuild; }
    void setTargetBuild(quint32 build) { m_targetBuild = build; }
    QString updateLocation() const { return m_updateLocation; }
    void setUpdateLocation(const QString& location) { m_updateLocation = location; }
    QString actionTarget() const { return m_actionTarget; }
    void setActionTarget(const QString& target) { m_actionTarget = target; }
    QString urlMarkerFile() const { return m_urlMarkerFile; }
    void setUrlMarkerFile(const QString& path) { m_urlMarkerFile = path; }
    QString updateDataFolder() const { return m_updateDataFolder; }
    void setUpdateDataFolder(const QString& path) { m_updateDataFolder = path; }
    QString statusMarkerFile() const { return m_statusMarkerFile; }
    void setStatusMarkerFile(const QString& path) { m_statusMarkerFile = path; }
    QString method() const { return m_method; }
    // Only "GET" and "POST" are taken; anything else leaves the method as is.
    void setMethod(const QString& method);
    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // The non-const overloads return the stored list itself, so any change made through them is
    // seen by every later reader.
    QStringList& downloadList() { return m_downloadList; }
    const QStringList& downloadList() const { return m_downloadList; }
    QList<VerifyEntry>& verifyList() { return m_verifyList; }
    const QList<VerifyEntry>& verifyList() const { return m_verifyList; }
    QStringList& failedFiles() { return m_failedFiles; }
    const QStringList& failedFiles() const { return m_failedFiles; }

    bool autoUpdate() const { return m_autoUpdate; }
    void setAutoUpdate(bool bAutoUpdate) { m_autoUpdate = bAutoUpdate; }

private:
    quint32 m_targetBuild = 0;
    QString m_updateLocation;
    QString m_actionTarget;
    QString m_urlMarkerFile;
    QString m_updateDataFolder;
    QString m_statusMarkerFile;
    QString m_method;
    quint16 m_port = 0;
    QStringList m_downloadList;
    QList<VerifyEntry> m_verifyList;
    QStringList m_failedFiles;
    bool m_autoUpdate = false;
};
