// The burn-up charts' maths: the runs of one window each, the resets, the span, the time axis
// and the hover label.

#include "usage/Chart.h"
#include "usage/Window.h"

#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <ctime>

using namespace meterling;

namespace {

// 2026-12-15 16:20:00 UTC, a Tuesday afternoon.
constexpr double now = 1'797'351'600;
constexpr double hour = 3600, day = 86400, every = 150;

} // namespace

class TestChart : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void burnUpSplitsAtResets();
    void farResetsKeepTheChartsToTheirWindows();
};

void TestChart::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

void TestChart::burnUpSplitsAtResets() {
    const std::vector<Reading> readings{
        Reading{Date{now - 3 * hour}, Limit{50, Date{now - 2 * hour}}, std::nullopt, std::nullopt},
        Reading{Date{now - 2.5 * hour}, Limit{70, Date{now - 2 * hour}}, std::nullopt,
                std::nullopt},
        Reading{Date{now - hour}, Limit{10, Date{now + 3 * hour}}, std::nullopt, std::nullopt},
        Reading{Date{now}, Limit{30, Date{now + 3 * hour}}, std::nullopt, std::nullopt},
    };
    const BurnUp chart = burnUp(readings, LimitKind::session, Date{now}, day);
    QCOMPARE(chart.runs.size(), std::size_t(2));
    QCOMPARE(chart.runs[0].size(), std::size_t(2));
    QCOMPARE(chart.resets.size(), std::size_t(2)); // the past reset and the coming one
    QCOMPARE(chart.to, Date{now + 3 * hour});      // reaches on to the coming reset
    QVERIFY(chart.pace);
    QCOMPARE(chart.pace->fullAt, Date{now + 3.5 * hour});
    QVERIFY(!chart.pace->fullBeforeReset());
}

// A reset time far off (a "never" such as 9999-12-31) is clipped to one window past now; the
// axis keeps to a few marks in hours and minutes whatever the locale.
void TestChart::farResetsKeepTheChartsToTheirWindows() {
    const Date never{253'402'300'799};
    std::vector<Reading> readings;
    for (double t = now - 2 * hour; t <= now; t += every) {
        const auto percent = std::llround((t - (now - 2 * hour)) / hour * 10);
        readings.push_back(
            Reading{Date{t}, Limit{percent, never}, Limit{percent, never}, std::nullopt});
    }
    for (const auto& [kind, span] :
         {std::pair{LimitKind::session, day}, std::pair{LimitKind::week, 14 * day}}) {
        const BurnUp chart = burnUp(readings, kind, Date{now}, span);
        QCOMPARE(chart.from, Date{now - span});
        QCOMPARE(chart.to, Date{now + windowLength(kind)});
        QVERIFY(chart.pace);
        const std::vector<AxisTick> axis = timeAxis(chart, kind, QLocale::c());
        QVERIFY(!axis.empty());
        QVERIFY2(axis.size() <= 12, qPrintable(QString::number(axis.size())));
        for (const AxisTick& tick : axis) {
            QVERIFY(tick.at.secondsSince1970 >= chart.from.secondsSince1970 &&
                    tick.at.secondsSince1970 <= chart.to.secondsSince1970);
            if (kind == LimitKind::session)
                QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$"))
                             .match(tick.label)
                             .hasMatch(),
                         qPrintable(tick.label));
        }
    }
    // 16:20 UTC on a Tuesday, in the C locale: hours and minutes, no seconds.
    QCOMPARE(pointLabel(ChartPoint{Date{now}, 42}, LimitKind::session, QLocale::c()),
             QStringLiteral("16:20 · 42%"));
    QCOMPARE(pointLabel(ChartPoint{Date{now}, 42}, LimitKind::week, QLocale::c()),
             QStringLiteral("Tue 16:20 · 42%"));
}

QTEST_GUILESS_MAIN(TestChart)
#include "tst_chart.moc"
