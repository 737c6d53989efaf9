#pragma once

#include <QDir>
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

} // namespace testsupport
