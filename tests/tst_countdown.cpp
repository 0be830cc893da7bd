// When the texts shown for a reading change by themselves: nextTextChange against the texts the
// readout functions make, just before and just after the instant it names.

#include "usage/Countdown.h"
#include "usage/Readout.h"

#include <QtTest>

using namespace meterling;

using OptUsage = std::optional<Usage>;
using OptSeconds = std::optional<double>;
Q_DECLARE_METATYPE(OptUsage)
Q_DECLARE_METATYPE(OptSeconds)
Q_DECLARE_METATYPE(Forecast)

namespace {

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double day = 86400;

// 2025-06-01T15:00:00Z.
const Date now{1748790000.0};

Date in(double seconds) {
    return Date{now.secondsSince1970 + seconds};
}

Limit resetting(qint64 percent, double seconds) {
    return Limit{percent, in(seconds)};
}

Limit plain(qint64 percent) {
    return Limit{percent, std::nullopt};
}

// Everything shown for the reading at `at` that may depend on the time: the menu's and the
// tooltip's lines, the bar text with every segment, and which limits have reset.
QString shownAt(const OptUsage& usage, const Forecast& forecast, Date at) {
    const QLocale locale(QLocale::English, QLocale::UnitedKingdom);
    RefreshStatus status;
    status.updated = now;
    QStringList texts = readoutLines(usage, status, at, forecast, locale);
    texts << barText(usage, BarSettings{true, true, true}, at);
    if (usage) {
        for (const auto* limit : {&usage->session, &usage->week, &usage->fable})
            if (*limit && (*limit)->resetsAt)
                texts << QString::number(*(*limit)->resetsAt - at > 0);
    }
    return texts.join(u'\n');
}

} // namespace

class TestCountdown : public QObject {
    Q_OBJECT
private slots:
    void nextChange_data();
    void nextChange();
    void aWholeSessionStepByStep();
};

void TestCountdown::nextChange_data() {
    QTest::addColumn<OptUsage>("usage");
    QTest::addColumn<Forecast>("forecast");
    QTest::addColumn<double>("from");         // seconds after now
    QTest::addColumn<OptSeconds>("expected"); // seconds after now, or none

    const Forecast none;
    QTest::newRow("no reading") << OptUsage() << none << 0.0 << OptSeconds();
    QTest::newRow("no reset times: nothing moves")
        << OptUsage(Usage{plain(42), plain(40), plain(3)}) << none << 0.0 << OptSeconds();
    QTest::newRow("session: the next whole minute before the reset")
        << OptUsage(Usage{resetting(42, 2 * hour + 5 * minute + 20), std::nullopt, std::nullopt})
        << none << 0.0 << OptSeconds(20);
    QTest::newRow("exactly on a minute: right away")
        << OptUsage(Usage{resetting(42, 2 * hour), std::nullopt, std::nullopt}) << none << 0.0
        << OptSeconds(0);
    QTest::newRow("looking from a minute later")
        << OptUsage(Usage{resetting(42, 2 * hour + 20), std::nullopt, std::nullopt}) << none << 57.0
        << OptSeconds(80);
    QTest::newRow("under a minute left: the reset itself")
        << OptUsage(Usage{resetting(42, 40), std::nullopt, std::nullopt}) << none << 0.0
        << OptSeconds(40);
    QTest::newRow("reset passed: nothing moves")
        << OptUsage(Usage{resetting(42, -10), std::nullopt, std::nullopt}) << none << 0.0
        << OptSeconds();
    // The week without a budget shown: 3d 2h 30m left reads "3d 2h" until 3d 2h are left.
    QTest::newRow("days left: the next whole hour")
        << OptUsage(
               Usage{std::nullopt, resetting(100, 3 * day + 2 * hour + 30 * minute), std::nullopt})
        << none << 0.0 << OptSeconds(30 * minute);
    QTest::newRow("a day and a bit: days to hours and minutes")
        << OptUsage(Usage{std::nullopt, resetting(100, day + 10), std::nullopt}) << none << 0.0
        << OptSeconds(10);
    // 60% left over 72h is 20% a day; it reads 21% once fewer than 68.57h are left.
    QTest::newRow("the daily budget grows")
        << OptUsage(Usage{std::nullopt, resetting(40, 72 * hour + 30), std::nullopt}) << none << 0.0
        << OptSeconds(30);
    QTest::newRow("the daily budget grows before the span moves")
        << OptUsage(Usage{std::nullopt, resetting(40, 68.6 * hour), std::nullopt}) << none << 0.0
        << OptSeconds(68.6 * hour - 86400.0 * 60 / 21);
    QTest::newRow("a budget of all that is left stays")
        << OptUsage(Usage{std::nullopt, resetting(90, 30 * minute + 5), std::nullopt}) << none
        << 0.0 << OptSeconds(5);
    QTest::newRow("other weekly limits count too")
        << OptUsage(Usage{std::nullopt,
                          std::nullopt,
                          std::nullopt,
                          {NamedLimit{QStringLiteral("Opus"), resetting(71, 5 * hour + 7)}}})
        << none << 0.0 << OptSeconds(7);
    QTest::newRow("the earliest of several")
        << OptUsage(Usage{resetting(42, hour + 50), resetting(40, 2 * day + 30 * minute),
                          resetting(3, 4 * hour + 12)})
        << none << 0.0 << OptSeconds(12);
    QTest::newRow("a forecast's full time passing")
        << OptUsage(Usage{plain(42), std::nullopt, std::nullopt})
        << Forecast{in(10 * minute), std::nullopt} << 0.0 << OptSeconds(10 * minute);
    QTest::newRow("a forecast already past")
        << OptUsage(Usage{plain(42), std::nullopt, std::nullopt})
        << Forecast{in(-10 * minute), std::nullopt} << 0.0 << OptSeconds();
}

void TestCountdown::nextChange() {
    QFETCH(OptUsage, usage);
    QFETCH(Forecast, forecast);
    QFETCH(double, from);
    QFETCH(OptSeconds, expected);
    const std::optional<Date> change = nextTextChange(usage, forecast, in(from));
    QCOMPARE(change.has_value(), expected.has_value());
    if (!expected)
        return;
    QVERIFY2(qAbs(*change - in(*expected)) < 1e-3,
             qPrintable(QStringLiteral("%1 s after now").arg(*change - now)));
    // What is shown stays as it was from `from` up to the change, and differs right after it.
    const QString before = shownAt(usage, forecast, in(from));
    if (*change - in(from) > 0.01)
        QCOMPARE(shownAt(usage, forecast, Date{change->secondsSince1970 - 0.01}), before);
    QVERIFY(shownAt(usage, forecast, Date{change->secondsSince1970 + 0.5}) != before);
}

// Stepping from change to change through a whole session with a week beside it: every step
// shows something new, and none is missed (the texts between two steps stay the same).
void TestCountdown::aWholeSessionStepByStep() {
    const OptUsage usage(Usage{resetting(42, 4 * hour + 59 * minute + 31),
                               resetting(40, 2 * day + 3 * hour + 17), std::nullopt});
    Date at = now;
    int steps = 0;
    while (const std::optional<Date> change = nextTextChange(usage, Forecast{}, at)) {
        const QString before = shownAt(usage, Forecast{}, at);
        for (double probe = at.secondsSince1970 + 7; probe < change->secondsSince1970; probe += 7)
            QCOMPARE(shownAt(usage, Forecast{}, Date{probe}), before);
        at = Date{change->secondsSince1970 + 0.5};
        QVERIFY(shownAt(usage, Forecast{}, at) != before);
        ++steps;
        if (at - *usage->session->resetsAt > 0)
            break;
    }
    // Each minute of the session and its reset (300), the week's hours (5) and two more steps
    // of the daily budget (a third comes with one of the week's hours).
    QCOMPARE(steps, 307);
}

QTEST_GUILESS_MAIN(TestCountdown)
#include "tst_countdown.moc"
