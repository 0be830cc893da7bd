// Claude Code's status-line input, the line printed for it, and how a partial reading is
// completed from the stored one.

#include "claude/StatusLineInput.h"
#include "usage/Outcome.h"
#include "usage/StatusLine.h"

#include <QtTest>

using namespace meterling;

namespace {

// 2026-12-15T14:00:00Z
constexpr double now = 1'797'343'200;

// The value is pasted in unchecked, so a row can also pass something that is not an object. The
// model is called Fable on purpose of the later check: that name must not turn into a Fable limit.
QByteArray input(const QByteArray& rateLimits) {
    return R"({"session_id":"abc","model":{"id":"claude","display_name":"Fable"},"rate_limits":)" +
           rateLimits + "}";
}

// Returns an optional to match the table's column type and the fields of Usage in comparisons.
std::optional<Limit> limit(std::int64_t percent, std::optional<double> resetsAt) {
    return Limit{percent, resetsAt ? std::optional(Date{*resetsAt}) : std::nullopt};
}

} // namespace

// Needed for the optional limits to serve as table columns.
Q_DECLARE_METATYPE(std::optional<Limit>)

class TestStatusLine : public QObject {
    Q_OBJECT
private slots:
    void readsTheFigures_data();
    void readsTheFigures();
    void colours_data();
    void colours();
    void completesFromTheStoredReading_data();
    void completesFromTheStoredReading();
};

// An expected reading of false means no usage at all, which differs from a usage with one window
// missing.
void TestStatusLine::readsTheFigures_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<std::optional<Limit>>("session");
    QTest::addColumn<std::optional<Limit>>("week");

    const QByteArray hour = QByteArray::number(qint64(now) + 3600);
    const QByteArray days = QByteArray::number(qint64(now) + 3 * 86400);
    // The fraction is cut off, not rounded: 42.7 becomes 42.
    QTest::newRow("both windows") << input(R"({"five_hour":{"used_percentage":42.7,"resets_at":)" +
                                           hour +
                                           R"(},"seven_day":{"used_percentage":40,"resets_at":)" +
                                           days + "}}")
                                  << true << limit(42, now + 3600) << limit(40, now + 3 * 86400);
    QTest::newRow("the week only")
        << input(R"({"seven_day":{"used_percentage":12,"resets_at":)" + days + "}}") << true
        << std::optional<Limit>() << limit(12, now + 3 * 86400);
    QTest::newRow("no reset time") << input(R"({"five_hour":{"used_percentage":5}})") << true
                                   << limit(5, std::nullopt) << std::optional<Limit>();
    // The text form names 15:00, an hour after now, and must give the same moment as the number of
    // seconds would.
    QTest::newRow("reset time as text")
        << input(R"({"five_hour":{"used_percentage":5,"resets_at":"2026-12-15T15:00:00Z"}})")
        << true << limit(5, now + 3600) << std::optional<Limit>();
    // The session's window ended 60 seconds ago, so its 99 percent is dropped. The week still
    // makes this a reading.
    QTest::newRow("a window already reset")
        << input(R"({"five_hour":{"used_percentage":99,"resets_at":)" +
                 QByteArray::number(qint64(now) - 60) +
                 R"(},"seven_day":{"used_percentage":40,"resets_at":)" + days + "}}")
        << true << std::optional<Limit>() << limit(40, now + 3 * 86400);
    // There is no clamping to 0 and 100, while the fraction is cut as elsewhere: 150.9 gives 150.
    QTest::newRow("over 100 and below 0 kept as they come")
        << input(R"({"five_hour":{"used_percentage":150.9},"seven_day":{"used_percentage":-3}})")
        << true << limit(150, std::nullopt) << limit(-3, std::nullopt);
    // 1e17 would still fit into 64 bits but is dropped as a figure; the week beside it is kept.
    QTest::newRow("beyond 10^15 percent")
        << input(R"({"five_hour":{"used_percentage":1e17},"seven_day":{"used_percentage":40}})")
        << true << std::optional<Limit>() << limit(40, std::nullopt);
    // 1e300 fits no 64-bit integer, and "40" is text where a number is expected. With both windows
    // gone there is no reading.
    QTest::newRow("beyond 64 bits")
        << input(R"({"five_hour":{"used_percentage":1e300},"seven_day":{"used_percentage":"40"}})")
        << false << std::optional<Limit>() << std::optional<Limit>();
    QTest::newRow("no rate limits (API key, first message)")
        << QByteArray(R"({"session_id":"abc","cost":{"total_cost_usd":0.1}})") << false
        << std::optional<Limit>() << std::optional<Limit>();
    QTest::newRow("rate limits not an object")
        << input("[1,2]") << false << std::optional<Limit>() << std::optional<Limit>();
    QTest::newRow("not JSON") << QByteArray("hello\n") << false << std::optional<Limit>()
                              << std::optional<Limit>();
    QTest::newRow("empty") << QByteArray() << false << std::optional<Limit>()
                           << std::optional<Limit>();
}

void TestStatusLine::readsTheFigures() {
    QFETCH(QByteArray, input);
    QFETCH(bool, reading);
    QFETCH(std::optional<Limit>, session);
    QFETCH(std::optional<Limit>, week);
    const std::optional<Usage> usage = statusLineUsage(input, Date{now});
    QCOMPARE(usage.has_value(), reading);
    // Without a reading there are no figures to compare; the check above has already settled that
    // this was expected.
    if (usage) {
        QCOMPARE(usage->session, session);
        QCOMPARE(usage->week, week);
        QVERIFY(!usage->fable);
    }
}

// The week stays at 40, so the session alone changes colour. The escape codes enclose the figure
// with its percent sign and end before the separator, leaving the rest of the line in the
// terminal's own colour.
void TestStatusLine::colours_data() {
    QTest::addColumn<int>("session");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("below 75") << 74 << true << QByteArray("S 74% · W 40%");
    QTest::newRow("from 75: orange")
        << 75 << true << QByteArray("S \x1b[38;5;208m75%\x1b[0m · W 40%");
    QTest::newRow("from 90: red") << 90 << true << QByteArray("S \x1b[31m90%\x1b[0m · W 40%");
    QTest::newRow("over 100: red") << 130 << true << QByteArray("S \x1b[31m130%\x1b[0m · W 40%");
    // 95 would be red, but with colour off no escape code may appear.
    QTest::newRow("NO_COLOR") << 95 << false << QByteArray("S 95% · W 40%");
}

void TestStatusLine::colours() {
    QFETCH(int, session);
    QFETCH(bool, colour);
    QFETCH(QByteArray, line);
    // No reset times are given, so neither window can count as over and the colour depends on the
    // percentage alone.
    const Usage usage{Limit{session, std::nullopt}, Limit{40, std::nullopt}, std::nullopt};
    QCOMPARE(statusLineText(usage, BarSettings{false, false, false}, Date{now}, colour), line);
}

// wholeAt is the time of the last reading that was complete, as opposed to the time of the newest
// figures.
void TestStatusLine::completesFromTheStoredReading_data() {
    QTest::addColumn<bool>("stored");       // a whole reading is stored
    QTest::addColumn<double>("fableReset"); // of the stored reading's Fable
    QTest::addColumn<std::optional<Limit>>("fable");
    QTest::addColumn<double>("wholeAt");
    QTest::newRow("Fable from the stored reading")
        << true << now + 86400 << limit(3, now + 86400) << now - 600;
    // Fable's figure is lost a second after its reset, yet the time of the whole reading stays at
    // 600 seconds ago.
    QTest::newRow("Fable's window has reset since")
        << true << now - 1 << std::optional<Limit>() << now - 600;
    // With no whole reading to point to, the time is present but 0, the start of the epoch.
    QTest::newRow("nothing stored") << false << 0.0 << std::optional<Limit>() << 0.0;
}

// Each figure from the newest reading that has it, while that reading's window lasts.
void TestStatusLine::completesFromTheStoredReading() {
    QFETCH(bool, stored);
    QFETCH(double, fableReset);
    QFETCH(std::optional<Limit>, fable);
    QFETCH(double, wholeAt);
    std::optional<Outcome> previous;
    // Session 20 and week 30 differ from the partial reading's 25, which shows where each
    // completed figure came from.
    if (stored)
        previous = Outcome{UsageResult::ok(Usage{limit(20, now + 100), limit(30, now + 86400),
                                                 limit(3, fableReset)}),
                           Date{now - 600}};
    const Usage partial{limit(25, now + 100), std::nullopt, std::nullopt};
    const std::optional<Outcome> completed = completedReading(partial, Date{now}, previous);
    QVERIFY(completed);
    // The completed outcome takes the time of the partial reading, not that of the stored one it
    // borrows from.
    QCOMPARE(completed->at, Date{now});
    QCOMPARE(completed->wholeAt, std::optional(Date{wholeAt}));
    const Usage& usage = *completed->result.usage();
    QCOMPARE(usage.session, limit(25, now + 100));
    // The partial reading has no week, so the stored 30 fills in, or nothing does.
    QCOMPARE(usage.week, stored ? limit(30, now + 86400) : std::nullopt);
    QCOMPARE(usage.fable, fable);

    // Completed again from a completed one: the whole reading's time stays.
    if (stored) {
        // The previous outcome is now the completed one, itself dated now. Its wholeAt has to be
        // passed on; taking its own time would make the borrowed figures look newer with every
        // partial reading.
        const std::optional<Outcome> again = completedReading(partial, Date{now + 150}, completed);
        QCOMPARE(again->wholeAt, std::optional(Date{now - 600}));
    }
    // A problem stored last has no figures to lend; a partial reading without a session or week
    // is no reading at all.
    QCOMPARE(
        completedReading(Usage{}, Date{now}, Outcome{UsageResult::signedOut(), Date{now - 10}}),
        std::nullopt);
}

QTEST_GUILESS_MAIN(TestStatusLine)
#include "tst_statusline.moc"
