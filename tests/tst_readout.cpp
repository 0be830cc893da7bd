/*
 * Checks the text a usage reading turns into: the bar's short line, the longer detail lines, time
 * spans, the daily budget and clock times. Nearly all tests are table driven: a _data slot
 * declares columns and rows, and the slot of the same name fetches one row, calls a formatter and
 * compares the result. The formatters take the moment, and where it matters the locale, as
 * arguments, so a fixed now makes the results repeatable. The local time zone is process-wide
 * state, set before the first row runs. Many rows sit on edges such as absent readings, passed
 * resets and int64 or double extremes.
 */
#include "usage/Readout.h"

#include <QtTest>
#include <limits>
#include <time.h>

using namespace meterling;

using OptUsage = std::optional<Usage>;
using OptLimit = std::optional<Limit>;
using OptSeconds = std::optional<double>;
using OptPercent = std::optional<qint64>;
// Qt Test stores each table cell as a QVariant, so a column type that Qt does not know must be
// declared as a metatype before addColumn and QFETCH can use it. The match is by type, not by
// alias name, so another alias for std::optional<double> is served by the OptSeconds line.
Q_DECLARE_METATYPE(OptUsage)
Q_DECLARE_METATYPE(OptLimit)
Q_DECLARE_METATYPE(OptSeconds)
Q_DECLARE_METATYPE(OptPercent)

namespace {

constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
// Seconds, kept as a double because offsets from now may be fractional; 72 * hour is 259200.0.
constexpr double hour = 3600.0;

// 2025-06-01T15:00:00Z, which is 17:00 in the test's local zone (UTC+2).
const Date now{1748790000.0};

// Tables hold offsets rather than absolute dates; a negative offset gives a moment that has
// already passed.
Date in(double seconds) {
    return Date{now.secondsSince1970 + seconds};
}

// A limit whose reset time is not known. The percent goes in as given, so rows can pass -3 or 120
// to see how values outside 0 to 100 are handled.
Limit plain(qint64 percent) {
    return Limit{percent, std::nullopt};
}

// A limit that resets the given number of seconds after now; a negative number makes a reading
// whose reset has already passed.
Limit resetting(qint64 percent, double seconds) {
    return Limit{percent, in(seconds)};
}

// Gives a 24-hour clock such as 17:05, a decimal point and commas between thousands, which the
// expected texts below depend on.
const QLocale british(QLocale::English, QLocale::UnitedKingdom);

// What the largest representable span reads: int64 max minutes, in days and hours.
const QString longestSpan = QStringLiteral("6405119470038038d 18h");

} // namespace

// Qt Test runs the private slots in the order declared and takes the rows of each from the slot
// with the _data suffix. It calls initTestCase before the others wherever it is declared, so the
// zone is in place for labelGuide too.
class TestReadout : public QObject {
    Q_OBJECT
private slots:
    void labelGuide_data();
    void labelGuide();
    void initTestCase();
    void barTexts_data();
    void barTexts();
    void spans_data();
    void spans();
    void dailyBudgets_data();
    void dailyBudgets();
    void limitLines_data();
    void limitLines();
    void budgetLines_data();
    void budgetLines();
    void statusLines_data();
    void statusLines();
    void problemDetails_data();
    void problemDetails();
    void hoursAndMinutesFormats_data();
    void hoursAndMinutesFormats();
    void hoursAndMinutesInEveryLocale();
    void timesOfDay_data();
    void timesOfDay();
    void readout_data();
    void readout();
    void extraUsageLines_data();
    void extraUsageLines();
    void forecastAsShownLater_data();
    void forecastAsShownLater();
};

// POSIX counts a TZ offset as the hours to add to local time to reach UTC, so the minus sign in
// XXX-2 means east: 15:00 UTC reads 17:00 here. XXX is just a zone name, which the syntax
// requires.
void TestReadout::initTestCase() {
    // A fixed zone two hours east of UTC, so a formatter that ignores the local zone shows.
    qputenv("TZ", "XXX-2");
    // Makes the C library read TZ again; without it, a zone it had already loaded could stay in
    // use.
    tzset();
}

// A missing reading and a reading with missing limits must both show a dash per segment, so the
// bar keeps its shape. The L segment is the daily budget, worked out from the week limit and its
// reset time.
void TestReadout::barTexts_data() {
    QTest::addColumn<OptUsage>("usage");
    QTest::addColumn<bool>("showFable");
    QTest::addColumn<bool>("showBudget");
    QTest::addColumn<QString>("expected");

    const Usage full{plain(42), plain(17), plain(3)};

    QTest::newRow("no reading") << OptUsage() << false << false << QStringLiteral("S - · W -");
    QTest::newRow("no reading, all segments")
        << OptUsage() << true << true << QStringLiteral("S - · W - · F - · L -");
    QTest::newRow("two segments") << OptUsage(full) << false << false
                                  << QStringLiteral("S 42% · W 17%");
    QTest::newRow("with fable") << OptUsage(full) << true << false
                                << QStringLiteral("S 42% · W 17% · F 3%");
    QTest::newRow("week and fable absent")
        << OptUsage(Usage{plain(42), std::nullopt, std::nullopt}) << true << true
        << QStringLiteral("S 42% · W - · F - · L -");
    // The week has 60% left and 72 hours to go, which is 3 days, so the budget is 60 / 3 = 20%.
    QTest::newRow("budget only") << OptUsage(
                                        Usage{plain(5), resetting(40, 72 * hour), std::nullopt})
                                 << false << true << QStringLiteral("S 5% · W 40% · L 20%");
    QTest::newRow("out-of-range percents unchanged")
        << OptUsage(Usage{plain(120), plain(-3), std::nullopt}) << false << false
        << QStringLiteral("S 120% · W -3%");
    // With 60% left but no reset time there is no number of days to divide by, so the budget is
    // unknown and shows a dash, not zero.
    QTest::newRow("week without reset: no budget")
        << OptUsage(Usage{plain(1), plain(40), std::nullopt}) << false << true
        << QStringLiteral("S 1% · W 40% · L -");
    // Nothing is left to spread, so the budget is 0% whenever the reset comes; this is why a
    // missing reset does not give a dash here.
    QTest::newRow("used-up week without reset")
        << OptUsage(Usage{plain(1), plain(100), std::nullopt}) << false << true
        << QStringLiteral("S 1% · W 100% · L 0%");
    // What is left would be 100 - 130 = -30, and the budget stops at 0 instead of going negative.
    QTest::newRow("over-used week")
        << OptUsage(Usage{plain(1), resetting(130, 24 * hour), std::nullopt}) << false << true
        << QStringLiteral("S 1% · W 130% · L 0%");
    // The percents must print in full at both ends of the type, and working out the budget from
    // int64 max must not wrap round into a positive amount.
    QTest::newRow("int64 extremes")
        << OptUsage(Usage{plain(int64Min), plain(int64Max), plain(int64Min)}) << true << true
        << QStringLiteral("S -9223372036854775808% · W 9223372036854775807% · "
                          "F -9223372036854775808% · L 0%");
}

void TestReadout::barTexts() {
    QFETCH(OptUsage, usage);
    QFETCH(bool, showFable);
    QFETCH(bool, showBudget);
    QFETCH(QString, expected);
    QCOMPARE(barText(usage, showFable, showBudget, now), expected);
}

// Spans are cut down to whole minutes, not rounded, and show the two largest units: hours and
// minutes below a day, days and hours from a day on.
void TestReadout::spans_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("expected");

    QTest::newRow("past") << -300.0 << QStringLiteral("0m");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0m");
    QTest::newRow("59") << 59.0 << QStringLiteral("0m");
    QTest::newRow("59.9 truncated") << 59.9 << QStringLiteral("0m");
    QTest::newRow("90") << 90.0 << QStringLiteral("1m");
    QTest::newRow("3599") << 3599.0 << QStringLiteral("59m");
    QTest::newRow("3599.9 truncated") << 3599.9 << QStringLiteral("59m");
    QTest::newRow("3600") << 3600.0 << QStringLiteral("1h 0m");
    // 11250 seconds are 3 h 7 min 30 s; the half minute is dropped. Later tables reuse this number
    // for a session's reset.
    QTest::newRow("11250") << 11250.0 << QStringLiteral("3h 7m");
    QTest::newRow("86399") << 86399.0 << QStringLiteral("23h 59m");
    QTest::newRow("86400") << 86400.0 << QStringLiteral("1d 0h");
    QTest::newRow("1d 23h 59m drops minutes") << 172799.0 << QStringLiteral("1d 23h");
    QTest::newRow("190800") << 190800.0 << QStringLiteral("2d 5h");
    QTest::newRow("604800") << 604800.0 << QStringLiteral("7d 0h");
    QTest::newRow("25 h") << 90000.0 << QStringLiteral("1d 1h");
    // 1e300 / 60 is far beyond int64, and converting such a double to an integer is undefined in
    // C++, so the minutes have to be limited before the conversion.
    QTest::newRow("1e300 saturates") << 1e300 << longestSpan;
    QTest::newRow("infinity saturates") << std::numeric_limits<double>::infinity() << longestSpan;
    QTest::newRow("-1e300") << -1e300 << QStringLiteral("0m");
    // NaN compares false with everything, so a plain check for a value below zero would let it
    // through to the integer conversion; the expected result is the same 0m as for a past time.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("0m");
}

void TestReadout::spans() {
    QFETCH(double, seconds);
    QFETCH(QString, expected);
    QCOMPARE(span(seconds), expected);
}

// The budget is the share of the week still left, divided by the days until the reset, rounded up
// to a whole percent and capped at what is left.
void TestReadout::dailyBudgets_data() {
    QTest::addColumn<qint64>("week");
    QTest::addColumn<OptSeconds>("resetsIn");
    QTest::addColumn<OptPercent>("expected");

    // Qt Test checks the type of each cell against its column, so an empty cell needs the column's
    // own optional type; a bare std::nullopt would not match. The qint64(40) casts below are there
    // for the same reason.
    const OptSeconds noReset;
    const OptPercent none;

    QTest::newRow("40, 72 h") << qint64(40) << OptSeconds(72 * hour) << OptPercent(20);
    // 60% over 100 hours is 60 * 24 / 100 = 14.4 a day, which rounds up to 15.
    QTest::newRow("40, 100 h rounds up") << qint64(40) << OptSeconds(100 * hour) << OptPercent(15);
    // Half a day to go would give 60 / 0.5 = 120 a day, more than the 60 that is left, so the cap
    // applies. The next two rows expect the same cap at zero and negative time, where a division
    // would make no sense.
    QTest::newRow("40, 12 h capped") << qint64(40) << OptSeconds(12 * hour) << OptPercent(60);
    QTest::newRow("40, now") << qint64(40) << OptSeconds(0.0) << OptPercent(60);
    QTest::newRow("40, 1 h ago") << qint64(40) << OptSeconds(-hour) << OptPercent(60);
    QTest::newRow("40, no reset") << qint64(40) << noReset << none;
    QTest::newRow("100, no reset") << qint64(100) << noReset << OptPercent(0);
    QTest::newRow("130, 24 h") << qint64(130) << OptSeconds(24 * hour) << OptPercent(0);
    QTest::newRow("0, 168 h") << qint64(0) << OptSeconds(168 * hour) << OptPercent(15);
    // 70 / 7 is exactly 10 and must stay 10; rounding up must not add one to a whole result.
    QTest::newRow("30, 168 h exact") << qint64(30) << OptSeconds(168 * hour) << OptPercent(10);
    QTest::newRow("99, 1 min") << qint64(99) << OptSeconds(60.0) << OptPercent(1);
    // A negative week percent leaves more than a full week: 100 + 20 = 120 over one day, so a
    // budget may exceed 100.
    QTest::newRow("-20, 24 h") << qint64(-20) << OptSeconds(24 * hour) << OptPercent(120);
    // Quotients 20.0000000005 and 20.000000002: the first lies within 1e-9 of 20.
    QTest::newRow("just above a whole number")
        << qint64(40) << OptSeconds(hour * 1440 / 20.0000000005) << OptPercent(20);
    // The seconds are built backwards from the wanted quotient: 60% left times 24 hours is 1440,
    // so a reset 1440 / q hours ahead gives q percent a day. Here q is 2e-9 above 20, outside the
    // tolerance, so it rounds up to 21.
    QTest::newRow("past the tolerance")
        << qint64(40) << OptSeconds(hour * 1440 / 20.000000002) << OptPercent(21);

    QTest::newRow("int64 max week") << int64Max << noReset << OptPercent(0);
    QTest::newRow("int64 min week, no reset") << int64Min << noReset << none;
    // 100 minus int64 min does not fit in an int64, so the amount left has to stop at int64 max;
    // signed overflow would be undefined.
    QTest::newRow("int64 min week, past reset")
        << int64Min << OptSeconds(-hour) << OptPercent(int64Max);
    QTest::newRow("int64 min week, 24 h")
        << int64Min << OptSeconds(24 * hour) << OptPercent(int64Max);
    QTest::newRow("int64 min week, 1 s") << int64Min << OptSeconds(1.0) << OptPercent(int64Max);
    // The quotient is practically zero and lies within the tolerance of 0, so it gives 0 and is
    // not rounded up to 1.
    QTest::newRow("reset ages ahead") << qint64(40) << OptSeconds(1e300) << OptPercent(0);
    QTest::newRow("reset ages ago") << qint64(40) << OptSeconds(-1e300) << OptPercent(60);
}

void TestReadout::dailyBudgets() {
    QFETCH(qint64, week);
    QFETCH(OptSeconds, resetsIn);
    QFETCH(OptPercent, expected);
    // The table gives the reset as an offset, and an empty offset must become an empty date, not a
    // reset at now, since the two give different budgets.
    const std::optional<Date> resetsAt =
        resetsIn ? std::optional<Date>(in(*resetsIn)) : std::nullopt;
    const OptPercent actual = dailyBudget(week, resetsAt, now);
    // Presence is compared first, because QCOMPARE leaves the function on a mismatch; the
    // dereference of actual below is then reached only when both hold a value.
    QCOMPARE(actual.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*actual, *expected);
    // budget() hands a reading's week to the same arithmetic.
    const OptPercent viaUsage =
        budget(Usage{std::nullopt, Limit{week, resetsAt}, std::nullopt}, now);
    // Comparing the optionals directly also covers the rows without a budget, since two empty
    // optionals are equal.
    QVERIFY(viaUsage == actual);
}

// An absent limit still gives a line, with a dash for the figure, while a limit without a reset
// leaves out the reset part altogether.
void TestReadout::limitLines_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<OptLimit>("limit");
    QTest::addColumn<QString>("expected");

    QTest::newRow("with reset") << QStringLiteral("Session") << OptLimit(resetting(42, 11250))
                                << QStringLiteral("Session 42% · resets in 3h 7m");
    QTest::newRow("without reset")
        << QStringLiteral("Week") << OptLimit(plain(80)) << QStringLiteral("Week 80%");
    QTest::newRow("absent") << QStringLiteral("Fable") << OptLimit() << QStringLiteral("Fable -");
    // A passed reset stays on the line as 0m until a new reading replaces it; it is neither hidden
    // nor shown as a negative span.
    QTest::newRow("reset passed") << QStringLiteral("Week") << OptLimit(resetting(-3, -hour))
                                  << QStringLiteral("Week -3% · resets in 0m");
    // The distance from now to a date of 1e300 seconds saturates in the same way as the span
    // itself, so the line ends with the longest span.
    QTest::newRow("extremes") << QStringLiteral("Session") << OptLimit(Limit{int64Min, Date{1e300}})
                              << QStringLiteral("Session -9223372036854775808% · resets in ") +
                                     longestSpan;
}

void TestReadout::limitLines() {
    QFETCH(QString, name);
    QFETCH(OptLimit, limit);
    QFETCH(QString, expected);
    QCOMPARE(limitLine(name, limit, now), expected);
}

// The line joins three figures that must agree: the budget per day, the percent left and the span
// to the reset. The second part appears only when a reset is known.
void TestReadout::budgetLines_data() {
    QTest::addColumn<OptUsage>("usage");
    QTest::addColumn<QString>("expected");

    // Varies just the week; the session's 1% is filler that must not affect the line.
    const auto week = [](Limit limit) {
        return OptUsage(Usage{plain(1), limit, std::nullopt});
    };

    QTest::newRow("no reading") << OptUsage() << QStringLiteral("Daily budget -");
    QTest::newRow("no week") << OptUsage(Usage{plain(1), std::nullopt, plain(2)})
                             << QStringLiteral("Daily budget -");
    QTest::newRow("long form") << week(resetting(40, 72 * hour))
                               << QStringLiteral("Daily budget 20% · 60% left over 3d 0h");
    // Both figures stop at 0, where 100 - 130 would give -30% left.
    QTest::newRow("over-used week floors left at 0")
        << week(resetting(130, 24 * hour))
        << QStringLiteral("Daily budget 0% · 0% left over 1d 0h");
    // With no time left, the budget is everything that remains: 100 - 40 = 60%.
    QTest::newRow("reset passed") << week(resetting(40, -hour))
                                  << QStringLiteral("Daily budget 60% · 60% left over 0m");
    QTest::newRow("no reset, no budget") << week(plain(40)) << QStringLiteral("Daily budget -");
    QTest::newRow("no reset, used up") << week(plain(100)) << QStringLiteral("Daily budget 0%");
    // The budget and the amount left overflow separately, so both have to stop at int64 max; over
    // one day they are the same number.
    QTest::newRow("int64 min week saturates")
        << week(resetting(int64Min, 24 * hour))
        << QStringLiteral("Daily budget 9223372036854775807% · 9223372036854775807% left over "
                          "1d 0h");
}

void TestReadout::budgetLines() {
    QFETCH(OptUsage, usage);
    QFETCH(QString, expected);
    QCOMPARE(budgetLine(usage, now), expected);
}

// The rows fix which state wins when several are set: paused first, then a problem, then a
// failure, then the last update, and the ellipsis text when nothing has happened yet.
void TestReadout::statusLines_data() {
    QTest::addColumn<bool>("paused");
    QTest::addColumn<OptSeconds>("updated");
    QTest::addColumn<OptSeconds>("failedAt");
    QTest::addColumn<QString>("problem"); // a null text stands for no problem
    QTest::addColumn<QString>("expected");

    const OptSeconds never;
    // Offsets from 17:00 local time: 300 seconds give 17:05, and two hours and a minute give
    // 19:01, which makes the failure later than the update.
    const OptSeconds at1705(300.0);         // 17:05 local
    const OptSeconds at1901(2 * hour + 60); // 19:01 local
    // Default constructed, so isNull() is true for it; a QString made from an empty literal would
    // not be null and would count as a problem.
    const QString noProblem;
    const QString notFound = QStringLiteral("Claude Code not found");

    QTest::newRow("nothing yet") << false << never << never << noProblem
                                 << QStringLiteral("Updating…");
    QTest::newRow("updated") << false << at1705 << never << noProblem
                             << QStringLiteral("Updated 17:05");
    QTest::newRow("failure hides the earlier success")
        << false << at1705 << at1901 << noProblem << QStringLiteral("Update failed 19:01");
    QTest::newRow("problem wins") << false << at1705 << at1901 << notFound << notFound;
    QTest::newRow("paused, never updated")
        << true << never << never << noProblem << QStringLiteral("Paused · Claude isn't open");
    // A pause hides the problem and the failure, but the time of the last update is kept, since it
    // tells how old the figures on show are.
    QTest::newRow("paused wins over problem and failure")
        << true << at1705 << at1901 << notFound
        << QStringLiteral("Paused · Claude isn't open · updated 17:05");
}

void TestReadout::statusLines() {
    QFETCH(bool, paused);
    QFETCH(OptSeconds, updated);
    QFETCH(OptSeconds, failedAt);
    QFETCH(QString, problem);
    QFETCH(QString, expected);
    RefreshStatus status;
    status.paused = paused;
    if (updated)
        status.updated = in(*updated);
    if (failedAt)
        status.failedAt = in(*failedAt);
    // Unset cells leave the matching status field as RefreshStatus makes it. The test is isNull,
    // not isEmpty, to match the marker used in the table.
    if (!problem.isNull())
        status.problem = problem;
    QCOMPARE(statusLine(status, british), expected);
}

void TestReadout::problemDetails_data() {
    // The case is carried as an int, so the enum needs no metatype declaration of its own.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("places");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("message");
    const int notFound = int(UsageResult::Case::notFound);
    const QString hint =
        QStringLiteral("Set claudePath in Meterling.conf to the full path of claude.");
    // Lines break after a comma, between places and not inside one. The first line has 56
    // characters and would reach 79 with the third place, so that place starts the next line. The
    // hint has a line to itself, while the one-line message joins everything with spaces.
    QTest::newRow("where it was looked for, a few places to a line")
        << notFound
        << QStringList{"~/.local/bin/claude",
                       "/opt/homebrew/bin/claude",
                       "/usr/local/bin/claude",
                       "~/.nvm/versions/node/*/bin/claude",
                       "~/.local/share/fnm/node-versions/*/installation/bin/claude",
                       "PATH (/usr/bin:/bin)"}
        << QString()
        << QStringList{"Looked in ~/.local/bin/claude, /opt/homebrew/bin/claude,",
                       "/usr/local/bin/claude, ~/.nvm/versions/node/*/bin/claude,",
                       "~/.local/share/fnm/node-versions/*/installation/bin/claude,",
                       "PATH (/usr/bin:/bin).", hint}
        << "Claude Code not found. Looked in ~/.local/bin/claude, /opt/homebrew/bin/claude, "
           "/usr/local/bin/claude, ~/.nvm/versions/node/*/bin/claude, "
           "~/.local/share/fnm/node-versions/*/installation/bin/claude, PATH (/usr/bin:/bin). " +
               hint;
    QTest::newRow("a place longer than a line stays whole")
        << notFound << QStringList{QString(70, u'x'), "PATH ()"} << QString()
        << QStringList{"Looked in " + QString(70, u'x') + ',', "PATH ().", hint}
        << "Claude Code not found. Looked in " + QString(70, u'x') + ", PATH (). " + hint;
    // When the setting itself is at fault, its explanation takes the place of the searched places,
    // and the hint about setting the path is left out. The formatter adds the closing full stop.
    QTest::newRow("the setting that cannot be used")
        << notFound << QStringList() << R"(claudePath "claude" is not a full path)"
        << QStringList{R"(claudePath "claude" is not a full path.)"}
        << R"(Claude Code not found. claudePath "claude" is not a full path.)";
    // Without details the message is the bare headline, with no full stop; the stop appears only
    // when sentences follow it.
    QTest::newRow("not found, nothing said of where")
        << notFound << QStringList() << QString() << QStringList() << "Claude Code not found";
    QTest::newRow("signed out") << int(UsageResult::Case::signedOut) << QStringList() << QString()
                                << QStringList() << "Sign in to Claude Code first (run claude)";
}

// The lines that go with a problem, and the problem with them as one line.
void TestReadout::problemDetails() {
    QFETCH(int, kind);
    QFETCH(QStringList, places);
    QFETCH(QString, fault);
    QFETCH(QStringList, expected);
    QFETCH(QString, message);
    // Only these two cases are built here: a row with another kind would silently be tested as
    // signedOut, so a new kind needs its own branch.
    const UsageResult result = kind == int(UsageResult::Case::notFound)
                                   ? UsageResult::notFound(ToolSearch{places, fault})
                                   : UsageResult::signedOut();
    // The namespace is needed because this slot has the same name as the free function and hides
    // it inside the class.
    const QStringList details = meterling::problemDetails(result);
    QCOMPARE(details, expected);
    // The optional from problemText is dereferenced without a check, so a row's kind must be one
    // that has a problem text.
    QCOMPARE(problemMessage(*problemText(result.kind()), details), message);
}

// Takes the seconds out of a Qt time format, along with the separator before them and the label
// that belongs to them, and leaves the hour, minutes, day period and zone as they were.
void TestReadout::hoursAndMinutesFormats_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    QTest::newRow("C") << "HH:mm:ss"
                       << "HH:mm";
    QTest::newRow("12-hour") << "h:mm:ss AP"
                             << "h:mm AP";
    QTest::newRow("dots") << "HH.mm.ss"
                          << "HH.mm";
    QTest::newRow("no seconds") << "h:mm AP"
                                << "h:mm AP";
    QTest::newRow("day period first, zone") << "AP h.mm.ss t"
                                            << "AP h.mm t";
    // The fraction belongs to the seconds and has to go with them, including its own point.
    QTest::newRow("fraction") << "HH:mm:ss.zzz"
                              << "HH:mm";
    // The quoted text after the seconds stays here, but goes in the next row, where it is the
    // label of the seconds. Removing whatever follows ss would therefore break one of the two.
    QTest::newRow("hour label after") << "HH.mm:ss 'h' t"
                                      << "HH.mm 'h' t";
    QTest::newRow("quoted labels") << "H 'h' mm 'min' ss 's' t"
                                   << "H 'h' mm 'min' t";
    QTest::newRow("quoted labels at the end") << "HH 'h' mm 'min' ss 's'"
                                              << "HH 'h' mm 'min'";
    // CJK formats put unit characters straight after the fields without quotes, so the character
    // after ss has to go while those after H and mm stay.
    QTest::newRow("unquoted labels") << "H時mm分ss秒"
                                     << "H時mm分";
    QTest::newRow("spaced unquoted labels") << "AP h시 m분 s초 t"
                                            << "AP h시 m분 t";
    // Inside quotes an s is plain text and a doubled quote stands for one quote character, so the
    // format starts with the literal ss'. A search for the first ss without regard to quoting
    // would cut the wrong place.
    QTest::newRow("quoted letters are text") << "'ss''' HH:mm:ss 'Uhr'"
                                             << "'ss''' HH:mm 'Uhr'";
}

void TestReadout::hoursAndMinutesFormats() {
    QFETCH(QString, format);
    QFETCH(QString, expected);
    QCOMPARE(hoursAndMinutesFormat(format), expected);
}

// Every locale's long format has seconds; in hours and minutes it shows the hour and the
// minutes and no seconds, without stray spacing at either end.
void TestReadout::hoursAndMinutesInEveryLocale() {
    // The seconds are 59 because neither the hour nor the minutes can produce those digits, so
    // finding them in the text proves that the seconds were left in.
    const QTime time(13, 5, 59);
    // With all three criteria left open, Qt returns every locale it has data for, so the set grows
    // with the Qt release in use.
    const QList<QLocale> locales =
        QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
    for (const QLocale& locale : locales) {
        const QString format = hoursAndMinutesFormat(locale.timeFormat(QLocale::LongFormat));
        const QString text = locale.toString(time, format);
        // The numbers looked for are written by the locale itself, so the check also works where
        // digits are not Latin. There are no data rows to name a failure, hence the message with
        // locale, format and text.
        QVERIFY2(!text.contains(locale.toString(59)) && text.contains(locale.toString(5)) &&
                     text == text.trimmed(),
                 qPrintable(locale.name() + QStringLiteral(" | ") + format + QStringLiteral(" | ") +
                            text));
    }
}

// The hour and minute follow the locale's own style in the local zone, and a moment too far away
// to be a date gives a dash.
void TestReadout::timesOfDay_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");

    const double afternoon = now.secondsSince1970 + 300;
    QTest::newRow("local afternoon") << afternoon << british << QStringLiteral("17:05");
    // The C locale's short time format has seconds; the time of day never shows them.
    QTest::newRow("C locale") << afternoon << QLocale::c() << QStringLiteral("17:05");
    QTest::newRow("American") << afternoon << QLocale(QLocale::English, QLocale::UnitedStates)
                              << QStringLiteral("5:05 PM");
    QTest::newRow("Danish") << afternoon << QLocale(QLocale::Danish, QLocale::Denmark)
                            << QStringLiteral("17.05");
    // 22:59:59.9 UTC is 00:59:59.9 local time on the next day. The time is cut to the minute;
    // rounding the fraction up would show 01:00.
    QTest::newRow("crosses local midnight")
        << now.secondsSince1970 + 7 * hour + 59 * 60 + 59.9 << british << QStringLiteral("00:59");
    // Half a second before 1970 is 01:59:59.5 in this zone. Cutting a negative number toward zero
    // would land on the epoch itself and show 02:00, so the fraction has to be rounded down.
    QTest::newRow("just before the epoch") << -0.5 << british << QStringLiteral("01:59");
    QTest::newRow("ages ahead") << 1e300 << british << QStringLiteral("-");
    QTest::newRow("ages ago") << -1e300 << british << QStringLiteral("-");
}

void TestReadout::timesOfDay() {
    QFETCH(double, seconds);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    QCOMPARE(timeOfDay(Date{seconds}, locale), expected);
}

// The order is fixed: session, week, fable, budget, then the status as the last line. All five are
// present even without a reading.
void TestReadout::readout_data() {
    QTest::addColumn<OptUsage>("usage");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no reading") << OptUsage()
                                << QStringList{"Session -", "Week -", "Fable -", "Daily budget -",
                                               "Updating…"};
    QTest::newRow("full reading")
        << OptUsage(Usage{resetting(42, 11250), resetting(40, 72 * hour), plain(3)})
        << QStringList{"Session 42% · resets in 3h 7m", "Week 40% · resets in 3d 0h", "Fable 3%",
                       "Daily budget 20% · 60% left over 3d 0h", "Updating…"};
}

// Uses the overload without a forecast, so no line carries a full time; the default RefreshStatus
// accounts for the closing ellipsis line.
void TestReadout::readout() {
    QFETCH(OptUsage, usage);
    QFETCH(QStringList, expected);
    QCOMPARE(readoutLines(usage, RefreshStatus{}, now, british), expected);
}

void TestReadout::extraUsageLines_data() {
    using OptAmount = std::optional<double>;
    // Amounts come in the currency's smallest unit, so the number of decimal digits decides both
    // the divisor and the digits shown: 1240 is 12.40 with two digits, 1,240 with none and 1.240
    // with three.
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<OptAmount>("used");   // in minor units, as the answer gives them
    QTest::addColumn<OptAmount>("limit");  // likewise
    QTest::addColumn<QString>("currency"); // empty for none
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected"); // empty for no line

    const QLocale german(QLocale::German, QLocale::Germany);
    const QString usd = QStringLiteral("USD");
    QTest::newRow("cents") << true << OptAmount(1240) << OptAmount(5000) << usd << british
                           << "Extra usage 12.40 of 50.00 USD this month";
    // The locale sets the separators, not the currency: 123456 cents become 1.234,56 although the
    // code is USD.
    QTest::newRow("German numbers") << true << OptAmount(123456) << OptAmount(500000) << usd
                                    << german << "Extra usage 1.234,56 of 5.000,00 USD this month";
    QTest::newRow("yen: no minor unit")
        << true << OptAmount(1240) << OptAmount(5000) << QStringLiteral("JPY") << british
        << "Extra usage 1,240 of 5,000 JPY this month";
    // No limit drops the "of" part entirely, unlike an unknown amount, which keeps its place as a
    // dash.
    QTest::newRow("won: no minor unit")
        << true << OptAmount(900) << OptAmount(std::nullopt) << QStringLiteral("KRW") << british
        << "Extra usage 900 KRW this month";
    QTest::newRow("dinar: three digits")
        << true << OptAmount(1240) << OptAmount(5000) << QStringLiteral("KWD") << british
        << "Extra usage 1.240 of 5.000 KWD this month";
    // 5 / 1000 is 0.005: a small amount must keep its leading zeros and all three digits.
    QTest::newRow("Bahraini dinar")
        << true << OptAmount(5) << OptAmount(5000) << QStringLiteral("BHD") << british
        << "Extra usage 0.005 of 5.000 BHD this month";
    QTest::newRow("an unknown code: two digits")
        << true << OptAmount(1240) << OptAmount(5000) << QStringLiteral("XYZ") << british
        << "Extra usage 12.40 of 50.00 XYZ this month";
    QTest::newRow("no currency: two digits")
        << true << OptAmount(1240) << OptAmount(5000) << QString() << british
        << "Extra usage 12.40 of 50.00 this month";
    QTest::newRow("amount not known") << true << OptAmount() << OptAmount(5000) << usd << british
                                      << "Extra usage - of 50.00 USD this month";
    QTest::newRow("off") << false << OptAmount(1240) << OptAmount(5000) << usd << british
                         << QString();
}

void TestReadout::extraUsageLines() {
    QFETCH(bool, enabled);
    QFETCH(std::optional<double>, used);
    QFETCH(std::optional<double>, limit);
    QFETCH(QString, currency);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // The aggregate takes the limit before the used amount, the reverse of the table's columns.
    // Both have the same type, so the compiler would not notice them swapped.
    const ExtraUsage extra{enabled, limit, used, std::nullopt,
                           currency.isEmpty() ? std::nullopt : std::optional(currency)};
    QCOMPARE(extraUsageLine(extra, locale).value_or(QString()), expected);
    // The detail lines show the same line.
    Usage usage{plain(1), plain(2), std::nullopt};
    usage.extraUsage = extra;
    // For the row that is off, expected is empty, so this also proves that the detail lines
    // contain no blank line where the extra usage would have been.
    QCOMPARE(readoutLines(usage, RefreshStatus{}, now, locale).contains(expected),
             !expected.isEmpty());
}

// The forecast was worked out when the last reading came; shown later (paused, or between
// refreshes) a full time that is no longer ahead is left out.
void TestReadout::forecastAsShownLater_data() {
    // Both columns are offsets from now, so zero means a limit that is full at this very moment.
    QTest::addColumn<double>("sessionFullIn"); // seconds from now
    QTest::addColumn<double>("weekFullIn");
    QTest::addColumn<QStringList>("limitLines");
    // The session names just the time, 17:01, while the week adds the day, because it can fill up
    // days ahead; now is a Sunday at 17:00 local time.
    QTest::newRow("both ahead") << 60.0 << 2 * hour
                                << QStringList{"Session 42% · resets in 3h 7m · full at 17:01",
                                               "Week 40% · resets in 3d 0h · full Sun 19:00"};
    // A full time equal to now no longer counts as ahead, so the comparison has to be strict. The
    // week keeps its own forecast: each limit is judged alone.
    QTest::newRow("session full now") << 0.0 << 2 * hour
                                      << QStringList{"Session 42% · resets in 3h 7m",
                                                     "Week 40% · resets in 3d 0h · full Sun 19:00"};
    QTest::newRow("both passed") << -1.0 << -2 * hour
                                 << QStringList{"Session 42% · resets in 3h 7m",
                                                "Week 40% · resets in 3d 0h"};
}

void TestReadout::forecastAsShownLater() {
    QFETCH(double, sessionFullIn);
    QFETCH(double, weekFullIn);
    QFETCH(QStringList, limitLines);
    const Usage usage{resetting(42, 11250), resetting(40, 72 * hour), plain(3)};
    const Forecast forecast{in(sessionFullIn), in(weekFullIn)};
    // Only the first two lines, session and week, can carry these full times, so the rest of the
    // list is cut off before comparing.
    QCOMPARE(readoutLines(usage, RefreshStatus{}, now, forecast, british).mid(0, 2), limitLines);
}

// The guide is the title with its figures replaced by 100%, which gives a text at least as wide as
// the usual figures would make it. A dash counts as a figure not yet known and is replaced too.
void TestReadout::labelGuide_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("guide");
    QTest::newRow("all four") << QStringLiteral("S 42% \u00B7 W 40% \u00B7 F 3% \u00B7 L 20%")
                              << QStringLiteral("S 100% \u00B7 W 100% \u00B7 F 100% \u00B7 L 100%");
    QTest::newRow("unknown figures")
        << QStringLiteral("S - \u00B7 W -") << QStringLiteral("S 100% \u00B7 W 100%");
    // A figure already longer than 100% is kept, or the guide would be narrower than the title it
    // stands for.
    QTest::newRow("a figure wider than 100%")
        << QStringLiteral("S 1234% \u00B7 W 5%") << QStringLiteral("S 1234% \u00B7 W 100%");
    QTest::newRow("no text") << QString() << QString();
    // The hyphen and digit in home-2 are part of a name and must survive: a dash counts as a
    // figure only when it stands alone, and digits only with their percent sign.
    QTest::newRow("accounts, other limit")
        << QStringLiteral("work S 42% W - \u00B7 home-2 S 8% W 12% Op 71%")
        << QStringLiteral("work S 100% W 100% \u00B7 home-2 S 100% W 100% Op 100%");
}

void TestReadout::labelGuide() {
    QFETCH(QString, title);
    QFETCH(QString, guide);
    QCOMPARE(meterling::labelGuide(title), guide);
}

// Runs with a QCoreApplication, so no display is needed. The class is declared in a .cpp file, so
// the moc output has to be included after it for the Q_OBJECT code to be linked in.
QTEST_GUILESS_MAIN(TestReadout)
#include "tst_readout.moc"
