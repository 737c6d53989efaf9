#pragma once

#include <QString>

// The launcher choices kept between runs in "Launcher.config": the seven of
// every launcher, and the download limit, on a line of its own after them.
class LauncherSettings
{
public:
    using CapabilityProbe = bool (*)();

    // `is64BitCapable` answers whether the OS runs 64-bit executables; the
    // platform's answer unless a caller needs another.
    explicit LauncherSettings(CapabilityProbe is64BitCapable = nullptr);

    // Reads the settings file into the fields; false when it cannot be opened.
    bool load();
    // Writes all fields; false when the file cannot be written. The old
    // file stays intact on failure.
    bool save() const;

    // Full path of "Launcher.config"; the model keeps it in step with its
    // user-data folder.
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }

    bool autoClose() const { return m_autoClose; }
    void setAutoClose(bool bAutoClose) { m_autoClose = bAutoClose; }
    bool disable64Bit() const { return m_disable64Bit; }
    void setDisable64Bit(bool bDisable) { m_disable64Bit = bDisable; }
    // The text setters, and load(), store each line break (CR LF, LF or CR) as
    // one space: the file keeps one line per key, and a launch uses what the
    // file keeps.
    QString singlePlayerCli() const { return m_singlePlayerCli; }
    void setSinglePlayerCli(const QString& text) { m_singlePlayerCli = oneLine(text); }
    QString multiplayerCli() const { return m_multiplayerCli; }
    void setMultiplayerCli(const QString& text) { m_multiplayerCli = oneLine(text); }
    QString developerCli() const { return m_developerCli; }
    void setDeveloperCli(const QString& text) { m_developerCli = oneLine(text); }
    QString dedicatedCli() const { return m_dedicatedCli; }
    void setDedicatedCli(const QString& text) { m_dedicatedCli = oneLine(text); }
    QString dedicatedUi() const { return m_dedicatedUi; }
    void setDedicatedUi(const QString& text) { m_dedicatedUi = oneLine(text); }

    // What all downloads together may fetch, in bytes a second; 0 is no
    // limit. A limit is kept as a whole number of bytes under "Download
    // Limit", on a line after the seven of old; without one the file has
    // only those seven. A launcher that does not know the key passes over
    // it, as over any other, and reads the rest as before. A value that is
    // not a whole number of bytes reads as no limit; no line leaves the
    // limit as it is.
    qint64 downloadLimit() const { return m_downloadLimit; }
    void setDownloadLimit(qint64 iBytesPerSecond)
    {
        m_downloadLimit = iBytesPerSecond > 0 ? iBytesPerSecond : 0;
    }

    // 64-bit capable OS and 64-bit not disabled by the user.
    bool use64BitExecutables() const;

    // The exact bytes save() writes.
    QByteArray toBytes() const;
    // Applies the lines of a settings file to the fields.
    void fromBytes(const QByteArray& bytes);

private:
    static QString oneLine(const QString& text);

    bool m_autoClose = false;
    bool m_disable64Bit = false;
    QString m_singlePlayerCli;
    QString m_multiplayerCli;
    QString m_developerCli;
    QString m_dedicatedCli;
    QString m_dedicatedUi;
    qint64 m_downloadLimit = 0;

    QString m_filePath;
    CapabilityProbe m_is64BitCapable;
};
