#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport
{

// A fresh install tree in a temp folder: <root>/Launcher and the given
// folders beside it, with <root>/Launcher as the working folder, as when the
// launcher runs. The previous working folder comes back at the end, before
// the tree goes.
class InstallTree
{
public:
    explicit InstallTree(const QStringList& folders)
    {
        const QDir root(m_dir.path());
        m_valid = m_dir.isValid() && root.mkpath(QStringLiteral("Launcher"));
        for (const QString& folder : folders)
            m_valid = m_valid && root.mkpath(folder);
        m_root = root.canonicalPath();
        m_valid = m_valid && QDir::setCurrent(launcherDir());
    }
    ~InstallTree() { QDir::setCurrent(m_previous); }
    InstallTree(const InstallTree&) = delete;
    InstallTree& operator=(const InstallTree&) = delete;

    // False when a folder could not be made or entered.
    bool isValid() const { return m_valid; }
    // Without links, as the launcher sees it.
    QString root() const { return m_root; }
    QString launcherDir() const { return m_root + QStringLiteral("/Launcher"); }

private:
    QString m_previous = QDir::currentPath();
    QTemporaryDir m_dir;
    QString m_root;
    bool m_valid = false;
};

// Lays out a demo install at `root` with the demo script (`script`, given the
// stand-in program and any further arguments). Empty when it worked, else
// what went wrong.
inline QString layOutDemoInstall(const QString& script, const QString& root, const QString& standin,
                                 const QStringList& more = {})
{
    QProcess layout;
    layout.start(QStringLiteral("python3"),
                 QStringList{script, QStringLiteral("--root"), root, QStringLiteral("--standin"), standin} +
                     more);
    if (!layout.waitForFinished(60000))
        return QStringLiteral("the demo script did not end: ") + layout.errorString();
    if (layout.exitStatus() != QProcess::NormalExit || layout.exitCode() != 0)
        return QString::fromLocal8Bit(layout.readAllStandardError());
    return QString();
}

} // namespace testsupport
