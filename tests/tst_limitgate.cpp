/*
 * Checks the path from a usage reading to the next step of a wait. selectLimits picks limits by
 * name, gateVerdict finds those at or above a percentage, nextWaitStep turns the verdict into a
 * wake time, and the text functions put both into words. The current time is passed in as an
 * argument, so cases are written as offsets from one fixed instant. Printed times also depend on
 * the time zone, which is therefore set before the first test runs.
 */
#include "usage/LimitGate.h"

#include <QtTest>

#include <ctime>

using namespace meterling;

namespace {

// 2025-06-01T15:00:00Z, a Sunday: the fake clock of every case.
constexpr Date now{1748790000};

// Negative seconds give an instant before the fake now, used for read times and for resets that
// have passed.
Date in(double seconds) {
    return Date{now.secondsSince1970 + seconds};
}

constexpr double hour = 3600, day = 86400;

// A limit of the default account read at `readAt` (a minute ago unless told).
GatedLimit gated(const QString& name, std::optional<std::int64_t> percent,
                 std::optional<Date> resetsAt = std::nullopt, Date readAt = in(-60)) {
    // Without a percent there is no Limit at all, so a reset time passed along with it is dropped.
    // The account stays empty, and texts_data() relies on that for names without a prefix.
    return {QString(), name,
            percent ? std::optional(Limit{*percent, resetsAt}) : std::optional<Limit>(), readAt};
}

// A data row takes the type of what is streamed into it, so a bare std::nullopt would not match a
// column of std::optional<Date>.
std::optional<Date> none() {
    return std::nullopt;
}

} // namespace

namespace meterling {
// How QCOMPARE shows an instant that differs.
char* toString(const Date& date) {
    // QtTest finds this overload through the namespace of Date, so it has to stay in meterling.
    // The returned buffer is allocated for the caller, and QtTest frees it.
    return QTest::toString(QString::number(date - now, 'f', 3) + QStringLiteral(" s from now"));
}
} // namespace meterling

using Limits = std::vector<GatedLimit>;
Q_DECLARE_METATYPE(Limits)
Q_DECLARE_METATYPE(std::optional<Date>)

class TestLimitGate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void selects_data();
    void selects();
    void decides_data();
    void decides();
    void texts_data();
    void texts();
};

// QtTest runs this before the other tests. The texts print local times such as 15:40, which match
// only in UTC, and tzset() makes the C library take up the changed variable.
void TestLimitGate::initTestCase() {
    qputenv("TZ", "UTC");
    ::tzset();
}

void TestLimitGate::selects_data() {
    QTest::addColumn<bool>("withFable");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("unmatched");

    // What "any" stands for, in the reading's order. Fable is left out even when the reading has
    // it, and has to be named to be chosen.
    const QStringList anyOf{"session", "week", "Opus", "OAuth apps"};
    QTest::newRow("no names: any") << true << QStringList{} << anyOf << QStringList{};
    QTest::newRow("any, without Fable") << true << QStringList{"any"} << anyOf << QStringList{};
    QTest::newRow("session") << true << QStringList{"session"} << QStringList{"session"}
                             << QStringList{};
    QTest::newRow("any case, the reading's order")
        << true << QStringList{"OPUS", "Week"} << QStringList{"week", "Opus"} << QStringList{};
    QTest::newRow("a name with a space")
        << true << QStringList{"oauth apps"} << QStringList{"OAuth apps"} << QStringList{};
    // Names are compared without regard to case, so these two are one limit and must not give two
    // entries.
    QTest::newRow("twice, once") << true << QStringList{"session", "Session"}
                                 << QStringList{"session"} << QStringList{};
    QTest::newRow("any and fable")
        << true << QStringList{"any", "fable"}
        << QStringList{"session", "week", "fable", "Opus", "OAuth apps"} << QStringList{};
    // Fable is always a name, its figure missing when the reading has none.
    QTest::newRow("fable not in the reading")
        << false << QStringList{"fable"} << QStringList{"fable"} << QStringList{};
    // Unmatched names come back in the order and spelling given, and do not stop the ones that
    // match from being chosen.
    QTest::newRow("a name the reading lacks")
        << true << QStringList{"session", "opsu", "Sonnet"} << QStringList{"session"}
        << QStringList{"opsu", "Sonnet"};
}

void TestLimitGate::selects() {
    QFETCH(bool, withFable);
    QFETCH(QStringList, names);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, unmatched);
    Usage usage{Limit{95, in(hour)},
                Limit{40, in(3 * day)},
                withFable ? std::optional(Limit{99, std::nullopt}) : std::nullopt,
                {NamedLimit{"Opus", Limit{71, in(3 * day)}},
                 NamedLimit{"OAuth apps", Limit{5, std::nullopt}}}};
    // The account and the read time are not part of Usage. They are passed in and must be copied
    // to each chosen limit, because the verdict later compares the read time with the reset.
    const LimitSelection selection = selectLimits(usage, names, QStringLiteral("work"), in(-5));
    QStringList got;
    for (const GatedLimit& one : selection.limits) {
        got << one.name;
        QCOMPARE(one.account, QStringLiteral("work"));
        QCOMPARE(one.readAt, in(-5));
        // Looks up the figure by the returned name, which catches a limit paired with another's
        // figure. For a reading without Fable the expected value is an empty optional.
        const std::optional<Limit> expected = one.name == u"session" ? usage.session
                                              : one.name == u"week"  ? usage.week
                                              : one.name == u"fable" ? usage.fable
                                              : one.name == u"Opus"  ? usage.others[0].limit
                                                                     : usage.others[1].limit;
        QCOMPARE(one.limit, expected);
    }
    QCOMPARE(got, chosen);
    QCOMPARE(selection.unmatched, unmatched);
}

// The verdict on a reading and the next step of a wait, on a fake clock.
void TestLimitGate::decides_data() {
    // The first four columns are input; the rest are expected. blocking, clearsAt and outdatedBy
    // belong to the verdict, wakeAt and reset to the step. reset is set only when the wake is
    // meant for that reset, not for a routine new reading.
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<int>("below");
    QTest::addColumn<std::optional<Date>>("waited"); // the reset the wait woke for last
    QTest::addColumn<double>("refresh");
    QTest::addColumn<QStringList>("blocking");
    QTest::addColumn<std::optional<Date>>("clearsAt");
    QTest::addColumn<std::optional<Date>>("outdatedBy");
    QTest::addColumn<Date>("wakeAt");
    QTest::addColumn<std::optional<Date>>("reset");

    const double refresh = 150;
    QTest::newRow("below") << Limits{gated("session", 89, in(hour)), gated("week", 40, in(day))}
                           << 90 << none() << refresh << QStringList{} << none() << none()
                           << in(refresh) << none();
    // The bound is inclusive: 90 blocks at 90, while 89 in the row above does not. The wake comes
    // resetMarginSeconds after the reset.
    QTest::newRow("equal to the percent blocks")
        << Limits{gated("session", 90, in(600))} << 90 << none() << refresh
        << QStringList{"session"} << std::optional(in(600)) << none()
        << in(600 + resetMarginSeconds) << std::optional(in(600));
    QTest::newRow("above 100 blocks")
        << Limits{gated("session", 104, in(2))} << 100 << none() << refresh
        << QStringList{"session"} << std::optional(in(2)) << none() << in(2 + resetMarginSeconds)
        << std::optional(in(2));
    QTest::newRow("a missing figure does not block")
        << Limits{gated("session", std::nullopt), gated("fable", std::nullopt)} << 1 << none()
        << refresh << QStringList{} << none() << none() << in(refresh) << none();
    // The gate opens only when both have cleared, so 1800 wins over 1200. The week's reset in
    // three days does not count, since 40 is below 90.
    QTest::newRow("two blocking: the later reset")
        << Limits{gated("session", 95, in(1200)), gated("week", 40, in(3 * day)),
                  gated("Opus", 91, in(1800))}
        << 90 << none() << refresh << QStringList{"session", "Opus"} << std::optional(in(1800))
        << none() << in(1800 + resetMarginSeconds) << std::optional(in(1800));
    // The sleep is capped, so the wait wakes before the reset. The step then names no reset, which
    // leaves the real one still to be woken for.
    QTest::newRow("more than an hour off: read again in an hour")
        << Limits{gated("session", 95, in(2 * hour))} << 90 << none() << refresh
        << QStringList{"session"} << std::optional(in(2 * hour)) << none()
        << in(longestSleepSeconds) << none();
    QTest::newRow("far off: read again within the hour")
        << Limits{gated("week", 95, in(3 * day))} << 90 << none() << refresh << QStringList{"week"}
        << std::optional(in(3 * day)) << none() << in(longestSleepSeconds) << none();
    // A refresh interval longer than the cap wins, so the wait sleeps the whole day and not
    // longestSleepSeconds.
    QTest::newRow("far off, a day's refresh interval")
        << Limits{gated("week", 95, in(3 * day))} << 90 << none() << day << QStringList{"week"}
        << std::optional(in(3 * day)) << none() << in(day) << none();
    // This reset is about 94 billion seconds away, more than a 32-bit integer holds.
    QTest::newRow("the year 5000 does not overflow")
        << Limits{gated("week", 95, Date{95'617'584'000})} << 90 << none() << refresh
        << QStringList{"week"} << std::optional(Date{95'617'584'000}) << none()
        << in(longestSleepSeconds) << none();
    QTest::newRow("no reset time: the refresh interval")
        << Limits{gated("session", 95)} << 90 << none() << refresh << QStringList{"session"}
        << none() << none() << in(refresh) << none();
    // The session's reset in an hour is known, but it would not open the gate alone, so clearsAt
    // stays empty and the wait falls back to the refresh interval.
    QTest::newRow("one blocking without a reset time keeps it shut")
        << Limits{gated("session", 95, in(hour)), gated("OAuth apps", 99)} << 90 << none()
        << refresh << QStringList{"session", "OAuth apps"} << none() << none() << in(refresh)
        << none();
    // The tool still reports a reset that has passed, read after it: not believed again.
    QTest::newRow("a past reset, read after it")
        << Limits{gated("session", 95, in(-30), in(-10))} << 90 << none() << refresh
        << QStringList{"session"} << none() << none() << in(refresh) << none();
    // Read before its reset: the figure is the ended window's; read again at once.
    QTest::newRow("a past reset, read before it")
        << Limits{gated("session", 95, in(-30), in(-100)), gated("week", 93, in(-20), in(-100))}
        << 90 << none() << refresh << QStringList{"session", "week"} << none()
        << std::optional(in(-20)) << now << std::optional(in(-20));
    // A reset at exactly now counts as passed: it is reported as outdatedBy, not clearsAt, and the
    // wake is immediate.
    QTest::newRow("reset now, read before: outdated")
        << Limits{gated("session", 95, now, in(-100))} << 90 << none() << refresh
        << QStringList{"session"} << none() << std::optional(now) << now << std::optional(now);
    // The reset time moved on by seconds since the wait woke for it: no second wake for it.
    QTest::newRow("the window already waited for")
        << Limits{gated("session", 95, in(3), in(-1))} << 90 << std::optional(in(-4)) << refresh
        << QStringList{"session"} << std::optional(in(3)) << none() << in(refresh) << none();
    // The new reset is five hours and ten seconds after the one waited for, so it is another
    // window. It lies beyond the cap, hence no reset in the step.
    QTest::newRow("the next window after the one waited for")
        << Limits{gated("session", 95, in(5 * hour))} << 90 << std::optional(in(-10)) << refresh
        << QStringList{"session"} << std::optional(in(5 * hour)) << none()
        << in(longestSleepSeconds) << none();
    // 1800 seconds ahead against five hours ago is 19800 seconds apart, well over the 3600 that
    // separates two windows, so this reset earns its own wake.
    QTest::newRow("a reset within the hour after the one waited for")
        << Limits{gated("session", 95, in(1800))} << 90 << std::optional(in(-5 * hour)) << refresh
        << QStringList{"session"} << std::optional(in(1800)) << none()
        << in(1800 + resetMarginSeconds) << std::optional(in(1800));
}

void TestLimitGate::decides() {
    QFETCH(Limits, limits);
    QFETCH(int, below);
    QFETCH(std::optional<Date>, waited);
    QFETCH(double, refresh);
    QFETCH(QStringList, blocking);
    QFETCH(std::optional<Date>, clearsAt);
    QFETCH(std::optional<Date>, outdatedBy);
    QFETCH(Date, wakeAt);
    QFETCH(std::optional<Date>, reset);
    const GateVerdict verdict = gateVerdict(limits, below, now);
    QStringList names;
    for (const GatedLimit& one : verdict.blocking)
        names << one.name;
    QCOMPARE(names, blocking);
    QCOMPARE(verdict.open(), blocking.isEmpty());
    QCOMPARE(verdict.clearsAt, clearsAt);
    QCOMPARE(verdict.outdatedBy, outdatedBy);
    // The step is asked for even when the gate is open, and is then a plain refresh. waited goes
    // only to this call; the verdict does not depend on earlier wakes.
    const WaitStep step = nextWaitStep(verdict, waited, now, refresh);
    QCOMPARE(step.wakeAt, wakeAt);
    QCOMPARE(step.reset, reset);
    // Never a busy loop: no step sooner than the refresh interval but one for a reset not
    // woken for yet, and none sooner than now.
    QVERIFY(step.wakeAt - now >= 0);
    // Resets less than 3600 seconds apart count as the same window. In the row with a reset 3
    // seconds ahead and a wait that woke for one 4 seconds ago, the gap is 7 seconds, so the step
    // has to be a refresh.
    if (!step.reset)
        QVERIFY(step.wakeAt - now >= std::min(refresh, longestSleepSeconds));
    else if (waited)
        QVERIFY(std::abs(*step.reset - *waited) >= 3600);
}

void TestLimitGate::texts_data() {
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("blocked");

    // It has no reset time, and its account is put before the limit's name, giving "work week".
    GatedLimit work = gated("week", 92);
    work.account = QStringLiteral("work");
    QTest::newRow("session") << Limits{gated("session", 95, Date{1748792400})}
                             << QStringLiteral("Waiting for session below 90% · resets 15:40")
                             << QStringLiteral("At or above 90%: session 95% (resets 15:40)");
    // Thursday 2025-06-05T12:00:00Z.
    QTest::newRow("another day")
        << Limits{gated("session", 95, Date{1748792400}), gated("week", 10, in(day)),
                  gated("Opus", 90, Date{1749124800})}
        << QStringLiteral("Waiting for session and Opus below 90% · resets Thu 12:00")
        << QStringLiteral(
               "At or above 90%: session 95% (resets 15:40), Opus 90% (resets Thu 12:00)");
    // The session's reset passed before the reading was taken, so it is left out of the text. The
    // next reading is due at 15:02:30, shown without its seconds.
    QTest::newRow("no reset, an account")
        << Limits{gated("session", 99, in(-30), in(-10)), work}
        << QStringLiteral("Waiting for session and work week below 90% · reading again at 15:02")
        << QStringLiteral("At or above 90%: session 99%, work week 92%");
    QTest::newRow("three") << Limits{gated("session", 95), gated("week", 95), gated("Opus", 95)}
                           << QStringLiteral(
                                  "Waiting for session, week and Opus below 90% · reading again "
                                  "at 15:02")
                           << QStringLiteral("At or above 90%: session 95%, week 95%, Opus 95%");
    // An open gate has no blocking text. The empty line column is not compared, because texts()
    // asks for a wait line only when the gate is shut.
    QTest::newRow("open") << Limits{gated("session", 5, in(hour))} << QString() << QString();
}

void TestLimitGate::texts() {
    QFETCH(Limits, limits);
    QFETCH(QString, line);
    QFETCH(QString, blocked);
    // The C locale fixes the English day names and the time format, whatever the machine's
    // settings.
    const QLocale c = QLocale::c();
    const GateVerdict verdict = gateVerdict(limits, 90, now);
    QCOMPARE(blockingText(verdict, 90, now, c), blocked);
    if (!verdict.open())
        QCOMPARE(waitLine(verdict, 90, nextWaitStep(verdict, std::nullopt, now, 150), now, c),
                 line);
    QCOMPARE(waitForReadingLine(in(150), now, c),
             QStringLiteral("Waiting for a reading from Claude Code · trying again at 15:02"));
    // Exactly a day later the clock time is the same 15:00, so the weekday has to be shown.
    QCOMPARE(waitForReadingLine(in(day), now, c),
             QStringLiteral("Waiting for a reading from Claude Code · trying again at Mon 15:00"));
}

QTEST_GUILESS_MAIN(TestLimitGate)
#include "tst_limitgate.moc"
