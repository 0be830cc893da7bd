#include "app/ReadoutPrinter.h"
#include "fakes/ControllerRig.h"
#include "usage/BarReadout.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace meterling;
using namespace meterling::fakes;

Q_DECLARE_METATYPE(ReadoutFormat)

namespace {

const Date now{1'750'000'000};

Usage reading() {
    return Usage{Limit{42, Date{now.secondsSince1970 + 3 * 3600 + 7 * 60}},
                 Limit{40, Date{now.secondsSince1970 + 72 * 3600}}, Limit{3, std::nullopt}};
}

QJsonObject json(const QByteArray& line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    return document.object();
}

} // namespace

class TestReadoutPrinter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void classes_data();
    void classes();
    void formats_data();
    void formats();
    void printsEachChangeOnce();
    void stopsWhenReaderGoes();
};

void TestReadoutPrinter::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

void TestReadoutPrinter::classes_data() {
    QTest::addColumn<bool>("hasReading");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<bool>("problem");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing yet") << false << false << false << false << "updating";
    QTest::newRow("reading") << true << false << false << false << "ok";
    QTest::newRow("failed") << false << false << true << false << "failed";
    QTest::newRow("problem wins over failed") << false << false << true << true << "problem";
    QTest::newRow("paused wins") << true << true << true << true << "paused";
}

void TestReadoutPrinter::classes() {
    QFETCH(bool, hasReading);
    QFETCH(bool, paused);
    QFETCH(bool, failed);
    QFETCH(bool, problem);
    QFETCH(QString, expected);
    RefreshStatus status;
    status.paused = paused;
    if (failed)
        status.failedAt = now;
    if (problem)
        status.problem = QStringLiteral("Claude Code not found");
    const auto usage = hasReading ? std::optional<Usage>(reading()) : std::nullopt;
    const BarReadout readout = barReadout(usage, status, true, true, now,
                                          QLocale(QLocale::English, QLocale::UnitedKingdom));
    QCOMPARE(readout.cssClass, expected);
    QCOMPARE(readout.percentage.has_value(), hasReading);
}

void TestReadoutPrinter::formats_data() {
    QTest::addColumn<ReadoutFormat>("format");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << ReadoutFormat::plain << QByteArray("S 42% · W 40% · F 3% · L 20%");
    QTest::newRow("terminal") << ReadoutFormat::terminal
                              << QByteArray("S 42% · W 40% · F 3% · L 20%  |  Updated 15:06");
}

void TestReadoutPrinter::formats() {
    QFETCH(ReadoutFormat, format);
    QFETCH(QByteArray, expected);
    RefreshStatus status;
    status.updated = now;
    const BarReadout readout = barReadout(reading(), status, true, true, now,
                                          QLocale(QLocale::English, QLocale::UnitedKingdom));
    QCOMPARE(formatReadout(readout, format), expected);

    const QByteArray line = formatReadout(readout, ReadoutFormat::waybar);
    QVERIFY(!line.contains('\n'));
    const QJsonObject object = json(line);
    QCOMPARE(object.value("text").toString(), readout.text);
    QCOMPARE(object.value("class").toString(), QStringLiteral("ok"));
    QCOMPARE(object.value("percentage").toDouble(), 42.0);
    QCOMPARE(object.value("tooltip").toString(),
             QStringLiteral("Session 42% · resets in 3h 7m\nWeek 40% · resets in 3d 0h\n"
                            "Fable 3%\nDaily budget 20% · 60% left over 3d 0h\nUpdated 15:06"));
}

void TestReadoutPrinter::printsEachChangeOnce() {
    ControllerRig rig(0, {{"showFable", false}, {"showBudget", false}});
    AppDelegate& delegate = rig.make();
    QList<QByteArray> lines;
    ReadoutPrinter printer(delegate, rig.settings, rig.clock, ReadoutFormat::waybar,
                           [&](const QByteArray& line) {
                               lines << line;
                               return true;
                           });
    delegate.applicationDidFinishLaunching();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(json(lines.last()).value("class").toString(), QStringLiteral("paused"));

    rig.workspace.send(AppNotification::Name::didLaunch, ControllerRig::claude);
    QCOMPARE(json(lines.last()).value("class").toString(), QStringLiteral("updating"));
    QVERIFY(rig.fetcher.complete(UsageResult::ok(reading())));
    QCOMPARE(json(lines.last()).value("text").toString(), QStringLiteral("S 42% · W 40%"));
    QCOMPARE(json(lines.last()).value("class").toString(), QStringLiteral("ok"));

    const auto count = lines.size();
    delegate.render();
    printer.update();
    QCOMPARE(lines.size(), count);

    rig.clock.advance(60);
    printer.update();
    QCOMPARE(lines.size(), count + 1);
    QVERIFY(json(lines.last()).value("tooltip").toString().contains("resets in 3h 6m"));
}

void TestReadoutPrinter::stopsWhenReaderGoes() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.make();
    int writes = 0;
    ReadoutPrinter printer(delegate, rig.settings, rig.clock, ReadoutFormat::plain,
                           [&](const QByteArray&) {
                               ++writes;
                               return false;
                           });
    QSignalSpy gone(&printer, &ReadoutPrinter::readerGone);
    delegate.applicationDidFinishLaunching();
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    QCOMPARE(writes, 1);
    QCOMPARE(gone.size(), 1);
}

QTEST_GUILESS_MAIN(TestReadoutPrinter)
#include "tst_readoutprinter.moc"
