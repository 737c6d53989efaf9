// The mod download's parts that need no network: the file name a link
// gives, which names may be written, where they land, and which links of the
// news page are mod packages.
#include "controller/ModPackage.h"

#include <QTest>

class ModPackageTest : public QObject
{
    Q_OBJECT

private slots:
    void fileNameOf_data();
    void fileNameOf();
    void packagesFolder_data();
    void packagesFolder();
    void modPackageLink_data();
    void modPackageLink();
};

// Each row gives a link and the name fileNameOf must return for it. The path is percent-decoded
// first and the name is its last part after "/". An expected empty name covers a path that ends in
// "/" and a link with no path at all.
void ModPackageTest::fileNameOf_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("name");

    QTest::newRow("a blank is decoded") << QUrl("https://h/mods/Track%20Pack.vlmod") << "Track Pack.vlmod";
    QTest::newRow("UTF-8 is decoded")
        << QUrl("https://h/mods/%C3%9Cbung.vlmod") << QString::fromUtf8("Übung.vlmod");
    QTest::newRow("the query is no part of it") << QUrl("https://h/mods/a.vlmod?v=2") << "a.vlmod";
    QTest::newRow("a path ending in / names nothing") << QUrl("https://h/mods/") << "";
    QTest::newRow("no path names nothing") << QUrl("https://h") << "";
    // the path is decoded first: an encoded "/" separates like any other
    QTest::newRow("an encoded / separates") << QUrl("https://h/mods/..%2F..%2Fevil.vlmod") << "evil.vlmod";
    // Only "/" splits the decoded path. Here %5C decodes to a backslash, which stays inside the
    // returned name, and the ".." in front stays with it; the next row keeps a lone ".." the same
    // way.
    QTest::newRow("an encoded \\ stays in the name")
        << QUrl("https://h/mods/..%5Cevil.vlmod") << "..\\evil.vlmod";
    QTest::newRow("dot-dot stays as it is") << QUrl("https://h/mods/%2E%2E") << "..";
}

void ModPackageTest::fileNameOf()
{
    QFETCH(QUrl, url);
    QFETCH(QString, name);
    // QString treats null and empty as equal, so the empty-name rows pass whichever of the two
    // fileNameOf returns.
    QCOMPARE(modpackage::fileNameOf(url), name);
}

// Both rows need the same target, so targetPath must put exactly one "/" between the data path and
// "Packages", whether or not the stored path ends in one.
void ModPackageTest::packagesFolder_data()
{
    QTest::addColumn<QString>("dataPath");
    QTest::addColumn<QString>("target");

    // the data path is kept without a separator: no "/data/DataPackages"
    QTest::newRow("data path as stored") << "/data/Data"
                                         << "/data/Data/Packages/Track Pack.vlmod";
    QTest::newRow("data path ending in /") << "/data/Data/"
                                           << "/data/Data/Packages/Track Pack.vlmod";
}

void ModPackageTest::packagesFolder()
{
    QFETCH(QString, dataPath);
    QFETCH(QString, target);
    QCOMPARE(modpackage::targetPath(dataPath, QStringLiteral("Track Pack.vlmod")), target);
    // packagesFolder is checked against one fixed value, with its trailing "/", for both rows, so
    // its result must not depend on a trailing separator in the data path.
    QCOMPARE(modpackage::packagesFolder(dataPath), QStringLiteral("/data/Data/Packages/"));
}

// A link counts only when its path ends in lower-case ".vlmod" or ".vlcmp". The query is ignored,
// the match is case-sensitive, and a trailing "/" or a further suffix such as ".html" rejects the
// link.
void ModPackageTest::modPackageLink_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("modPackage");

    QTest::newRow(".vlmod") << QUrl("https://h/mods/Track%20Pack.vlmod") << true;
    QTest::newRow(".vlcmp") << QUrl("https://h/mods/Liveries.vlcmp") << true;
    QTest::newRow("with a query") << QUrl("https://h/mods/a.vlmod?v=2") << true;
    QTest::newRow("upper case is not") << QUrl("https://h/mods/A.VLMOD") << false;
    QTest::newRow("a page") << QUrl("https://h/news") << false;
    QTest::newRow("a page named after a package") << QUrl("https://h/a.vlmod.html") << false;
    QTest::newRow("a folder named like a package") << QUrl("https://h/a.vlmod/") << false;
}

void ModPackageTest::modPackageLink()
{
    QFETCH(QUrl, url);
    QFETCH(bool, modPackage);
    QCOMPARE(modpackage::isModPackageLink(url), modPackage);
}

// QTEST_APPLESS_MAIN creates no application object; the functions under test take plain values and
// need no event loop.
QTEST_APPLESS_MAIN(ModPackageTest)
#include "mod_package_test.moc"
