#pragma once

#include <QString>

// The seven launcher choices kept between runs in "Launcher.config".
class LauncherSettings
{
public:
    using CapabilityProbe = bool (*)();

    // `is64BitCapable` answers whether the OS runs 64-bit executables; the
    // platform's answer unless a caller needs another.
    explicit LauncherSettings(CapabilityProbe is64BitCapable = nullptr);

    // Reads the settings file into the fields; false when it cannot be opened.
    bool load();
    // Writes all seven fields; false when the file cannot be written. The old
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

    QString m_filePath;
    CapabilityProbe m_is64BitCapable;
};
