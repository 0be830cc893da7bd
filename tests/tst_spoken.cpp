// The item's state in words and its attention rule: what a screen reader is told, and which
// shown limits are near full.

#include "usage/Spoken.h"

#include <QtTest>

using namespace meterling;

// Table columns and QFETCH carry values by meta type, so BarSettings has to be one. The macro
// specialises a Qt template and must stay at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(BarSettings)

namespace {

constexpr double hour = 3600;

// 2025-06-01T15:00:00Z.
const Date now{1748790000.0};

// The reset time is counted from the fixed now: a negative number of seconds gives a window that
// is already over, 0 one that ends at this very moment.
Limit resetting(qint64 percent, double seconds) {
    return Limit{percent, Date{now.secondsSince1970 + seconds}};
}

// The expected sentences and lists below rest on these figures. Opus at 71 lies above the week's
// 40 but below a threshold of 80, so rows testing 80 are not disturbed by it.
const Usage reading{resetting(42, 2 * hour),
                    resetting(40, 72 * hour),
                    resetting(3, 72 * hour),
                    {NamedLimit{QStringLiteral("Opus"), resetting(71, 72 * hour)}}};

// A successful refresh at this very moment, which adds no sentence of its own after the figures.
// The rows on pauses, problems and failures change this status or start from an empty one.
RefreshStatus updated() {
    RefreshStatus status;
    status.updated = now;
    status.outcome = UsageResult::Case::ok;
    status.outcomeAt = now;
    return status;
}

// Passing no usage stands for an account without a reading. The clock is the fixed now and the
// forecast stays empty, so a readout depends on the arguments alone.
BarReadout readoutOf(const std::optional<Usage>& usage, const RefreshStatus& status = updated(),
                     const BarSettings& settings = {}) {
    return barReadout(usage, status, settings, now, Forecast{});
}

// Each part is read with the same settings and gets its name afterwards, before all are combined.
// The order of the parts is the order in which they are named and spoken; without a shown account
// all of them stay in.
BarReadout accounts(std::vector<std::pair<QString, Usage>> parts, const BarSettings& settings,
                    const std::optional<QString>& shown = std::nullopt) {
    std::vector<BarReadout> readouts;
    for (const auto& [name, usage] : parts) {
        BarReadout part = readoutOf(usage, updated(), settings);
        part.account = name;
        readouts.push_back(part);
    }
    return combinedReadout(readouts, settings, now, shown);
}

// Fable's 3 and Opus's 71 percent stay as in the common reading. The session's reset can be moved,
// while the week's stays 72 hours ahead.
Usage with(qint64 session, qint64 week, double sessionReset = 2 * hour) {
    Usage usage = reading;
    usage.session = resetting(session, sessionReset);
    usage.week = resetting(week, 72 * hour);
    return usage;
}

// BarReadout cannot be a table column (it has no equality): the rows name one of these.
std::vector<BarReadout> cases;

// Returns an index rather than a reference, since a growing vector may move its elements. Both
// tables add to the same vector and nothing is removed, so an index stays good until its row runs.
int kept(BarReadout readout) {
    cases.push_back(std::move(readout));
    return int(cases.size()) - 1;
}

// With these settings the session and the week are left; with the next ones Fable, the daily
// budget and a higher other limit join them.
const BarSettings plain{false, false, false};
const BarSettings everything{true, true, true};

} // namespace

class TestSpoken : public QObject {
    Q_OBJECT
private slots:
    void nearFull_data();
    void nearFull();
    void spoken_data();
    void spoken();
};

// Each row hands the test a readout, the settings, the thresholds and the names expected back,
// where an empty list means that nothing is near full.
void TestSpoken::nearFull_data() {
    QTest::addColumn<int>("readout");
    QTest::addColumn<BarSettings>("settings");
    QTest::addColumn<QList<int>>("thresholds");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("below the first threshold")
        << kept(readoutOf(with(79, 40))) << everything << QList<int>{80, 95} << QStringList{};
    // The threshold itself counts: 80 against 80 is near full, while 79 in the row above is not.
    QTest::newRow("at the first threshold") << kept(readoutOf(with(80, 40))) << everything
                                            << QList<int>{80, 95} << QStringList{"session"};
    // The lower of 95 and 50 decides: the week's 60 reaches 50, the session's 42 does not.
    QTest::newRow("the lowest threshold counts, whatever the order")
        << kept(readoutOf(with(42, 60))) << plain << QList<int>{95, 50} << QStringList{"week"};
    QTest::newRow("no thresholds: never")
        << kept(readoutOf(with(100, 100))) << everything << QList<int>{} << QStringList{};
    // The window ended a second ago, so its 97 percent says nothing about the present one.
    QTest::newRow("reset since: no longer")
        << kept(readoutOf(with(97, 40, -1))) << everything << QList<int>{80} << QStringList{};
    // The boundary belongs to the new window: a reset time equal to now already counts as past.
    QTest::newRow("resetting right now: no longer")
        << kept(readoutOf(with(97, 40, 0))) << everything << QList<int>{80} << QStringList{};
    // Without a reset time the window cannot be found to be over, so the 90 percent holds.
    QTest::newRow("no reset time known: while the figure says so")
        << kept(readoutOf(Usage{Limit{90, std::nullopt}, std::nullopt, std::nullopt})) << everything
        << QList<int>{80} << QStringList{"session"};
    // Opus at 71% is above the week's 40%: the bar text shows it only with showOther.
    QTest::newRow("another limit, shown")
        << kept(readoutOf(with(42, 40))) << everything << QList<int>{70} << QStringList{"Opus"};
    // Opus's 71 is over the threshold of 70 here too, but a limit missing from the bar must not be
    // announced.
    QTest::newRow("another limit, not shown")
        << kept(readoutOf(with(42, 40))) << plain << QList<int>{70} << QStringList{};
    // Session and week at 10 and Opus at 71 stay under 80, which leaves Fable's 88 as the one
    // figure that can be named.
    Usage fable = with(10, 10);
    fable.fable = resetting(88, hour);
    QTest::newRow("Fable, shown") << kept(readoutOf(fable)) << everything << QList<int>{80}
                                  << QStringList{"Fable"};
    QTest::newRow("Fable, not shown")
        << kept(readoutOf(fable)) << plain << QList<int>{80} << QStringList{};
    // Even a threshold of 1 finds nothing, because an unknown figure is not treated as a number.
    QTest::newRow("no reading") << kept(readoutOf(std::nullopt)) << everything << QList<int>{1}
                                << QStringList{};
    // Work's session at 85 and home's week at 90 pass 80; their neighbours at 40 and 10 do not.
    // The account's name goes in front, as two sessions could not be told apart otherwise.
    QTest::newRow("several accounts shown: each by name")
        << kept(accounts({{"work", with(85, 40)}, {"home", with(10, 90)}}, plain)) << plain
        << QList<int>{80} << QStringList{"work session", "home week"};
    // Work's 85 percent is left out with its account, and the name in front of the week is
    // dropped.
    QTest::newRow("one of several shown: that one alone")
        << kept(accounts({{"work", with(85, 40)}, {"home", with(10, 90)}}, plain, QString("home")))
        << plain << QList<int>{80} << QStringList{"week"};
}

void TestSpoken::nearFull() {
    QFETCH(int, readout);
    QFETCH(BarSettings, settings);
    QFETCH(QList<int>, thresholds);
    QFETCH(QStringList, expected);
    // The whole list is compared, so a wrong order or an extra name fails as well.
    QCOMPARE(
        limitsNearFull(cases.at(readout), settings, {thresholds.begin(), thresholds.end()}, now),
        expected);
}

// The near-limit names are handed in rather than worked out here, so a row can announce a limit
// whatever its figure is.
void TestSpoken::spoken_data() {
    QTest::addColumn<int>("readout");
    QTest::addColumn<BarSettings>("settings");
    QTest::addColumn<QStringList>("nearLimit");
    QTest::addColumn<QString>("expected");

    QTest::newRow("session and week") << kept(readoutOf(reading, updated(), plain)) << plain
                                      << QStringList{} << "Session 42 percent, week 40 percent.";
    // 60% left over three days is 20% a day; Opus is above the week.
    QTest::newRow("every segment")
        << kept(readoutOf(reading, updated(), everything)) << everything << QStringList{}
        << "Session 42 percent, week 40 percent, Fable 3 percent, daily budget 20 percent, Opus "
           "71 percent.";
    QTest::newRow("near the limit")
        << kept(readoutOf(with(85, 96), updated(), plain)) << plain
        << QStringList{"session", "week"}
        << "Session 85 percent, week 96 percent. Near the limit: session, week.";
    // The daily budget is derived from the week, so it is unknown along with it. There is no other
    // limit in this reading, and none is mentioned as unknown.
    Usage sessionOnly{resetting(7, hour), std::nullopt, std::nullopt};
    QTest::newRow("figures not known")
        << kept(readoutOf(sessionOnly, updated(), everything)) << everything << QStringList{}
        << "Session 7 percent, week unknown, Fable unknown, daily budget unknown.";
    // The last outcome stays a success, so the figures are still spoken and the pause follows
    // them.
    RefreshStatus paused = updated();
    paused.paused = true;
    QTest::newRow("paused") << kept(readoutOf(reading, paused, plain)) << plain << QStringList{}
                            << "Session 42 percent, week 40 percent. Paused.";
    // No outcome has been recorded yet, but the problem's own words take the place of "Updating.",
    // with a full stop added.
    RefreshStatus problem;
    problem.problem = QStringLiteral("Claude Code not found");
    QTest::newRow("a standing problem")
        << kept(readoutOf(std::nullopt, problem, plain)) << plain << QStringList{}
        << "Session unknown, week unknown. Claude Code not found.";
    RefreshStatus failed;
    failed.failedAt = now;
    QTest::newRow("failed") << kept(readoutOf(std::nullopt, failed, plain)) << plain
                            << QStringList{}
                            << "Session unknown, week unknown. The last refresh failed.";
    QTest::newRow("before the first outcome")
        << kept(readoutOf(std::nullopt, RefreshStatus{}, plain)) << plain << QStringList{}
        << "Session unknown, week unknown. Updating.";
    // Only the first account's name gets a capital, as it begins the sentence; the second follows
    // a semicolon and stays as written.
    QTest::newRow("several accounts")
        << kept(accounts({{"work", with(42, 40)}, {"home", with(8, 12)}}, plain)) << plain
        << QStringList{"work session"}
        << "Work: session 42 percent, week 40 percent; home: session 8 percent, week 12 "
           "percent. Near the limit: work session.";
    // With one account picked the sentence reads as if there were no others, without its name.
    QTest::newRow("one of several shown")
        << kept(accounts({{"work", with(42, 40)}, {"home", with(8, 12)}}, plain, QString("home")))
        << plain << QStringList{} << "Session 8 percent, week 12 percent.";
}

void TestSpoken::spoken() {
    QFETCH(int, readout);
    QFETCH(BarSettings, settings);
    QFETCH(QStringList, nearLimit);
    QFETCH(QString, expected);
    QCOMPARE(spokenReadout(cases.at(readout), settings, nearLimit, now), expected);
}

QTEST_GUILESS_MAIN(TestSpoken)
#include "tst_spoken.moc"
