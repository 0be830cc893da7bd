/*
 * Runs the alert functions on plain values and compares the notification texts they give; the
 * clock is passed in as an argument, so no test waits. Where a test has a _data slot, that slot
 * fills a table and the test runs once per row. Two tests are stories in which the order of steps
 * matters: session() keeps one ledger and one clock through a row, and problems() hands the
 * standing problem from one outcome to the next. main() fixes the time zone before the tests run,
 * since some expected texts hold times of day.
 */
#include "fakes/Fakes.h"
#include "usage/Alerts.h"

#include <QtTest>
#include <ctime>

using namespace meterling;
using namespace meterling::fakes;

namespace {

// The ledger keys of the default account's session and week.
const AlertKey sessionAlerts{QString(), LimitKind::session, QString()};
const AlertKey weekAlerts{QString(), LimitKind::week, QString()};

// 2025-06-15 14:00:00 UTC; the test runs in UTC with a 24-hour time format.
constexpr double twoPM = 1'749'996'000;
constexpr double hour = 3600;
const QLocale c(QLocale::English, QLocale::UnitedKingdom);

// One step of a session's story: its percent, and the hours from 14:00 to its reset
// (NAN: no reset time); `later` moves the clock that many hours first.
struct Step {
    int percent;
    // Counted from 14:00, not from the step's own time: {96, 2, 0.5} runs at 14:30 with its reset
    // still at 16:00, so the text says 1h 30m.
    double resetInHours;
    // Adds up over a row, as the clock isn't put back between steps: 2.5 and then 5 bring it to
    // 21:30.
    double later = 0;
};

} // namespace

// Lets QList<Step> be a test column. It stands outside the anonymous namespace because the macro
// specializes a Qt template, which has to be done at global scope.
Q_DECLARE_METATYPE(Step)

class TestAlerts : public QObject {
    Q_OBJECT
private slots:
    void parsesNotifyAt_data();
    void parsesNotifyAt();
    void ledgerNames_data();
    void ledgerNames();
    void session_data();
    void session();
    void paceShowsOnlyBeforeTheReset();
    void problems_data();
    void problems();
    void namesWhatUsesTheLimits_data();
    void namesWhatUsesTheLimits();
};

void TestAlerts::parsesNotifyAt_data() {
    QTest::addColumn<QString>("text"); // "<null>": nothing stored
    QTest::addColumn<QList<int>>("thresholds");
    QTest::newRow("default") << "80,95" << QList<int>{80, 95};
    // The parser has no default of its own: the usual 80 and 95 have to reach it as text.
    QTest::newRow("absent") << "<null>" << QList<int>{};
    QTest::newRow("empty means none") << "" << QList<int>{};
    QTest::newRow("spaces, order, repeats") << " 95 , 50,80 ,50" << QList<int>{50, 80, 95};
    // An entry counts only if the whole of it is an integer: 9x is not read as 9, and 75.5 is not
    // rounded. Bad entries don't spoil the good one beside them.
    QTest::newRow("bad entries ignored") << "abc,80,,9x,75.5,%,-" << QList<int>{80};
    QTest::newRow("out of range dropped") << "0,-5,101,100,1" << QList<int>{1, 100};
    QTest::newRow("no commas, one number") << "90" << QList<int>{90};
}

void TestAlerts::parsesNotifyAt() {
    QFETCH(QString, text);
    QFETCH(QList<int>, thresholds);
    const std::vector<int> got =
        parseNotifyAt(text == u"<null>" ? std::nullopt : std::optional<QString>(text));
    QCOMPARE(QList<int>(got.begin(), got.end()), thresholds);
}

// The names stored before keys had parts; a ledger written then keeps counting.
void TestAlerts::ledgerNames_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("other");
    QTest::addColumn<QString>("name");
    QTest::newRow("session") << "" << int(LimitKind::session) << ""
                             << "session";
    QTest::newRow("week") << "" << int(LimitKind::week) << ""
                          << "week";
    // The third part gives the name another form, weekly: and that part, so such a limit can't
    // share a count with the week itself.
    QTest::newRow("another weekly limit") << "" << int(LimitKind::week) << "Opus"
                                          << "weekly:Opus";
    QTest::newRow("an account's session") << "work" << int(LimitKind::session) << ""
                                          << "work:session";
    QTest::newRow("an account's other weekly limit") << "work" << int(LimitKind::week) << "Opus"
                                                     << "work:weekly:Opus";
}

void TestAlerts::ledgerNames() {
    QFETCH(QString, account);
    QFETCH(int, limit);
    QFETCH(QString, other);
    QFETCH(QString, name);
    QCOMPARE(alertLedgerName(AlertKey{account, static_cast<LimitKind>(limit), other}), name);
}

void TestAlerts::session_data() {
    QTest::addColumn<QList<int>>("thresholds");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("alerts"); // one entry per step; "" for none

    const QList<int> usual{80, 95};
    QTest::newRow("crossing 80 then 95")
        << usual << QList<Step>{{79, 2}, {82, 2}, {96, 2, 0.5}}
        << QStringList{"", "Session at 82% | Resets in 2h 0m", "Session at 96% | Resets in 1h 30m"};
    // 97 passes both thresholds in one reading. 99 then gives nothing, so the alert for 95 must
    // use up 80 as well, or the lower one would be announced late.
    QTest::newRow("several at once give one, for the highest")
        << usual << QList<Step>{{97, 2}, {99, 2}}
        << QStringList{"Session at 97% | Resets in 2h 0m", ""};
    // Falling to 79 doesn't arm 80 again: a threshold is spent until the window ends.
    QTest::newRow("staying above, and falling back, gives nothing more")
        << usual << QList<Step>{{85, 2}, {88, 2, 0.1}, {81, 2, 0.1}, {79, 2}, {83, 2}}
        << QStringList{"Session at 85% | Resets in 2h 0m", "", "", "", ""};
    // 2.004 and 1.996 hours lie 14.4 seconds to either side of the first reset time. Telling
    // windows apart by the exact time would alert again on such readings.
    QTest::newRow("a reset time that moves by seconds is the same window")
        << usual << QList<Step>{{85, 2}, {86, 2.004}, {87, 1.996}}
        << QStringList{"Session at 85% | Resets in 2h 0m", "", ""};
    // At 16:30 the window that ended at 16:00 is over and the new one ends at 21:00, 4h 30m on.
    // Thresholds count afresh in it, so 82 alerts although 85 did before.
    QTest::newRow("a new window after a threshold: reset notice once")
        << usual << QList<Step>{{85, 2}, {3, 7, 2.5}, {4, 7}, {82, 7}}
        << QStringList{"Session at 85% | Resets in 2h 0m",
                       "Session limit reset | Now 3% · resets in 4h 30m", "",
                       "Session at 82% | Resets in 4h 30m"};
    // The last step is at 21:30, after the second window's end at 21:00. That window was read at
    // 3% only, and a reset notice follows only a window that had an alert.
    QTest::newRow("a window that reached no threshold gets no reset notice after it")
        << usual << QList<Step>{{85, 2}, {3, 7, 2.5}, {10, 12, 5}}
        << QStringList{"Session at 85% | Resets in 2h 0m",
                       "Session limit reset | Now 3% · resets in 4h 30m", ""};
    // With no reset time in the reading, the window in the ledger decides: at 15:00 its end at
    // 16:00 is still ahead, at 16:30 it has passed.
    QTest::newRow("reset passed and no reset time read")
        << usual << QList<Step>{{85, 2}, {0, NAN, 1}, {0, NAN, 1.5}}
        << QStringList{"Session at 85% | Resets in 2h 0m", "", "Session limit reset | Now 0%"};
    // The tool may go on reporting a window after its reset time: that window has ended, and
    // its figure is no news to alert on.
    QTest::newRow("reset passed, the old reset time still read")
        << usual << QList<Step>{{85, 2}, {96, 2, 2.5}, {3, 7}}
        << QStringList{"Session at 85% | Resets in 2h 0m", "Session limit reset | ", ""};
    QTest::newRow("new window already past a threshold: the threshold wins, no late reset")
        << usual << QList<Step>{{85, 2}, {90, 7, 2.5}, {91, 7}}
        << QStringList{"Session at 85% | Resets in 2h 0m", "Session at 90% | Resets in 4h 30m", ""};
    QTest::newRow("no reset time, no window to count in")
        << usual << QList<Step>{{90, NAN}} << QStringList{""};
    QTest::newRow("no thresholds") << QList<int>{} << QList<Step>{{99, 2}} << QStringList{""};
    QTest::newRow("over 100 shows the figure read")
        << QList<int>{100} << QList<Step>{{130, 2}}
        << QStringList{"Session at 130% | Resets in 2h 0m"};
}

void TestAlerts::session() {
    QFETCH(QList<int>, thresholds);
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, alerts);

    FakeAlertLedger ledger;
    Date now{twoPM};
    const std::vector<int> wanted(thresholds.begin(), thresholds.end());
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        now.secondsSince1970 += step.later * hour;
        const std::optional<Date> resetsAt =
            std::isnan(step.resetInHours)
                ? std::nullopt
                : std::optional<Date>(Date{twoPM + step.resetInHours * hour});
        // Built anew in each step, because the last alerted window is read here; a view kept from
        // an earlier step would miss what that step claimed.
        const AlertLedgerView view{ledger.lastAlertedWindow(sessionAlerts), [&](Date w, int t) {
                                       return ledger.claimAlert(sessionAlerts, w, t);
                                   }};
        const auto alert = limitAlert(LimitKind::session, Limit{step.percent, resetsAt}, wanted,
                                      view, now, std::nullopt, c);
        const QString got = alert ? alert->summary + " | " + alert->body : QString();
        // Names the step, since a row has several. Both texts go in through one arg() call: in a
        // chain, a percent sign followed by a digit in the first could be taken for a placeholder.
        QVERIFY2(
            got == alerts[i],
            qPrintable(QStringLiteral("step %1: got '%2', want '%3'").arg(i).arg(got, alerts[i])));
        QVERIFY(!alert || alert->limit == LimitKind::session);
    }
}

// The full time is added only if it lies between now and the reset, 50 hours on: 1h 40m and 27h
// 10m do, 51 hours falls after the reset, and a minute ago has passed.
void TestAlerts::paceShowsOnlyBeforeTheReset() {
    const Date now{twoPM};
    const Limit week{81, Date{twoPM + 50 * hour}};
    // The full time reads as in the week's line of the readout, with its weekday.
    for (const auto& [fullAt, body] :
         {std::pair{std::optional<Date>(Date{twoPM + 1 * hour + 40 * 60}),
                    QStringLiteral("Resets in 2d 2h · full Sun 15:40")},
          std::pair{std::optional<Date>(Date{twoPM + 27 * hour + 10 * 60}),
                    QStringLiteral("Resets in 2d 2h · full Mon 17:10")},
          std::pair{std::optional<Date>(Date{twoPM + 51 * hour}),
                    QStringLiteral("Resets in 2d 2h")},
          std::pair{std::optional<Date>(Date{twoPM - 60}), QStringLiteral("Resets in 2d 2h")},
          std::pair{std::optional<Date>(), QStringLiteral("Resets in 2d 2h")}}) {
        // A fresh ledger for each case; a shared one would have threshold 80 spent by the first,
        // and the others would get no alert.
        FakeAlertLedger ledger;
        const AlertLedgerView view{std::nullopt, [&](Date w, int t) {
                                       return ledger.claimAlert(weekAlerts, w, t);
                                   }};
        const auto alert = limitAlert(LimitKind::week, week, {80}, view, now, fullAt, c);
        QVERIFY(alert);
        QCOMPARE(alert->summary, QStringLiteral("Week at 81%"));
        QCOMPARE(alert->body, body);
        QCOMPARE(alert->threshold, 80);
    }
}

void TestAlerts::problems_data() {
    using C = UsageResult::Case;
    QTest::addColumn<QList<int>>("outcomes");
    QTest::addColumn<QStringList>("changes"); // per outcome: "begins <text>", "ends" or ""
    const int ok = int(C::ok), failed = int(C::failed), notFound = int(C::notFound),
              signedOut = int(C::signedOut);
    QTest::newRow("begins once, ends at a success")
        << QList<int>{notFound, notFound, ok, ok}
        << QStringList{"begins Claude Code not found", "", "ends", ""};
    // A failed fetch leaves the standing problem as it is. If it cleared it, the second signedOut
    // would be announced again.
    QTest::newRow("a failure in between does not begin it again")
        << QList<int>{signedOut, failed, signedOut}
        << QStringList{"begins Sign in to Claude Code first (run claude)", "", ""};
    QTest::newRow("one problem follows another")
        << QList<int>{notFound, signedOut}
        << QStringList{"begins Claude Code not found",
                       "begins Sign in to Claude Code first (run claude)"};
    QTest::newRow("failures alone are no problem") << QList<int>{failed, ok} << QStringList{"", ""};
}

void TestAlerts::problems() {
    QFETCH(QList<int>, outcomes);
    QFETCH(QStringList, changes);
    std::optional<UsageResult::Case> standing;
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        const ProblemChange change =
            problemChange(standing, static_cast<UsageResult::Case>(outcomes[i]));
        // Carried into the next call, which can tell a new problem from a continuing one only by
        // this value.
        standing = change.standing;
        const QString got = change.begins ? "begins " + *change.begins
                            : change.ends ? QStringLiteral("ends")
                                          : QString();
        QCOMPARE(got, changes[i]);
    }
}

void TestAlerts::namesWhatUsesTheLimits_data() {
    QTest::addColumn<int>("threshold");
    QTest::addColumn<double>("reportAge"); // negative: no report
    QTest::addColumn<QString>("top");      // the week's largest behavior; empty: none
    QTest::addColumn<QString>("summary");
    QTest::newRow("near a limit") << 80 << hour << "long_context"
                                  << "Session at 82% · mostly long context";
    QTest::newRow("a key not known") << 80 << hour << "image_heavy"
                                     << "Session at 82% · mostly image_heavy";
    QTest::newRow("no report") << 80 << -1.0 << "long_context"
                               << "Session at 82%";
    // Seven days exactly is already too old to name a behavior from.
    QTest::newRow("a report a week old") << 80 << 7 * 24 * hour << "long_context"
                                         << "Session at 82%";
    QTest::newRow("nothing in the week") << 80 << hour << ""
                                         << "Session at 82%";
    // Threshold 0 marks a reset notice, which can't be mistaken for a real threshold, as those
    // start at 1.
    QTest::newRow("the reset notice is left alone") << 0 << hour << "long_context"
                                                    << "Session at 82%";
}

void TestAlerts::namesWhatUsesTheLimits() {
    QFETCH(int, threshold);
    QFETCH(double, reportAge);
    QFETCH(QString, top);
    QFETCH(QString, summary);
    // Stays without behaviors when the row names none, so the report then exists but has nothing
    // to tell. Otherwise cache_miss follows at 22, and the expected texts show that just one
    // behavior is named.
    BehaviorsWindow week;
    if (!top.isEmpty())
        week.behaviors = {{top, 31, 402}, {"cache_miss", 22, 260}};
    std::optional<BehaviorsReport> report;
    if (reportAge >= 0)
        report = BehaviorsReport{Behaviors{std::nullopt, week}, Date{twoPM - reportAge}};
    const Alert alert{LimitKind::session, threshold, "Session at 82%", "Resets in 1h 12m"};
    const Alert shown = withTopBehavior(alert, report, Date{twoPM});
    QCOMPARE(shown.summary, summary);
    QCOMPARE(shown.body, alert.body);
}

int main(int argc, char** argv) {
    // Times of day show in the texts: fix the zone before Qt reads it.
    qputenv("TZ", "UTC");
    // Makes the C library take up the TZ value just set; localtime_r, for one, need not look at
    // the variable by itself.
    tzset();
    QCoreApplication app(argc, argv);
    TestAlerts test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_alerts.moc"
