#include "app/CommandLine.h"

#include <QtTest>

using namespace meterling;

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void helpListsEveryExitStatus();
};

void TestCommandLine::parses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("format"); // for print and watch

    const int tray = int(Command::tray), print = int(Command::print), help = int(Command::help),
              watch = int(Command::watch), version = int(Command::version),
              invalid = int(Command::invalid);
    const int plain = int(ReadoutFormat::plain), waybar = int(ReadoutFormat::waybar);
    QTest::newRow("nothing") << QStringList{} << tray << plain;
    QTest::newRow("print") << QStringList{"--print"} << print << plain;
    QTest::newRow("print waybar") << QStringList{"--print", "--format", "waybar"} << print
                                  << waybar;
    QTest::newRow("format first, joined")
        << QStringList{"--format=waybar", "--print"} << print << waybar;
    QTest::newRow("print plain") << QStringList{"--print", "--format=plain"} << print << plain;
    QTest::newRow("last format wins")
        << QStringList{"--print", "--format=waybar", "--format", "plain"} << print << plain;
    QTest::newRow("watch") << QStringList{"--watch"} << watch << plain;
    QTest::newRow("watch waybar") << QStringList{"--format=waybar", "--watch"} << watch << waybar;
    QTest::newRow("print and watch") << QStringList{"--print", "--watch"} << invalid << plain;
    QTest::newRow("watch twice") << QStringList{"--watch", "--watch"} << watch << plain;
    QTest::newRow("help") << QStringList{"--help"} << help << plain;
    QTest::newRow("short help") << QStringList{"-h"} << help << plain;
    QTest::newRow("help after print") << QStringList{"--print", "--help"} << help << plain;
    QTest::newRow("version") << QStringList{"--version"} << version << plain;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << invalid << plain;
    QTest::newRow("unknown option before help")
        << QStringList{"--bogus", "--help"} << invalid << plain;
    QTest::newRow("stray argument") << QStringList{"--print", "now"} << invalid << plain;
    QTest::newRow("format without print") << QStringList{"--format", "waybar"} << invalid << plain;
    QTest::newRow("format without value") << QStringList{"--print", "--format"} << invalid << plain;
    QTest::newRow("empty format") << QStringList{"--print", "--format="} << invalid << plain;
    QTest::newRow("unknown format")
        << QStringList{"--print", "--format", "json"} << invalid << plain;
    QTest::newRow("format is case-sensitive")
        << QStringList{"--print", "--format", "Waybar"} << invalid << plain;
}

void TestCommandLine::parses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(int, format);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(int(line.command), command);
    QCOMPARE(line.error.isEmpty(), command != int(Command::invalid));
    if (command == int(Command::print) || command == int(Command::watch))
        QCOMPARE(int(line.format), format);
}

void TestCommandLine::helpListsEveryExitStatus() {
    const QString help = helpText();
    QVERIFY(help.startsWith(u"Usage: meterling [--print | --watch] [--format plain|waybar]\n"));
    const int statuses[] = {exitStatus::ok, exitStatus::failed, exitStatus::usage,
                            exitStatus::notFound, exitStatus::signedOut};
    QSet<int> distinct;
    for (const int status : statuses) {
        distinct.insert(status);
        QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(status)), qPrintable(help));
    }
    QCOMPARE(distinct.size(), 5);
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
