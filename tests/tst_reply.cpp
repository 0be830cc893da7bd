/*
 * Checks how reply lines in JSON become usage figures, reset dates and reports of what uses the
 * limits. Test slots come in pairs: a data function fills a table of inputs and expected readings,
 * and its partner parses one row and compares. Small builders wrap a JSON fragment in a complete
 * control response, so a row shows just the part under test. The describe() overloads turn
 * readings into text, which for some tests is the failure message and for others the value
 * compared. A few rows take their input from fixture files under METERLING_FIXTURES.
 */
#include "claude/Reply.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace meterling;

using Outcome = std::optional<UsageResult>;
using OptLimit = std::optional<Limit>;
using OptSeconds = std::optional<double>;
// QTest::addColumn and QFETCH look up a column's type in Qt's meta-type system, so the optionals
// used as columns are declared to it. The macro specialises a template in Qt's own namespace and
// therefore has to stay outside the unnamed one below.
Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(OptLimit)
Q_DECLARE_METATYPE(OptSeconds)

namespace {

constexpr double june1 = 1748790000.0; // 2025-06-01T15:00:00Z
constexpr double june4 = 1749038400.0; // 2025-06-04T12:00:00Z

// A limit with a reset reads like "42%@1748790000". Seventeen significant digits are enough to
// tell any two doubles apart, so two reset times that differ by a tiny fraction don't print alike.
QString describe(const OptLimit& limit) {
    if (!limit)
        return QStringLiteral("-");
    QString text = QString::number(limit->percent) + u'%';
    if (limit->resetsAt)
        text += QStringLiteral("@") + QString::number(limit->resetsAt->secondsSince1970, 'g', 17);
    return text;
}

// The ok text holds the session, week and fable limits but not the other limits, extra usage or
// plan. Readings that differ just in those print the same, so a test of them has to look at the
// members themselves.
QString describe(const Outcome& outcome) {
    if (!outcome)
        return QStringLiteral("no result");
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // a case is added to the enum.
    switch (outcome->kind()) {
    case UsageResult::Case::notFound:
        return QStringLiteral("notFound");
    case UsageResult::Case::signedOut:
        return QStringLiteral("signedOut");
    case UsageResult::Case::failed:
        return QStringLiteral("failed");
    case UsageResult::Case::ok:
        break;
    }
    // The ok case breaks out of the switch to get here, which is why usage() is dereferenced
    // without a check.
    const Usage& u = *outcome->usage();
    return QStringLiteral("ok(%1, %2, %3)")
        .arg(describe(u.session), describe(u.week), describe(u.fable));
}

// Builds the expected value for rows about the main limits. Leaving out the third argument means
// that no fable limit is expected, and the rest of Usage stays at its defaults.
Outcome ok(OptLimit session, OptLimit week, OptLimit fable = std::nullopt) {
    return UsageResult::ok(Usage{session, week, fable});
}

// A successful control response carrying the given payload object.
QByteArray reply(const QByteArray& payload) {
    // The payload goes in as raw text, so a row can pass something other than an object, such as
    // "[]". The request id is 1 here, while behaviorsLine() uses 2 unless told otherwise;
    // parseBehaviorsReply() goes by that difference.
    return R"({"type":"control_response","response":{"subtype":"success","request_id":"1","response":)" +
           payload + "}}";
}

// A successful control response carrying the given rate-limits object.
QByteArray answer(const QByteArray& rateLimits) {
    return reply(R"({"rate_limits_available":true,"rate_limits":)" + rateLimits + "}");
}

// One JSON value from its text; an empty text stands for a missing member.
QJsonValue json(const QByteArray& text) {
    // Undefined is what QJsonObject returns for a key it doesn't hold, so the parser under test
    // sees the same value as for an absent member.
    if (text.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error{};
    // QJsonDocument takes an object or an array at the top level, not a bare value. The brackets
    // make "42" into "[42]", and element 0 is then the number.
    const QJsonDocument document = QJsonDocument::fromJson("[" + text + "]", &error);
    // A typing slip in a row would otherwise arrive as an undefined value and could pass for an
    // expected "none", so it ends the run at once.
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", text.constData());
    return document.array().at(0);
}

// Entries are written in the order held, for example "[m2:3,m1:1]", so comparing the text also
// checks the sorting.
QString describe(const std::vector<SourceShare>& sources) {
    QStringList parts;
    for (const SourceShare& source : sources)
        parts << source.name + u':' + QString::number(source.percent);
    return u'[' + parts.join(u',') + u']';
}

QString describe(std::optional<std::int64_t> count) {
    return count ? QString::number(*count) : QStringLiteral("?");
}

// A window as "R<requests> S<sessions> b[key:share:count,…] r[title(share)/detail,…] a[…] s[…]
// p[…] m[…]" (agents, skills, plugins, MCP servers; "?" for what is not known).
QString describe(const BehaviorsWindow& window) {
    QStringList behaviors;
    for (const BehaviorShare& share : window.behaviors)
        behaviors << share.key + u':' + QString::number(share.percent) + u':' +
                         describe(share.count);
    QStringList recommendations;
    // An unknown share still prints, as "?", and the slash appears just when there is a detail:
    // "Compact first(22)/run /compact" against "Run fewer sessions at once(?)".
    for (const Recommendation& one : window.recommendations)
        recommendations << one.title + u'(' +
                               (one.percent ? QString::number(*one.percent) : QStringLiteral("?")) +
                               u')' + (one.detail.isEmpty() ? QString() : u'/' + one.detail);
    // All eight texts go to one arg() call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a name or title would itself be taken for a marker.
    return QStringLiteral("R%1 S%2 b[%3] r[%4] a%5 s%6 p%7 m%8")
        .arg(describe(window.requestCount), describe(window.sessionCount), behaviors.join(u','),
             recommendations.join(u','), describe(window.agents), describe(window.skills),
             describe(window.plugins), describe(window.mcpServers));
}

// "-" for none; else "day: …; week: …", "-" for a window not given.
QString describe(const std::optional<Behaviors>& behaviors) {
    if (!behaviors)
        return QStringLiteral("-");
    // Keeps a window that was not given ("-") apart from one that was given but empty ("R? S? b[]
    // r[] a[] s[] p[] m[]").
    const auto window = [](const std::optional<BehaviorsWindow>& one) {
        return one ? describe(*one) : QStringLiteral("-");
    };
    return QStringLiteral("day: ") + window(behaviors->day) + QStringLiteral("; week: ") +
           window(behaviors->week);
}

// The answer to the request for what uses the limits, carrying `behaviors` (empty: no such
// member).
QByteArray behaviorsLine(const QByteArray& behaviors, const char* id = "2") {
    // The behaviors member is written last in the payload, and behaviorsAnswer() relies on this
    // when it cuts the line there. The three closing braces end the payload, the response and the
    // message.
    return R"({"type":"control_response","response":{"subtype":"success","request_id":")" +
           QByteArray(id) + R"(","response":{"rate_limits_available":true)" +
           (behaviors.isEmpty() ? QByteArray() : ",\"behaviors\":" + behaviors) + "}}}";
}

// Both figures carry a fraction that the expected value lacks: 42.9 is read as 42, and
// 15:00:00.250 as the whole second june1. Rows that use this pair therefore check the truncation
// too.
const QByteArray goodLimit = R"({"utilization":42.9,"resets_at":"2025-06-01T15:00:00.250Z"})";
const Limit good{42, Date{june1}};
// Has to stay below goodLimit, since objects at namespace scope in one file are initialised in the
// order of their definitions.
const QByteArray both = R"({"five_hour":)" + goodLimit + R"(,"seven_day":)" + goodLimit + "}";

} // namespace

// Qt Test runs the private slots and, before a slot, the one with the same name plus "_data"; the
// slot then runs once per row. Renaming one half of a pair leaves the other without its rows.
class TestReply : public QObject {
    Q_OBJECT
private slots:
    void replyOutcome_data();
    void replyOutcome();
    void limitReading_data();
    void limitReading();
    void fableChoice_data();
    void fableChoice();
    void resetDate_data();
    void resetDate();
    void otherLimits_data();
    void otherLimits();
    void plan_data();
    void plan();
    void capturedLines_data();
    void capturedLines();
    void behaviorsShapes_data();
    void behaviorsShapes();
    void behaviorsAnswer_data();
    void behaviorsAnswer();
};

// The rows separate "no result", for a line that is not an answer, from "failed", for an answer
// that can't be used. The difference matters to a reader going line by line: it goes on past the
// first and stops at the second.
void TestReply::replyOutcome_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Outcome>("expected");

    const Outcome none;
    const Outcome failed = UsageResult::failed();

    QTest::newRow("empty line") << QByteArray() << none;
    QTest::newRow("plain text") << QByteArray("Loading settings...") << none;
    // Dropping the last brace leaves all the figures in place but the JSON incomplete, so nothing
    // may be read from it.
    QTest::newRow("truncated JSON") << answer(both).chopped(1) << none;
    QTest::newRow("top-level array") << QByteArray(R"([{"type":"control_response"}])") << none;
    QTest::newRow("top-level number") << QByteArray("42") << none;
    // The parser has to give up with an error at its nesting limit; recursing once per bracket
    // could exhaust the stack.
    QTest::newRow("nested far too deep") << QByteArray(100000, '[') << none;
    QTest::newRow("other type") << QByteArray(R"({"type":"system","subtype":"init"})") << none;
    QTest::newRow("type differs in case")
        << answer(both).replace("control_response", "Control_Response") << none;
    QTest::newRow("type not a string")
        << QByteArray(R"({"type":1,"response":{"subtype":"success"}})") << none;
    QTest::newRow("no type") << QByteArray(R"({"response":{"subtype":"success"}})") << none;
    QTest::newRow("no response") << QByteArray(R"({"type":"control_response"})") << none;
    QTest::newRow("response is a string")
        << QByteArray(R"({"type":"control_response","response":"success"})") << none;

    // From here the type is right, so the line counts as an answer. Unless the subtype is the
    // string "success", the answer has failed, however complete the figures beside it are.
    QTest::newRow("error subtype with full payload")
        << answer(both).replace(R"("subtype":"success")", R"("subtype":"error")") << failed;
    // The comma is removed along with the member, so that the line stays valid JSON and fails for
    // the missing subtype, not for its syntax.
    QTest::newRow("no subtype") << answer(both).replace(R"("subtype":"success",)", "") << failed;
    QTest::newRow("subtype not a string")
        << answer(both).replace(R"("subtype":"success")", R"("subtype":true)") << failed;
    QTest::newRow("no payload")
        << QByteArray(R"({"type":"control_response","response":{"subtype":"success"}})") << failed;
    QTest::newRow("payload is an array") << reply("[]") << failed;

    // A false availability outranks the limits that come with it: the result is signedOut and the
    // figures are not used.
    QTest::newRow("signed out with full limits")
        << reply(R"({"rate_limits_available":false,"rate_limits":)" + both + "}")
        << Outcome(UsageResult::signedOut());
    QTest::newRow("available, no rate limits")
        << reply(R"({"rate_limits_available":true})") << failed;
    // Just the boolean false means signed out. A 0 or an absent member lets the limits be read as
    // usual.
    QTest::newRow("number 0 is not false")
        << reply(R"({"rate_limits_available":0,"rate_limits":)" + both + "}") << ok(good, good);
    QTest::newRow("availability absent")
        << reply(R"({"rate_limits":)" + both + "}") << ok(good, good);
    QTest::newRow("rate limits null") << reply(R"({"rate_limits":null})") << failed;
    // A model-scoped limit does not make a usable answer alone; a readable session or week limit
    // is needed.
    QTest::newRow("only model_scoped")
        << answer(R"({"model_scoped":[{"display_name":"Fable","utilization":3}]})") << failed;
    QTest::newRow("no utilization anywhere")
        << answer(R"({"five_hour":{"resets_at":0},"seven_day":{"resets_at":0}})") << failed;
    // One of the two main limits is enough. The unreadable one is left empty and does not spoil
    // the other.
    QTest::newRow("session unreadable, week good")
        << answer(R"({"five_hour":{"resets_at":0},"seven_day":)" + goodLimit + "}")
        << ok(std::nullopt, good);
    QTest::newRow("week only") << answer(R"({"seven_day":{"utilization":40}})")
                               << ok(std::nullopt, Limit{40, std::nullopt});
}

void TestReply::replyOutcome() {
    QFETCH(QByteArray, line);
    QFETCH(Outcome, expected);
    // The readings are compared as values, and describe() supplies the text that shows both sides
    // when they differ.
    const Outcome actual = parseReply(line);
    QVERIFY2(
        actual == expected,
        qPrintable(QStringLiteral("got %1, want %2").arg(describe(actual), describe(expected))));
}

void TestReply::limitReading_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<OptLimit>("expected");

    const OptLimit none;
    const auto plain = [](std::int64_t percent) {
        return OptLimit(Limit{percent, std::nullopt});
    };

    QTest::newRow("missing") << QByteArray() << none;
    QTest::newRow("null") << QByteArray("null") << none;
    QTest::newRow("number") << QByteArray("42") << none;
    QTest::newRow("empty object") << QByteArray("{}") << none;
    QTest::newRow("utilization as text")
        << QByteArray(R"({"utilization":"42","resets_at":"2025-06-01T15:00:00Z"})") << none;
    QTest::newRow("utilization as boolean") << QByteArray(R"({"utilization":true})") << none;
    QTest::newRow("utilization null") << QByteArray(R"({"utilization":null})") << none;
    // Percentages are cut towards zero, not rounded: 99.99 gives 99, so a limit never shows as
    // full early, and -0.5 gives 0 and -3.7 gives -3. Nothing is clamped to the range 0 to 100, so
    // 150 stays 150.
    QTest::newRow("42.9") << QByteArray(R"({"utilization":42.9})") << plain(42);
    QTest::newRow("99.99") << QByteArray(R"({"utilization":99.99})") << plain(99);
    QTest::newRow("100") << QByteArray(R"({"utilization":100})") << plain(100);
    QTest::newRow("-0.5") << QByteArray(R"({"utilization":-0.5})") << plain(0);
    QTest::newRow("-3.7") << QByteArray(R"({"utilization":-3.7})") << plain(-3);
    QTest::newRow("150") << QByteArray(R"({"utilization":150})") << plain(150);
    // One rule for every view: a figure is at most 10^15 percent either way, else none.
    QTest::newRow("10^15") << QByteArray(R"({"utilization":1e15})") << plain(maxPercent);
    // The fraction is cut before the bound counts: -1000000000000000.9 becomes exactly -10^15 and
    // is still allowed, while 10^15 + 1 in the next row is the first whole number outside.
    QTest::newRow("-10^15") << QByteArray(R"({"utilization":-1000000000000000.9})")
                            << plain(-maxPercent);
    QTest::newRow("10^15 + 1") << QByteArray(R"({"utilization":1000000000000001})") << none;
    QTest::newRow("1e17") << QByteArray(R"({"utilization":1e17})") << none;
    // As a double this number rounds up to 2^63, one more than an int64 can hold. It has to be
    // refused before the conversion, which would be undefined behaviour in C++.
    QTest::newRow("int64 max") << QByteArray(R"({"utilization":9223372036854775807})") << none;
    QTest::newRow("-2^63") << QByteArray(R"({"utilization":-9223372036854775808})") << none;
    QTest::newRow("1e300") << QByteArray(R"({"utilization":1e300})") << none;
    QTest::newRow("-1e300") << QByteArray(R"({"utilization":-1e300})") << none;
    QTest::newRow("with reset") << goodLimit << OptLimit(good);
    // A reset that can't be read costs just the reset; the percentage is kept.
    QTest::newRow("reset null") << QByteArray(R"({"utilization":5,"resets_at":null})") << plain(5);
    QTest::newRow("reset not a date")
        << QByteArray(R"({"utilization":5,"resets_at":"soon"})") << plain(5);
    // Zero is a real time, the start of 1970, and must not be taken for "no reset".
    QTest::newRow("reset 0") << QByteArray(R"({"utilization":5,"resets_at":0})")
                             << OptLimit(Limit{5, Date{0}});
}

void TestReply::limitReading() {
    QFETCH(QByteArray, value);
    QFETCH(OptLimit, expected);
    const OptLimit actual = limit(json(value));
    // The text is compared first because its failure message shows both readings; the comparison
    // of the values after it has the final word.
    QCOMPARE(describe(actual), describe(expected));
    QVERIFY(actual == expected);
}

void TestReply::fableChoice_data() {
    QTest::addColumn<QByteArray>("modelScoped");
    QTest::addColumn<OptLimit>("expected");

    const OptLimit none;
    const auto fable = [](std::int64_t percent) {
        return OptLimit(Limit{percent, std::nullopt});
    };

    // An entry matches when its name contains "fable" in any case, so "claude-FABLE-2" and even
    // "xfablex" count, while "fabel" does not.
    QTest::newRow("Fable") << QByteArray(R"([{"display_name":"Fable","utilization":3}])")
                           << fable(3);
    QTest::newRow("claude-FABLE-2")
        << QByteArray(R"([{"display_name":"claude-FABLE-2","utilization":4}])") << fable(4);
    QTest::newRow("xfablex") << QByteArray(R"([{"display_name":"xfablex","utilization":5}])")
                             << fable(5);
    QTest::newRow("fabel") << QByteArray(R"([{"display_name":"fabel","utilization":6}])") << none;
    QTest::newRow("first of two matches")
        << QByteArray(R"([{"display_name":"Sonnet","utilization":9},)"
                      R"({"display_name":"Fable","utilization":7},)"
                      R"({"display_name":"Fable 2","utilization":8}])")
        << fable(7);
    // The first matching name settles the choice even without a figure. Going on to the second
    // entry would give 8, a limit that belongs to another entry.
    QTest::newRow("unreadable first match stops the walk")
        << QByteArray(R"([{"display_name":"Fable"},{"display_name":"Fable","utilization":8}])")
        << none;
    QTest::newRow("names that are absent or not text are skipped")
        << QByteArray(R"([{"utilization":1},{"display_name":7,"utilization":2},)"
                      R"({"display_name":"fable","utilization":3}])")
        << fable(3);
    // An element that is not an object discards the whole list, including the good Fable entry
    // before it. This differs from an unusable name, which is skipped by itself.
    QTest::newRow("one null element empties the list")
        << QByteArray(R"([{"display_name":"Fable","utilization":3},null])") << none;
    QTest::newRow("not an array") << QByteArray(R"({"display_name":"Fable","utilization":3})")
                                  << none;
    QTest::newRow("missing") << QByteArray() << none;
}

void TestReply::fableChoice() {
    QFETCH(QByteArray, modelScoped);
    QFETCH(OptLimit, expected);
    // parseUsage() gives nothing for model-scoped limits alone, so a session limit of 1 percent is
    // added to get a Usage whose fable member can be checked.
    QJsonObject rateLimits{{QStringLiteral("five_hour"), json(R"({"utilization":1})")}};
    if (!modelScoped.isEmpty())
        rateLimits.insert(QStringLiteral("model_scoped"), json(modelScoped));
    const std::optional<Usage> usage = parseUsage(rateLimits);
    // QVERIFY returns from the test on failure, so the lines below don't dereference an empty
    // optional.
    QVERIFY(usage.has_value());
    QCOMPARE(describe(usage->fable), describe(expected));
    QVERIFY(usage->fable == expected);
}

void TestReply::resetDate_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<OptSeconds>("expected");

    const OptSeconds none;

    // Text dates lose their fraction and are turned into UTC: 17:00:00.999 at +02:00 is 15:00:00
    // and 09:30 at -05:30 is 15:00 too, so both give june1. Rounding would have moved .999 to the
    // next second.
    QTest::newRow("fraction cut off")
        << QByteArray(R"("2025-06-01T15:00:00.250Z")") << OptSeconds(june1);
    QTest::newRow("fraction .999 not rounded, offset")
        << QByteArray(R"("2025-06-01T17:00:00.999+02:00")") << OptSeconds(june1);
    QTest::newRow("negative offset")
        << QByteArray(R"("2025-06-01T09:30:00-05:30")") << OptSeconds(june1);
    QTest::newRow("no fraction") << QByteArray(R"("2025-06-04T12:00:00Z")") << OptSeconds(june4);
    QTest::newRow("leap day") << QByteArray(R"("2024-02-29T00:00:00Z")")
                              << OptSeconds(1709164800.0);
    QTest::newRow("number") << QByteArray("1748790000") << OptSeconds(june1);
    // Numbers are taken as seconds since 1970 unchanged: the fraction stays, and the 1e300 row
    // shows that no upper limit applies.
    QTest::newRow("number keeps fraction")
        << QByteArray("1748790000.25") << OptSeconds(june1 + 0.25);
    QTest::newRow("number 0") << QByteArray("0") << OptSeconds(0.0);
    QTest::newRow("huge number kept") << QByteArray("1e300") << OptSeconds(1e300);

    // A text date needs the full form: date, "T", time with seconds, then "Z" or an offset with a
    // colon. A looser reader would accept several of these rows, and one without a zone would be
    // read differently depending on the local time zone.
    QTest::newRow("date alone") << QByteArray(R"("2025-06-01")") << none;
    QTest::newRow("no zone") << QByteArray(R"("2025-06-01T15:00:00")") << none;
    QTest::newRow("no seconds") << QByteArray(R"("2025-06-01T15:00Z")") << none;
    QTest::newRow("space for T") << QByteArray(R"("2025-06-01 15:00:00Z")") << none;
    QTest::newRow("basic form") << QByteArray(R"("20250601T150000Z")") << none;
    QTest::newRow("offset without colon") << QByteArray(R"("2025-06-01T17:00:00+0200")") << none;
    QTest::newRow("leading space") << QByteArray(R"(" 2025-06-01T15:00:00Z")") << none;
    QTest::newRow("lone full stop") << QByteArray(R"("2025-06-01T15:00:00.Z")") << none;
    QTest::newRow("comma fraction") << QByteArray(R"("2025-06-01T15:00:00,5Z")") << none;
    QTest::newRow("month 13") << QByteArray(R"("2025-13-01T15:00:00Z")") << none;
    QTest::newRow("29 Feb of a common year") << QByteArray(R"("2025-02-29T15:00:00Z")") << none;
    QTest::newRow("hour 24") << QByteArray(R"("2025-06-01T24:00:00Z")") << none;
    // These are full-width digits, which Unicode also classes as decimal digits. A check by
    // QChar::isDigit() would let them through, so the digits must be tested as ASCII.
    QTest::newRow("wide digits") << QByteArray(R"("２０２５-06-01T15:00:00Z")") << none;
    QTest::newRow("digits as text") << QByteArray(R"("1748790000")") << none;
    QTest::newRow("not a date") << QByteArray(R"("soon")") << none;
    QTest::newRow("null") << QByteArray("null") << none;
    QTest::newRow("boolean") << QByteArray("true") << none;
    QTest::newRow("object") << QByteArray("{}") << none;
    QTest::newRow("array") << QByteArray("[0]") << none;
    QTest::newRow("missing") << QByteArray() << none;
}

void TestReply::resetDate() {
    QFETCH(QByteArray, value);
    QFETCH(OptSeconds, expected);
    const std::optional<Date> actual = parseDate(json(value));
    // Presence is compared first, so a date missing where one is expected ends the test before it
    // is dereferenced.
    QCOMPARE(actual.has_value(), expected.has_value());
    // For doubles QCOMPARE allows a relative difference of about one in 10^12, here under two
    // milliseconds. A lost quarter second or a rounding up to the next second still fails.
    if (expected)
        QCOMPARE(actual->secondsSince1970, *expected);
}

void TestReply::otherLimits_data() {
    QTest::addColumn<QByteArray>("rateLimits"); // added to a good five_hour
    QTest::addColumn<QStringList>("others");    // "name percent"
    QTest::addColumn<QString>("extra");         // "on used/limit currency", "off", or "-"
    const QByteArray l71 = R"({"utilization":71.9,"resets_at":"2025-06-04T12:00:00Z"})";
    // The names come from the keys, and the order is Opus, Sonnet, OAuth apps. A limit of 0 is
    // listed like the others, while the next row's null, text and out-of-range figures are
    // dropped.
    QTest::newRow("keyed limits") << R"("seven_day_opus":)" + l71 +
                                         R"(,"seven_day_sonnet":{"utilization":12},)"
                                         R"("seven_day_oauth_apps":{"utilization":0})"
                                  << QStringList{"Opus 71", "Sonnet 12", "OAuth apps 0"} << "-";
    QTest::newRow("null, absent, wrong type, out of range")
        << QByteArray(R"("seven_day_opus":null,"seven_day_sonnet":{"utilization":"12"},)"
                      R"("seven_day_oauth_apps":{"utilization":1e300})")
        << QStringList{} << "-";
    QTest::newRow("utilization null")
        << QByteArray(R"("seven_day_opus":{"utilization":null})") << QStringList{} << "-";
    // " sonnet " is trimmed and takes the place of the keyed Sonnet, so 14 is shown and not 12.
    // The first Fable entry is left to the fable limit, yet "Fable mini" is listed because it was
    // not the one chosen. The entries with an empty or absent name are dropped.
    QTest::newRow("every model-scoped entry but Fable, once each")
        << QByteArray(
               R"("seven_day_sonnet":{"utilization":12},"model_scoped":[{"display_name":"Fable",)"
               R"("utilization":3},{"display_name":" sonnet ","utilization":14},)"
               R"({"display_name":"Haiku 5","utilization":7},{"display_name":"","utilization":9},)"
               R"({"display_name":"Fable mini","utilization":2},{"utilization":5}])")
        << QStringList{"sonnet 14", "Haiku 5 7", "Fable mini 2"} << QString("-");
    QTest::newRow("empty model-scoped list")
        << QByteArray(R"("model_scoped":[])") << QStringList{} << "-";
    QTest::newRow("extra usage")
        << QByteArray(R"("extra_usage":{"is_enabled":true,"monthly_limit":5000,)"
                      R"("used_credits":1240,"utilization":24.8,"currency":"usd"})")
        << QStringList{} << "on 1240/5000 USD";
    QTest::newRow("extra usage off")
        << QByteArray(R"("extra_usage":{"is_enabled":false})") << QStringList{} << "off -/- -";
    // The null limit, the negative amount and the currency that is not a code each become unknown
    // by themselves; that extra usage is on is still reported.
    QTest::newRow("extra usage, odd amounts")
        << QByteArray(R"("extra_usage":{"is_enabled":true,"monthly_limit":null,)"
                      R"("used_credits":-3,"currency":"US Dollar"})")
        << QStringList{} << "on -/- -";
    // Without a boolean is_enabled the whole extra usage is dropped, even though used_credits is
    // readable.
    QTest::newRow("extra usage, is_enabled not a boolean")
        << QByteArray(R"("extra_usage":{"is_enabled":1,"used_credits":3})") << QStringList{} << "-";
    QTest::newRow("extra usage null")
        << QByteArray(R"("extra_usage":null)") << QStringList{} << "-";
}

// Every weekly limit and the extra usage, each degrading to "not shown" when its shape is not
// what the tool documents; the session and week readings are never lost to them.
void TestReply::otherLimits() {
    QFETCH(QByteArray, rateLimits);
    QFETCH(QStringList, others);
    QFETCH(QString, extra);
    // The row's members follow a good five_hour, so they are written without a leading comma and
    // the answer has a usable limit whatever they hold.
    const Outcome result =
        parseReply(answer("{\"five_hour\":" + goodLimit + ',' + rateLimits + '}'));
    QVERIFY(result && result->usage());
    const Usage& usage = *result->usage();
    QCOMPARE(usage.session, std::optional(good));
    QStringList got;
    for (const NamedLimit& other : usage.others)
        got << other.name + u' ' + QString::number(other.limit.percent);
    QCOMPARE(got, others);
    // A lone "-" means no extra usage at all, as opposed to "off -/- -", where it is known to be
    // off but has no amounts.
    QString gotExtra = QStringLiteral("-");
    if (const std::optional<ExtraUsage>& e = usage.extraUsage) {
        // QString::number prints a double with six significant digits, so amounts of a million or
        // more would come out in exponent form and the expected text would have to match that.
        const auto amount = [](std::optional<double> v) {
            return v ? QString::number(*v) : QStringLiteral("-");
        };
        gotExtra = QStringLiteral("%1 %2/%3 %4")
                       .arg(e->enabled ? "on" : "off", amount(e->usedCredits),
                            amount(e->monthlyLimit), e->currency.value_or(QStringLiteral("-")));
    }
    QCOMPARE(gotExtra, extra);
}

void TestReply::plan_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("plan"); // "-" for none
    QTest::newRow("max") << QByteArray(R"("max")") << "max";
    QTest::newRow("team") << QByteArray(R"("team")") << "team";
    QTest::newRow("null (API key)") << QByteArray("null") << "-";
    QTest::newRow("a number") << QByteArray("3") << "-";
    // Text with a space or an exclamation mark is not accepted as a plan, and the figures beside
    // it are still read.
    QTest::newRow("odd text") << QByteArray(R"("Max Plan!")") << "-";
}

void TestReply::plan() {
    QFETCH(QByteArray, value);
    QFETCH(QString, plan);
    // The plan sits in the payload next to rate_limits, not inside it, so the payload is put
    // together here and not by answer().
    const Outcome result = parseReply(reply(R"({"subscription_type":)" + value +
                                            R"(,"rate_limits":{"five_hour":)" + goodLimit + "}}"));
    QVERIFY(result && result->usage());
    QCOMPARE(result->usage()->plan.value_or(QStringLiteral("-")), plan);
}

void TestReply::capturedLines_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<Outcome>("expected");

    QTest::newRow("signed out") << QStringLiteral("signed-out.jsonl")
                                << Outcome(UsageResult::signedOut());
    // Sonnet comes once, under the model-scoped entry's name; Opus from its key.
    Usage full{Limit{42, Date{june1}}, Limit{40, Date{june4}}, Limit{3, Date{june4}}};
    full.others = {NamedLimit{"Opus", Limit{71, Date{june4}}},
                   NamedLimit{"Sonnet", Limit{12, Date{june4}}}};
    // The monthly limit comes before the amount used, the reverse of the "used/limit" text in
    // otherLimits(). The figures agree with each other: 1240 of 5000 is 24.8 percent.
    full.extraUsage = ExtraUsage{true, 5000, 1240, 24.8, QStringLiteral("USD")};
    full.plan = QStringLiteral("max");
    QTest::newRow("full answer") << QStringLiteral("answer.jsonl")
                                 << Outcome(UsageResult::ok(full));
}

void TestReply::capturedLines() {
    QFETCH(QString, file);
    QFETCH(Outcome, expected);
    QFile input(QStringLiteral(METERLING_FIXTURES "/") + file);
    QVERIFY2(input.open(QIODevice::ReadOnly), qPrintable(input.fileName()));
    // As the fetch does: the first line that gives a result decides.
    Outcome actual;
    while (!actual && !input.atEnd()) {
        QByteArray line = input.readLine();
        // readLine() keeps the line end, so it is taken off to hand parseReply() the bare message.
        // If no line gives a result, actual stays empty and the comparison fails with "no result".
        if (line.endsWith('\n'))
            line.chop(1);
        actual = parseReply(line);
    }
    QVERIFY2(
        actual == expected,
        qPrintable(QStringLiteral("got %1, want %2").arg(describe(actual), describe(expected))));
}

// What the tool says uses the limits: every member may be missing or of another kind, and what
// cannot be read is left out, never guessed; lists and texts are bounded and cleaned.
void TestReply::behaviorsShapes_data() {
    QTest::addColumn<QByteArray>("behaviors"); // the member's JSON; empty: missing
    QTest::addColumn<QString>("expected");     // see describe()

    const QString empty = QStringLiteral("R? S? b[] r[] a[] s[] p[] m[]");
    const QString weekOnly = QStringLiteral("day: -; week: ");
    QTest::newRow("missing") << QByteArray() << "-";
    QTest::newRow("null") << QByteArray("null") << "-";
    QTest::newRow("not an object") << QByteArray(R"([{"week":{}}])") << "-";
    // Without a day or week member there is nothing to show, so the whole report is missing, not
    // present with two empty windows.
    QTest::newRow("neither window") << QByteArray(R"({"month":{"request_count":3}})") << "-";
    QTest::newRow("a window that is not an object")
        << QByteArray(R"({"day":[],"week":{}})") << weekOnly + empty;
    QTest::newRow("both windows, empty")
        << QByteArray(R"({"day":{},"week":{}})") << "day: " + empty + "; week: " + empty;
    QTest::newRow("counts of other kinds")
        << QByteArray(R"({"week":{"request_count":"12","session_count":-1}})") << weekOnly + empty;
    // 12.9 is cut to 12, and 1e16 lies above 2^53, about 9.007e15, past which doubles can't hold
    // every whole number. A behavior with an unreadable count keeps its place and shows "?", while
    // a count of 0 is a known figure.
    QTest::newRow("counts: a fraction is cut, beyond 2^53 left out")
        << QByteArray(
               R"({"week":{"request_count":12.9,"session_count":1e16,"behaviors":[)"
               R"({"key":"cron","pct":10,"count":1e300},{"key":"workflow","pct":10,"count":0}]}})")
        << weekOnly + "R12 S? b[cron:10:?,workflow:10:0] r[] a[] s[] p[] m[]";
    // Both ends are allowed, so 100 and 0 stay while 101 and -0.5 lose their entries. Unlike the
    // limits' percentages, a share keeps its fraction, as 0.5 shows.
    QTest::newRow("shares outside 0 to 100 or not numbers are left out")
        << QByteArray(R"({"week":{"behaviors":[{"key":"a","pct":101},{"key":"b","pct":-0.5},)"
                      R"({"key":"c","pct":"31"},{"key":"d","pct":null},{"key":"e","pct":true},)"
                      R"({"key":"f"},{"key":"g","pct":100},{"key":"h","pct":0}],)"
                      R"("agents":[{"name":"x","pct":1e9},{"name":"y","pct":0.5}]}})")
        << weekOnly + "R? S? b[g:100:?,h:0:?] r[] a[y:0.5] s[] p[] m[]";
    QTest::newRow("entries without a key or a name, or not objects, are left out")
        << QByteArray(R"({"week":{"behaviors":[7,"long_context",{"pct":5},{"key":5,"pct":5},)"
                      R"({"key":"","pct":5},{"key":"ok","pct":5}],"skills":[{"pct":3},)"
                      R"({"name":["pdf"],"pct":3},{"name":"pdf","pct":3}],"plugins":{},)"
                      R"("mcp_servers":[null]}})")
        << weekOnly + "R? S? b[ok:5:?] r[] a[] s[pdf:3] p[] m[]";
    // The shares 5, 40, 5 and 12 give b, d, a, c. The sort has to be stable, or a and c could
    // change places between platforms.
    QTest::newRow("largest share first, equals in their order")
        << QByteArray(R"({"week":{"behaviors":[{"key":"a","pct":5},{"key":"b","pct":40},)"
                      R"({"key":"c","pct":5},{"key":"d","pct":12}],"mcp_servers":[)"
                      R"({"name":"m1","pct":1},{"name":"m2","pct":3}]}})")
        << weekOnly + "R? S? b[b:40:?,d:12:?,a:5:?,c:5:?] r[] a[] s[] p[] m[m2:3,m1:1]";
    // A share of 140 makes just the share unknown here, whereas it would drop a behavior. The
    // recommendation without a share stays first, so this list keeps the order it came in.
    QTest::newRow("recommendations: a title is needed, the rest is not")
        << QByteArray(
               R"({"week":{"recommendations":[{"key":"cron","pct":10},)"
               R"({"title":"Run fewer sessions at once","pct":140,"detail":7},)"
               R"({"key":"cache_miss","pct":22,"title":"Compact first","detail":"run /compact"}]}})")
        << weekOnly + "R? S? b[] r[Run fewer sessions at once(?),Compact first(22)/run /compact] "
                      "a[] s[] p[] m[]";
    QTest::newRow("control and bidirectional characters go, white space is one space")
        << QByteArray(R"({"week":{"recommendations":[{"title":"Run\u001b[2J fewer\u202e )"
                      R"(sessions\n\t at\u0085once\u2066","detail":"\u200f\u0007"}],)"
                      R"("behaviors":[{"key":"\u202elong_context","pct":3}]}})")
        << weekOnly +
               "R? S? b[long_context:3:?] r[Run[2J fewer sessions at once(?)] a[] s[] p[] m[]";

    // A 10 kB title, a 1,000-entry list: cut to their bounds.
    const QByteArray title(10'000, 'x');
    QByteArray many = R"({"week":{"recommendations":[{"title":")" + title + R"("}],"agents":[)";
    QString agents;
    for (int i = 0; i < 1000; ++i) {
        many += QByteArray(i ? "," : "") + R"({"name":"agent)" + QByteArray::number(i) +
                R"(","pct":1})";
        // All shares are equal, so the entries that survive the cut are the first ones in their
        // original order. The row reaches the bound as long as listEntries is below 1,000.
        if (i < behaviorsBounds::listEntries)
            agents += (i ? "," : "") + QStringLiteral("agent%1:1").arg(i);
    }
    many += "]}}";
    // The ellipsis counts towards the bound: titleCharacters - 1 letters and then the mark.
    QTest::newRow("a huge list and a 10 kB title")
        << many
        << weekOnly + "R? S? b[] r[" + QString(behaviorsBounds::titleCharacters - 1, u'x') +
               u'\u2026' + "(?)] a[" + agents + "] s[] p[] m[]";
    // A cut never splits a character: "e" and its combining accent stay together.
    const QByteArray accented = QStringLiteral("e\u0301").toUtf8().repeated(300);
    QTest::newRow("a long name is cut between characters")
        << R"({"week":{"plugins":[{"name":")" + accented + R"(","pct":4}]}})"
        << weekOnly + "R? S? b[] r[] a[] s[] p[" +
               QStringLiteral("e\u0301").repeated(behaviorsBounds::nameCharacters - 1) + u'\u2026' +
               ":4] m[]";
}

void TestReply::behaviorsShapes() {
    QFETCH(QByteArray, behaviors);
    QFETCH(QString, expected);
    // The line has the default id 2, so there must be an answer in every row; what varies is
    // whether it carries behaviors.
    const std::optional<BehaviorsAnswer> answer = parseBehaviorsReply(behaviorsLine(behaviors));
    QVERIFY(answer);
    QCOMPARE(describe(answer->behaviors), expected);
}

// Which line is the answer to the second request, and the figures of a line that carries what
// uses the limits read as without it.
void TestReply::behaviorsAnswer_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("isTheAnswer");
    QTest::addColumn<QString>("expected");

    const QByteArray week = R"({"week":{"behaviors":[{"key":"cron","pct":12,"count":3}]}})";
    const QString cron = QStringLiteral("day: -; week: R? S? b[cron:12:3] r[] a[] s[] p[] m[]");
    QTest::newRow("its answer") << behaviorsLine(week) << true << cron;
    QTest::newRow("the answer to the figures' request") << behaviorsLine(week, "1") << false << "-";
    QTest::newRow("no request id") << QByteArray(R"({"type":"control_response","response":{)"
                                                 R"("subtype":"success","response":{}}})")
                                   << false << "-";
    // An error with the right id is still the answer, just one without behaviors. Reporting it as
    // "not the answer" would leave the reader waiting for a reply that has already come.
    QTest::newRow("an error answer")
        << QByteArray(R"({"type":"control_response","response":{"subtype":"error",)"
                      R"("request_id":"2","error":"unknown"}})")
        << true << "-";
    QTest::newRow("another message")
        << QByteArray(R"({"type":"system","request_id":"2"})") << false << "-";
    QTest::newRow("not JSON") << QByteArray("{\"type\":\"control_response\"") << false << "-";

    QFile input(QStringLiteral(METERLING_FIXTURES "/behaviors.jsonl"));
    if (!input.open(QIODevice::ReadOnly))
        qFatal("no behaviors.jsonl");
    // The whole file is used as one line, so it must hold a single message; trimmed() removes the
    // line end.
    QTest::newRow("the tool's answer")
        << input.readAll().trimmed() << true
        << QStringLiteral(
               "day: R212 S5 b[long_context:38:80,cache_miss:19:31] r[Start fresh when you "
               "switch tasks(38)/run /clear] a[code-reviewer:12] s[] p[] m[]; week: R1480 S37 "
               "b[long_context:31:402,cache_miss:22:260,subagent_heavy:9:6] r[Start fresh when "
               "you switch tasks(31)/run /clear,Compact before you step away(22)/run "
               "/compact,Give code-reviewer a cheaper model(14)] a[code-reviewer:14,Explore:6] "
               "s[pdf:3] p[superpowers@market:4] m[github:2]");
}

void TestReply::behaviorsAnswer() {
    QFETCH(QByteArray, line);
    QFETCH(bool, isTheAnswer);
    QFETCH(QString, expected);
    const std::optional<BehaviorsAnswer> answer = parseBehaviorsReply(line);
    QCOMPARE(answer.has_value(), isTheAnswer);
    // A line that is not the answer and an answer without behaviors both print "-", which is why
    // isTheAnswer is checked separately above.
    QCOMPARE(describe(answer ? answer->behaviors : std::nullopt), expected);
    // The figures read as they do without it (the member comes last in these lines).
    if (const qsizetype at = line.indexOf("\"behaviors\":"); at > 0 && parseReply(line)) {
        // Everything from the member on is replaced by a null and the three closing braces, so the
        // two lines differ in behaviors alone. A member written after it would be lost and make
        // the comparison unfair.
        const QByteArray without = line.left(at) + "\"behaviors\":null}}}";
        QCOMPARE(describe(parseReply(line)), describe(parseReply(without)));
    }
}

// Runs the slots under a QCoreApplication, so no display is needed. The .moc file is included
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
