// Which folders an uninstall may move to the trash, and the move itself, in a
// real folder tree:
//   <tmp>/users/racer                    the home folder
//   <tmp>/games/Velorin/{Launcher,Core,Bin32,Bin64,Data}
//   <tmp>/disk/Core/Data                 where a linked Core may point
#include "installtree/UninstallPlan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each test gets a fresh tree from init() and loses it in cleanup(), so the links and moves made
// by one test never reach the next.
class UninstallPlanTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void coreAndData_data();
    void coreAndData();
    void core_data();
    void core();
    void movesToTheTrash();
    void withoutATrashNothingMoves();

private:
    // "<tmp>", "<home>", "<root>" and "<launcher>" replaced by their paths
    QString expand(QString qstrTemplate) const;
    // Expands each template in order; an empty template stays empty, which is how the "none"
    // expectations are written.
    QStringList expand(const QStringList& rTemplates) const;
    // Replaces the install's Core folder with a link to `qstrTarget`.
    bool linkCoreTo(const QString& qstrTarget) const;
    // The Trash folder lives under the test home because init() points XDG_DATA_HOME at
    // <home>/.local/share.
    QString trashFiles() const { return expand("<home>/.local/share/Trash/files"); }

    // Owned by the test: created in init() and deleted in cleanup().
    QTemporaryDir* m_tmp = nullptr;
};

// The order of replacement matters: <home> and <launcher> expand into text that holds <tmp> or
// <root>, and <root> holds <tmp>. For example "<launcher>/Data" becomes "<root>/Launcher/Data",
// then "<tmp>/games/Velorin/Launcher/Data", then the real path.
QString UninstallPlanTest::expand(QString qstrTemplate) const
{
    // Because the temp path is resolved, the expected strings are already canonical; rows such as
    // "<home>/../racer/." therefore expect "<home>" in the refusal.
    const QString qstrTmp = QDir(m_tmp->path()).canonicalPath();
    return qstrTemplate.replace("<home>", "<tmp>/users/racer")
        .replace("<launcher>", "<root>/Launcher")
        .replace("<root>", "<tmp>/games/Velorin")
        .replace("<tmp>", qstrTmp);
}

QStringList UninstallPlanTest::expand(const QStringList& rTemplates) const
{
    QStringList paths;
    for (const QString& rqstrTemplate : rTemplates)
        paths << expand(rqstrTemplate);
    return paths;
}

// The real Core folder must go before a link can take its name; && skips the link when the removal
// fails.
bool UninstallPlanTest::linkCoreTo(const QString& qstrTarget) const
{
    return QDir(expand("<root>/Core")).removeRecursively() &&
           QFile::link(expand(qstrTarget), expand("<root>/Core"));
}

void UninstallPlanTest::init()
{
    m_tmp = new QTemporaryDir;
    QVERIFY(m_tmp->isValid());
    // Core gets a Data child so that "data inside Core" rows have a real folder, and the launcher
    // sits inside the install root, which is why the root is refused.
    for (const char* pszFolder :
         {"<home>/.local/share", "<launcher>/Data", "<root>/Core/Data", "<root>/Bin32", "<root>/Bin64",
          "<root>/Data/UserData", "<tmp>/disk/Core/Data"})
        QVERIFY(QDir().mkpath(expand(pszFolder)));
    // A link to the install's Data folder, used by the row that expects the link to resolve to
    // <root>/Data.
    QVERIFY(QFile::link(expand("<root>/Data"), expand("<tmp>/DataLink")));
    // the trash of this test's own home, never the user's
    qputenv("HOME", expand("<home>").toLocal8Bit());
    // Set again before every test, so the override made in withoutATrashNothingMoves does not
    // carry over to the next one.
    qputenv("XDG_DATA_HOME", expand("<home>/.local/share").toLocal8Bit());
}

void UninstallPlanTest::cleanup()
{
    // Deleting the QTemporaryDir removes the whole tree along with it.
    delete m_tmp;
    m_tmp = nullptr;
}

void UninstallPlanTest::coreAndData_data()
{
    QTest::addColumn<QString>("coreLink"); // where Core links to; empty: a folder
    QTest::addColumn<QString>("dataPath");
    QTest::addColumn<QStringList>("folders");
    // An empty refusal means accepted; every refused row also expects an empty folder list.
    QTest::addColumn<QString>("refusal");

    // Core, Bin32 and Bin64 come first in this order, and any data folder is appended after them.
    const QStringList core = {"<root>/Core", "<root>/Bin32", "<root>/Bin64"};
    QTest::newRow("a data folder of its own goes last")
        << ""
        << "<root>/Data" << core + QStringList{"<root>/Data"} << "";
    // The data path is a link, yet the expected folder is its resolved target, <root>/Data.
    QTest::newRow("a link moves the folder it names")
        << ""
        << "<tmp>/DataLink" << core + QStringList{"<root>/Data"} << "";
    QTest::newRow("data inside the launcher folder may go")
        << ""
        << "<launcher>/Data" << core + QStringList{"<launcher>/Data"} << "";
    // Data inside a real Core is not listed separately, because moving Core already takes it
    // along.
    QTest::newRow("data inside Core goes with Core") << ""
                                                     << "<root>/Core/Data" << core << "";
    // only the link is moved, its target stays: the data once stayed behind
    // although the confirmation said it went with Core
    QTest::newRow("data inside a linked Core's target goes on its own")
        << "<tmp>/disk/Core"
        << "<root>/Core/Data" << core + QStringList{"<tmp>/disk/Core/Data"} << "";
    QTest::newRow("data named by the linked Core's target goes on its own")
        << "<tmp>/disk/Core"
        << "<tmp>/disk/Core/Data" << core + QStringList{"<tmp>/disk/Core/Data"} << "";
    // A data path that does not exist is dropped without a refusal.
    QTest::newRow("a missing data folder leaves the core folders") << ""
                                                                   << "<root>/Gone" << core << "";
    QTest::newRow("no data path leaves the core folders") << ""
                                                          << "" << core << "";

    // The %1 is filled with the refused path.
    const QString holdsLauncher = "The data folder %1 holds the launcher and its install.";
    QTest::newRow("the file-system root is refused")
        << ""
        << "/" << QStringList() << "The data folder / is the root of the file system.";
    QTest::newRow("the home folder is refused")
        << ""
        << "<home>" << QStringList() << "The data folder <home> is your home folder.";
    QTest::newRow("the home folder by another name is refused")
        << ""
        << "<home>/../racer/." << QStringList() << "The data folder <home> is your home folder.";
    QTest::newRow("an ancestor of the home folder is refused")
        << ""
        << "<tmp>/users" << QStringList() << "The data folder <tmp>/users holds your home folder.";
    QTest::newRow("the launcher folder is refused")
        << ""
        << "<launcher>" << QStringList() << holdsLauncher.arg("<launcher>");
    // The root is refused because <launcher> is <root>/Launcher.
    QTest::newRow("the install root is refused") << ""
                                                 << "<root>" << QStringList() << holdsLauncher.arg("<root>");
    QTest::newRow("an ancestor of the install root is refused")
        << ""
        << "<tmp>/games" << QStringList() << holdsLauncher.arg("<tmp>/games");
}

void UninstallPlanTest::coreAndData()
{
    QFETCH(QString, coreLink);
    QFETCH(QString, dataPath);
    QFETCH(QStringList, folders);
    QFETCH(QString, refusal);

    // The link has to exist before the plan is built, so that the plan sees Core as a link.
    if (!coreLink.isEmpty())
        QVERIFY(linkCoreTo(coreLink));
    // Arguments go in this order: install root, launcher folder, data path, home; expand("")
    // passes an empty data path through unchanged.
    const UninstallPlan plan = UninstallPlan::coreAndData(expand("<root>"), expand("<launcher>"),
                                                          expand(dataPath), expand("<home>"));
    QCOMPARE(plan.folders(), expand(folders));
    QCOMPARE(plan.refusal(), expand(refusal));
}

// folderHoldingData names the planned folder that holds the data path, or is empty when none of
// them does.
void UninstallPlanTest::core_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("coreLink"); // where Core links to; empty: a folder
    QTest::addColumn<QString>("dataPath");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("folderHoldingData");

    const QStringList all = {"<root>/Core", "<root>/Bin32", "<root>/Bin64"};
    QTest::newRow("the three folders") << ""
                                       << ""
                                       << "<root>/Data" << all << "";
    // The removed Bin64 is simply left out of the list.
    QTest::newRow("only folders that exist")
        << "<root>/Bin64"
        << ""
        << "<root>/Data" << QStringList{"<root>/Core", "<root>/Bin32"} << "";
    QTest::newRow("data inside Core is named") << ""
                                               << ""
                                               << "<root>/Core/Data" << all << "<root>/Core";
    QTest::newRow("data that is Bin32 is named") << ""
                                                 << ""
                                                 << "<root>/Bin32" << all << "<root>/Bin32";
    // The plan lists <root>/Core, the link itself, and not its target under <tmp>/disk.
    QTest::newRow("a Core link pointing outside is listed as the link") << ""
                                                                        << "<tmp>/disk/Core"
                                                                        << "<root>/Data" << all << "";
    // moving the link leaves its target and the data in it where they are
    QTest::newRow("data inside a Core link's target is not named") << ""
                                                                   << "<tmp>/disk/Core"
                                                                   << "<root>/Core/Data" << all << "";
}

void UninstallPlanTest::core()
{
    QFETCH(QString, missing);
    QFETCH(QString, coreLink);
    QFETCH(QString, dataPath);
    QFETCH(QStringList, folders);
    QFETCH(QString, folderHoldingData);

    // The removal and the link both come before the plan, because the plan reads the tree as it is
    // at build time.
    if (!missing.isEmpty())
        QVERIFY(QDir(expand(missing)).removeRecursively());
    if (!coreLink.isEmpty())
        QVERIFY(linkCoreTo(coreLink));
    const UninstallPlan plan = UninstallPlan::core(expand("<root>"), expand(dataPath));
    QCOMPARE(plan.folders(), expand(folders));
    QCOMPARE(plan.folderHoldingData(), expand(folderHoldingData));
    // The core-only plan is expected never to refuse in any of these rows.
    QVERIFY(plan.refusal().isEmpty());
}

void UninstallPlanTest::movesToTheTrash()
{
    // A file inside Data shows that the folder's contents move with it, and not just the folder
    // itself.
    QFile marker(expand("<root>/Data/UserData/Launcher.config"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    const UninstallPlan plan = UninstallPlan::coreAndData(expand("<root>"), expand("<launcher>"),
                                                          expand("<root>/Data"), expand("<home>"));
    QString qstrFailed;
    // The returned list holds the folders that moved; being equal to folders() means every planned
    // folder went, while qstrFailed stays empty.
    QCOMPARE(plan.moveToTrash(&qstrFailed), plan.folders());
    QVERIFY2(qstrFailed.isEmpty(), qPrintable(qstrFailed));
    for (const char* pszName : {"Core", "Bin32", "Bin64", "Data"})
    {
        QVERIFY2(!QFileInfo::exists(expand("<root>/") + pszName), pszName);
        QVERIFY2(QFileInfo(trashFiles() + "/" + pszName).isDir(), pszName);
    }
    // what was moved can be put back: contents and the note of where it came from
    QVERIFY(QFileInfo::exists(trashFiles() + "/Data/UserData/Launcher.config"));
    // The .trashinfo entry records where Data came from, which is what lets it be restored.
    QVERIFY(QFileInfo::exists(expand("<home>/.local/share/Trash/info/Data.trashinfo")));
    // The launcher folder lies inside the root but is not in the plan, so it must survive.
    QVERIFY(QFileInfo(expand("<launcher>")).isDir());
}

void UninstallPlanTest::withoutATrashNothingMoves()
{
    const QString qstrPrevious = QDir::currentPath();
    // The current directory is moved into the temp tree, so any stray "files" folder is created
    // where it can be checked and is then removed; the guard restores the old directory on every
    // exit, including a failed QVERIFY.
    QVERIFY(QDir::setCurrent(expand("<tmp>")));
    auto restore = qScopeGuard([&] { QDir::setCurrent(qstrPrevious); });

    // no trash can be made where a file stands in the way
    QFile blocker(expand("<home>/not-a-folder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // XDG_DATA_HOME now names a file, so no Trash folder can be created under it.
    qputenv("XDG_DATA_HOME", blocker.fileName().toLocal8Bit());

    const UninstallPlan plan = UninstallPlan::core(expand("<root>"), expand("<root>/Data"));
    QString qstrFailed;
    // Nothing moves, and the failure names the first planned folder, Core.
    QVERIFY(plan.moveToTrash(&qstrFailed).isEmpty());
    QCOMPARE(qstrFailed, expand("<root>/Core"));
    for (const char* pszName : {"Core", "Bin32", "Bin64", "Data"})
        QVERIFY2(QFileInfo(expand("<root>/") + pszName).isDir(), pszName);
    // Qt's own move, finding no trash, put the folders into "files" below the
    // working directory and called that a success
    QVERIFY(!QFileInfo::exists(expand("<tmp>/files/Core")));
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(UninstallPlanTest)
#include "installtree_uninstall_plan_test.moc"
