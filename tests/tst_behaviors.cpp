/*
 * Tests the rules for showing usage behaviors: the words for a key, the lines put into a list of
 * status lines, how long a report stays visible, when the next scan is due, and the JSON form kept
 * in the store. Apart from the JSON test, each takes its cases from a table of rows. The times are
 * offsets from one fixed moment that is passed in as the current time, so the results do not
 * depend on the machine's clock. The tests share no changing state and can run in any order.
 */
#include "usage/Behaviors.h"
#include "usage/BehaviorsJson.h"

#include <QtTest>

using namespace meterling;

using OptDate = std::optional<Date>;
// Lets Qt Test store this type in a data column and fetch it again. The macro specializes a Qt
// template, so it has to stand at global scope and before the first addColumn<OptDate>.
Q_DECLARE_METATYPE(OptDate)

namespace {

constexpr double now = 1'797'351'600; // 2026-12-15 16:20:00 UTC
// In seconds, the unit of now, so ages can be subtracted from it directly.
constexpr double hour = 3600, day = 86400;

// Fills only what the line tests need; the counts and the other lists keep their defaults.
BehaviorsWindow weekOf(std::vector<BehaviorShare> behaviors,
                       std::vector<Recommendation> recommendations = {}) {
    BehaviorsWindow window;
    window.behaviors = std::move(behaviors);
    window.recommendations = std::move(recommendations);
    return window;
}

} // namespace

class TestBehaviors : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
    void lines_data();
    void lines();
    void shownForAWeek_data();
    void shownForAWeek();
    void scanDue_data();
    void scanDue();
    void storedFormReadsBack();
};

void TestBehaviors::words_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("words");
    QTest::newRow("cache misses") << "cache_miss"
                                  << "cache misses";
    QTest::newRow("long context") << "long_context"
                                  << "long context";
    QTest::newRow("subagents") << "subagent_heavy"
                               << "subagents";
    QTest::newRow("parallel") << "high_parallel"
                              << "parallel sessions";
    QTest::newRow("cron") << "cron"
                          << "long-running sessions";
    QTest::newRow("effort") << "max_effort"
                            << "max effort";
    QTest::newRow("workflows") << "workflow"
                               << "workflows";
    QTest::newRow("always on") << "always_on_context"
                               << "always-on context";
    QTest::newRow("tool results") << "large_tool_results"
                                  << "large tool results";
    // There is no error for an unknown key: its text is passed through, so a new kind of behavior
    // still shows up under its raw name.
    QTest::newRow("a key not known: its own text") << "image_heavy"
                                                   << "image_heavy";
    // Differs from a known key only in its capitals, so it counts as unknown and comes back
    // unchanged.
    QTest::newRow("case matters") << "Long_Context"
                                  << "Long_Context";
}

void TestBehaviors::words() {
    QFETCH(QString, key);
    QFETCH(QString, words);
    QCOMPARE(behaviorWords(key), words);
}

// The menu's and the readouts' lines: the week's top three behaviors, the first recommendation,
// before the status line; nothing when there is nothing to say.
void TestBehaviors::lines_data() {
    QTest::addColumn<Behaviors>("behaviors");
    QTest::addColumn<bool>("withRecommendation");
    QTest::addColumn<QStringList>("expected");

    const QStringList base{"Session 42%", "Week 40%", "Updated 16:20"};
    // Four behaviors in falling order of share and two recommendations, one more than is shown of
    // the first and one more of the second. The cron share of 2 is dropped, and 31.4 is shown as
    // 31%.
    const BehaviorsWindow week =
        weekOf({{"long_context", 31.4, 402},
                {"cache_miss", 22, 260},
                {"subagent_heavy", 9, 6},
                {"cron", 2, 1}},
               {{"long_context", 31, "Start fresh when you switch tasks", "run /clear"},
                {"cache_miss", 22, "Compact before you step away", {}}});
    QTest::newRow("three of four, and the first recommendation")
        << Behaviors{std::nullopt, week} << true
        << QStringList{"Session 42%", "Week 40%",
                       "Mostly: long context 31% · cache misses 22% · subagents 9%",
                       "Start fresh when you switch tasks", "Updated 16:20"};
    QTest::newRow("the readouts' line alone") << Behaviors{std::nullopt, week} << false
                                              << QStringList{"Session 42%", "Week 40%",
                                                             "Mostly: long context 31% · cache "
                                                             "misses 22% · subagents 9%",
                                                             "Updated 16:20"};
    // 12.5 becomes 13%, so a half is rounded up here and not cut off.
    QTest::newRow("one behavior, a key not known, a share rounded")
        << Behaviors{std::nullopt, weekOf({{"image_heavy", 12.5, std::nullopt}})} << true
        << QStringList{"Session 42%", "Week 40%", "Mostly: image_heavy 13%", "Updated 16:20"};
    // The two added lines are independent: with no behaviors the "Mostly" line is left out, but
    // the recommendation still appears.
    QTest::newRow("a recommendation without behaviors")
        << Behaviors{std::nullopt, weekOf({}, {{"agent", std::nullopt, "Give it a model", {}}})}
        << true << QStringList{"Session 42%", "Week 40%", "Give it a model", "Updated 16:20"};
    // The first value of Behaviors is the day and the second the week. Only the week feeds the
    // lines, so a full day without a week leaves the list as it was.
    QTest::newRow("the day's alone say nothing") << Behaviors{week, std::nullopt} << true << base;
    QTest::newRow("an empty week") << Behaviors{std::nullopt, BehaviorsWindow{}} << true << base;
}

void TestBehaviors::lines() {
    QFETCH(Behaviors, behaviors);
    QFETCH(bool, withRecommendation);
    QFETCH(QStringList, expected);
    const QStringList base{"Session 42%", "Week 40%", "Updated 16:20"};
    // One hour old, well within the week in which a report is shown, so age plays no part in these
    // rows.
    const BehaviorsReport report{behaviors, Date{now - hour}};
    QCOMPARE(withBehaviorsLines(base, report, Date{now},
                                withRecommendation ? BehaviorsLines::mostlyAndRecommendation
                                                   : BehaviorsLines::mostly),
             expected);
    // Without a report the lines come back unchanged.
    QCOMPARE(withBehaviorsLines(base, std::nullopt, Date{now}, BehaviorsLines::mostly), base);
}

void TestBehaviors::shownForAWeek_data() {
    QTest::addColumn<double>("age"); // seconds before now
    QTest::addColumn<bool>("shown");
    QTest::newRow("just taken") << 0.0 << true;
    QTest::newRow("six days") << 6 * day << true;
    // The limit itself is outside: a report of exactly seven days is no longer shown.
    QTest::newRow("a week") << 7 * day << false;
    QTest::newRow("a month") << 30 * day << false;
    // A negative age puts the report an hour after now. It is hidden, although its age is below a
    // week.
    QTest::newRow("from the future (a clock set back)") << -hour << false;
}

void TestBehaviors::shownForAWeek() {
    QFETCH(double, age);
    QFETCH(bool, shown);
    const BehaviorsReport report{Behaviors{std::nullopt, weekOf({{"cron", 50, 1}})},
                                 Date{now - age}};
    QCOMPARE(shownBehaviors(report, Date{now}).has_value(), shown);
    // The lines must follow the same age rule as shownBehaviors. One behavior adds one line, so
    // the single status line grows to two while the report is shown and stays alone otherwise.
    const QStringList lines =
        withBehaviorsLines({"Updated"}, report, Date{now}, BehaviorsLines::mostly);
    QCOMPARE(lines.size(), shown ? 2 : 1);
}

void TestBehaviors::scanDue_data() {
    QTest::addColumn<OptDate>("reportAt");
    QTest::addColumn<OptDate>("askedAt");
    QTest::addColumn<double>("minAge");
    QTest::addColumn<bool>("due");
    const OptDate none;
    // A negative number of seconds gives a time after now.
    const auto ago = [](double seconds) {
        return OptDate(Date{now - seconds});
    };
    QTest::newRow("never asked") << none << none << hour << true;
    // A minimum age of zero switches scanning off, even when nothing was ever asked for.
    QTest::newRow("off") << none << none << 0.0 << false;
    QTest::newRow("a report of ten minutes") << ago(600) << ago(650) << hour << false;
    QTest::newRow("a report of two hours") << ago(2 * hour) << ago(2 * hour) << hour << true;
    // The report alone is old enough for a new scan, but the recent request holds it back, so a
    // scan that brings no report is not repeated at once.
    QTest::newRow("asked ten minutes ago, none came") << ago(3 * day) << ago(600) << hour << false;
    // Exactly the minimum age is enough: 3600 seconds since the request with a limit of 3600 is
    // due.
    QTest::newRow("asked an hour ago, none came") << ago(3 * day) << ago(hour) << hour << true;
    // A time after now must not block scanning; otherwise a clock set back would stop it until
    // that time is reached again.
    QTest::newRow("asked from the future") << none << ago(-day) << hour << true;
    QTest::newRow("a report from the future") << ago(-day) << none << hour << true;
}

void TestBehaviors::scanDue() {
    QFETCH(OptDate, reportAt);
    QFETCH(OptDate, askedAt);
    QFETCH(double, minAge);
    QFETCH(bool, due);
    // The full name is needed because inside the class scanDue means this test method, which hides
    // the free function.
    QCOMPARE(meterling::scanDue(reportAt, askedAt, Date{now}, minAge), due);
}

// Meterling's own form, which the store keeps, reads back as it was written.
void TestBehaviors::storedFormReadsBack() {
    BehaviorsWindow full;
    full.requestCount = 1480;
    full.sessionCount = 37;
    // The second behavior has a key without known words, a fractional share and no count, so all
    // three must survive being stored.
    full.behaviors = {{"long_context", 31, 402}, {"image_heavy", 12.5, std::nullopt}};
    full.recommendations = {{"long_context", 31, "Start fresh", "run /clear"},
                            {QString(), std::nullopt, "Something else", QString()}};
    full.agents = {{"code-reviewer", 14}};
    full.skills = {{"pdf", 3}};
    full.plugins = {{"superpowers@market", 4}};
    full.mcpServers = {{"github", 2}};
    // Three shapes: both windows, the week alone, and an empty day with no week. The last one
    // checks that a window that is present but empty does not come back as a missing one.
    for (const Behaviors& behaviors :
         {Behaviors{full, full}, Behaviors{std::nullopt, full}, Behaviors{BehaviorsWindow{}, {}}}) {
        const QJsonObject json = behaviorsJson(behaviors);
        QCOMPARE(behaviorsFromJson(json, meterlingBehaviorsNames), std::optional(behaviors));
    }
    const QJsonObject json = behaviorsJson(Behaviors{std::nullopt, full});
    const QJsonObject first =
        json.value("week").toObject().value("behaviors").toArray().at(0).toObject();
    // The stored name is the readable wording, not the key long_context.
    QCOMPARE(first.value("name").toString(), QStringLiteral("long context"));
    // A missing day is written as an explicit null. If the key were left out, value() would return
    // an undefined value, for which isNull() is false.
    QVERIFY(json.value("day").isNull());
}

QTEST_GUILESS_MAIN(TestBehaviors)
#include "tst_behaviors.moc"
