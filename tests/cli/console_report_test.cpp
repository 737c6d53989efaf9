// What the command line writes of a text from a server, in its plain and its
// JSON form, through its real output (standard output caught in a file): no
// control character reaches the terminal raw, every JSON line is one that a
// strict parser takes, and valid text stays as it is.
#include "cli/ConsoleReport.h"

#include "tests/cli/SafeText.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace
{

// What `write` puts on standard output.
QByteArray caughtOutput(const std::function<void()>& write)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("stdout");
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, STDOUT_FILENO);
    close(file);
    write();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return QByteArray::fromStdString(testsupport::readFile(path));
}

} // namespace

class ConsoleReportTest : public QObject
{
    Q_OBJECT

private slots:
    void plainLinesShowNoControlCharacter_data() { addRemoteTexts(); }
    void plainLinesShowNoControlCharacter();
    void jsonLinesAreStrictJson_data() { addRemoteTexts(); }
    void jsonLinesAreStrictJson();

private:
    static void addRemoteTexts();
};

void ConsoleReportTest::addRemoteTexts()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown"); // in a plain line
    QTest::addColumn<QString>("json");  // what a JSON parser reads

    const QString mark(QChar::ReplacementCharacter);
    const QString escape = QStringLiteral("Bad \x1B]0;owned\x07\x1B[2J");
    QTest::newRow("an escape sequence that sets the title and clears the screen")
        << escape << QStringLiteral("Bad %1]0;owned%1%1[2J").arg(mark) << escape;
    QTest::newRow("a carriage return that would write over the line")
        << QStringLiteral("refused\rdone") << QStringLiteral("refused%1done").arg(mark)
        << QStringLiteral("refused\rdone");
    QTest::newRow("a line break that would forge a line")
        << QStringLiteral("x\nvelorin-launcher: done")
        << QStringLiteral("x%1velorin-launcher: done").arg(mark)
        << QStringLiteral("x\nvelorin-launcher: done");
    QTest::newRow("a bell") << QStringLiteral("\x07") << mark << QStringLiteral("\x07");
    const QString deleteAndC1 = QStringLiteral("a\x7F") + QChar(0x9B) + QStringLiteral("31m") + QChar(0x85);
    QTest::newRow("DEL and C1 controls (CSI, NEL)")
        << deleteAndC1 << QStringLiteral("a") + mark + mark + QStringLiteral("31m") + mark << deleteAndC1;
    // as a reason phrase's bytes come to the command line
    QTest::newRow("invalid UTF-8 from the wire")
        << QString::fromUtf8("\xFF\xC3(") << QStringLiteral("%1%1(").arg(mark)
        << QStringLiteral("%1%1(").arg(mark);
    QTest::newRow("half of a UTF-16 pair")
        << QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y") << QStringLiteral("x%1y").arg(mark)
        << QStringLiteral("x%1y").arg(mark);
    const QString multiByte = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F \xE9\x9B\xAA \xF0\x9F\x8F\x81");
    QTest::newRow("valid multi-byte UTF-8 stays as it is") << multiByte << multiByte << multiByte;
}

void ConsoleReportTest::plainLinesShowNoControlCharacter()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    const QByteArray output = caughtOutput(
        [&]
        {
            ConsoleReport report(QStringLiteral("verify"), ConsoleReport::Form::Plain);
            report.message(text);
            report.prompt(text, QString(), false);
            report.result(11, text); // an answer, not a failure: on standard output
        });
    const QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the end
    for (const QByteArray& line : lines.mid(0, 3))
        QVERIFY2(clitest::unsafe(line).isEmpty(), qPrintable(clitest::unsafe(line)));
    QCOMPARE(QString::fromUtf8(lines.at(0)), shown);
    QCOMPARE(QString::fromUtf8(lines.at(1)), shown + QStringLiteral(" no"));
    QCOMPARE(QString::fromUtf8(lines.at(2)), shown);
}

void ConsoleReportTest::jsonLinesAreStrictJson()
{
    QFETCH(QString, text);
    QFETCH(QString, json);

    const QByteArray output = caughtOutput(
        [&]
        {
            ConsoleReport report(QStringLiteral("verify"), ConsoleReport::Form::Json);
            report.message(text);
            report.prompt(text, text, false);
            report.result(11, text, {ConsoleReport::Member::of(QStringLiteral("failed"), QStringList{text})});
        });
    QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), 3);
    QList<QJsonObject> events;
    for (const QByteArray& line : lines)
    {
        // nothing raw in the line, and valid UTF-8, which the parser below would mend in silence
        QVERIFY2(clitest::unsafe(line).isEmpty(), qPrintable(clitest::unsafe(line)));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        QVERIFY2(error.error == QJsonParseError::NoError,
                 qPrintable(error.errorString() + QStringLiteral(": ") + line));
        QVERIFY(document.isObject());
        events << document.object();
    }
    QCOMPARE(events.at(0).value(QLatin1String("text")).toString(), json);
    QCOMPARE(events.at(1).value(QLatin1String("text")).toString(), json);
    QCOMPARE(events.at(1).value(QLatin1String("detail")).toString(), json);
    QCOMPARE(events.at(2).value(QLatin1String("text")).toString(), json);
    QCOMPARE(events.at(2).value(QLatin1String("failed")).toArray().at(0).toString(), json);
}

QTEST_GUILESS_MAIN(ConsoleReportTest)
#include "console_report_test.moc"
