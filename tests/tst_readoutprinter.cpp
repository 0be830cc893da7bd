/*
 * Checks how a reading, a refresh status and a forecast become one printed line for a status bar,
 * a terminal or a script. Most tests build a BarReadout with barReadout, optionally extend it, and
 * pass it to formatReadout, so one set of figures is seen through several formats. The last two
 * drive a ReadoutPrinter through a controller rig with a controlled clock and fetcher, and watch
 * what it writes and when it stops. Times are fixed and the zone is UTC, so whole lines can be
 * compared.
 */
#include "app/ReadoutPrinter.h"
#include "claude/Reply.h"
#include "fakes/ControllerRig.h"
#include "usage/BarReadout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

using namespace meterling;
using namespace meterling::fakes;

// Lets the format enum be a column type in the formats table.
Q_DECLARE_METATYPE(ReadoutFormat)

namespace {

// This is 2025-06-15T15:06:40Z, a Sunday; the times in the expected texts below are offsets from
// it.
const Date now{1'750'000'000};

// Session, week and fable in that order: 42% with a reset in 3 h 7 min (18:13:40), 40% with a
// reset in three days, and 3% without a reset. The week gives a budget of 60 / 3 = 20%.
Usage reading() {
    return Usage{Limit{42, Date{now.secondsSince1970 + 3 * 3600 + 7 * 60}},
                 Limit{40, Date{now.secondsSince1970 + 72 * 3600}}, Limit{3, std::nullopt}};
}

// Text that does not parse gives an empty object, whose values are undefined rather than null. A
// later isNull() check therefore fails for a missing key and passes only for a key written as
// null.
QJsonObject jsonObject(const QByteArray& line) {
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
    void json_data();
    void json();
    void jsonLeavesOutAPassedFullTime();
    void jsonCarriesWhatUsesTheLimits();
    void genmon();
    void textFromTheAnswerIsSafeInEveryFormat();
    void printsEachChangeOnce();
    void stopsWhenReaderGoes();
};

// With local time equal to UTC, the clock times in the detail lines match the Z stamps in the
// JSON, as in 15:46 and 15:46:40Z.
void TestReadoutPrinter::initTestCase() {
    qputenv("TZ", "UTC");
    tzset();
}

// The class is a single word for styling, so one state has to win: paused over problem, problem
// over failed, and after these ok or updating, depending on whether there is a reading.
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
    // The percentage follows the reading and not the class: the paused row still has one, so a bar
    // can go on showing the last known figure.
    QCOMPARE(readout.percentage.has_value(), hasReading);
}

// The terminal format is the plain one with the status added, since a terminal has no tooltip to
// put it in.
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

    // The waybar checks do not depend on the row's format, so they run again for each row with the
    // same result.
    const QByteArray line = formatReadout(readout, ReadoutFormat::waybar);
    // The output is read line by line, so a JSON object must stay on one line. The tooltip's line
    // breaks have to be written as escapes, which the parser turns back into the real breaks
    // compared below.
    QVERIFY(!line.contains('\n'));
    const QJsonObject object = jsonObject(line);
    QCOMPARE(object.value("text").toString(), readout.text);
    QCOMPARE(object.value("class").toString(), QStringLiteral("ok"));
    // The single percentage is the session's 42, not the week's.
    QCOMPARE(object.value("percentage").toDouble(), 42.0);
    QCOMPARE(object.value("tooltip").toString(),
             QStringLiteral("Session 42% · resets in 3h 7m\nWeek 40% · resets in 3d 0h\n"
                            "Fable 3%\nDaily budget 20% · 60% left over 3d 0h\nUpdated 15:06"));
}

// The lines are compared byte for byte, so the order of the members and the spelling of the stamps
// are part of the contract with whoever reads them. A member without a value is written as null,
// not left out.
void TestReadoutPrinter::json_data() {
    QTest::addColumn<int>("kind"); // -1: no outcome yet
    QTest::addColumn<bool>("absurd");
    QTest::addColumn<QByteArray>("expected");
    // The raw strings need a delimiter, here j, because the expected text can itself contain a
    // closing parenthesis followed by a quote, as after "(run claude)", which would end a plain
    // raw string.
    const QByteArray details =
        R"j("details":["Session 42% · resets in 3h 7m · full at 15:46","Week 40% · resets in 3d 0h",)j"
        R"j("Fable 3%","Daily budget 20% · 60% left over 3d 0h","Updated 15:06"],)j";
    // The forecast puts the session's full time 2400 seconds after now, 15:46:40. The daily budget
    // repeats the week's reset time, because that is the period it is spread over.
    QTest::newRow("reading with a forecast")
        << int(UsageResult::Case::ok) << false
        << R"j({"version":1,"account":null,"text":"S 42% · W 40% · F 3% · L 20%","class":"ok","stale":false,)j"
           R"j("outcome":"ok","message":null,"at":"2025-06-15T15:06:40Z",)j"
           R"j("updated":"2025-06-15T15:06:40Z",)j"
           R"j("session":{"percent":42,"resetsAt":"2025-06-15T18:13:40Z","fullAt":"2025-06-15T15:46:40Z"},)j"
           R"j("week":{"percent":40,"resetsAt":"2025-06-18T15:06:40Z","fullAt":null},)j"
           R"j("fable":{"percent":3,"resetsAt":null,"fullAt":null},)j"
           R"j("dailyBudget":{"percent":20,"resetsAt":"2025-06-18T15:06:40Z","fullAt":null},)j"
           R"j("otherLimits":[],"extraUsage":null,"plan":null,"behaviors":null,)j" +
               details +
               R"j("status":"Updated 15:06","tooltip":"Session 42% · resets in 3h 7m · full at )j"
               R"j(15:46\nWeek 40% · resets in 3d 0h\nFable 3%\nDaily budget 20% · 60% left over )j"
               R"j(3d 0h\nUpdated 15:06"})j";
    // The answer came but held no figures: "at" has the time of the attempt while "updated" stays
    // null and "stale" is true. The problem text serves as the message, the status and the last
    // detail line.
    QTest::newRow("signed out")
        << int(UsageResult::Case::signedOut) << false
        << QByteArray(
               R"j({"version":1,"account":null,"text":"S - · W - · F - · L -","class":"problem","stale":true,)j"
               R"j("outcome":"signedOut","message":"Sign in to Claude Code first (run claude)",)j"
               R"j("at":"2025-06-15T15:06:40Z","updated":null,"session":null,"week":null,"fable":null,)j"
               R"j("dailyBudget":null,"otherLimits":[],"extraUsage":null,"plan":null,"behaviors":null,"details":["Session -","Week -","Fable -","Daily budget -",)j"
               R"j("Sign in to Claude Code first (run claude)"],"status":"Sign in to Claude Code first )j"
               R"j((run claude)","tooltip":"Session -\nWeek -\nFable -\nDaily budget -\nSign in to )j"
               R"j(Claude Code first (run claude)"})j");
    // Before the first outcome even "at" and "outcome" are null, yet the detail lines already have
    // their final shape.
    QTest::newRow("nothing yet")
        << -1 << false
        << QByteArray(
               R"j({"version":1,"account":null,"text":"S - · W - · F - · L -","class":"updating","stale":true,)j"
               R"j("outcome":null,"message":null,"at":null,"updated":null,"session":null,"week":null,)j"
               R"j("fable":null,"dailyBudget":null,"otherLimits":[],"extraUsage":null,"plan":null,"behaviors":null,"details":["Session -","Week -","Fable -",)j"
               R"j("Daily budget -","Updating…"],"status":"Updating…","tooltip":"Session -\nWeek )j"
               R"j(-\nFable -\nDaily budget -\nUpdating…"})j");
    // Figures a JSON number cannot hold exactly, and times outside the years 0 to 9999: null.
    QTest::newRow("absurd figures") << int(UsageResult::Case::ok) << true << QByteArray();
}

void TestReadoutPrinter::json() {
    QFETCH(int, kind);
    QFETCH(bool, absurd);
    QFETCH(QByteArray, expected);
    RefreshStatus status;
    Usage usage = reading();
    Forecast forecast{Date{now.secondsSince1970 + 2400}, std::nullopt};
    if (absurd) {
        // 2^60 and -2^54 lie outside ±2^53, the range in which a double holds every integer. 1e13
        // seconds is more than 300,000 years ahead and -1e12 more than 30,000 years back, beyond a
        // four-digit year in either direction.
        usage.session = Limit{std::int64_t{1} << 60, Date{1e13}};
        usage.week = Limit{-(std::int64_t{1} << 54), Date{-1e12}};
        // 3e11 seconds is about 9,500 years after 1970, past the year 9999 but still ahead of now.
        // The null full time thus comes from the year limit and not from the rule that drops
        // passed forecasts.
        forecast = Forecast{Date{3e11}, std::nullopt};
    }
    // For -1 the status stays as constructed, which is what "nothing yet" means: no outcome, no
    // time and no problem.
    if (kind >= 0) {
        status.outcome = UsageResult::Case(kind);
        status.outcomeAt = now;
        // Only a good answer moves the update time; another outcome records just when it happened.
        if (kind == int(UsageResult::Case::ok))
            status.updated = now;
        status.problem = problemText(UsageResult::Case(kind));
    }
    // Usage is passed on only for the ok case, so in the signed-out row the figures prepared above
    // go unused and the line shows dashes.
    const bool hasReading = kind == int(UsageResult::Case::ok);
    const BarReadout readout =
        barReadout(hasReading ? std::optional(usage) : std::nullopt, status, true, true, now,
                   forecast, QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QByteArray line = formatReadout(readout, ReadoutFormat::json);
    QVERIFY(!line.contains('\n'));
    QVERIFY(QJsonDocument::fromJson(line).isObject());
    // The absurd row has no expected bytes; it goes on to the checks of single members below,
    // while the other rows end here.
    if (!absurd) {
        QCOMPARE(line, expected);
        return;
    }
    const QJsonObject object = jsonObject(line);
    for (const char* limit : {"session", "week"}) {
        const QJsonObject figures = object.value(QLatin1String(limit)).toObject();
        QVERIFY2(figures.value("percent").isNull(), limit);
        QVERIFY2(figures.value("resetsAt").isNull(), limit);
        QVERIFY2(figures.value("fullAt").isNull(), limit);
    }
    // One figure that cannot be written must not cost the others: the fable limit still has its 3.
    QCOMPARE(object.value("fable").toObject().value("percent").toInt(), 3);
}

// What uses the limits: a "behaviors" object in each account's JSON (null when not known), its
// "Mostly: …" line among the details before the status line, and in every format's tooltip.
void TestReadoutPrinter::jsonCarriesWhatUsesTheLimits() {
    RefreshStatus status;
    status.outcome = UsageResult::Case::ok;
    status.outcomeAt = now;
    status.updated = now;
    BehaviorsWindow week;
    week.requestCount = 1480;
    // Each entry is a key, a percent and a request count. The first key has a name of its own,
    // "long context"; the second has none, so its key doubles as the name. Its missing count must
    // come out as null, not as 0.
    week.behaviors = {{"long_context", 31, 402}, {"image_heavy", 12.5, std::nullopt}};
    week.recommendations = {{"long_context", 31, "Start fresh", "run /clear"}};
    week.mcpServers = {{"github", 2}};
    // No day window is given, only the week, so "day" has to be null. The report is 600 seconds
    // older than now, which makes its stamp 14:56:40.
    const BehaviorsReport report{Behaviors{std::nullopt, week}, Date{now.secondsSince1970 - 600}};
    const BarReadout plain = barReadout(reading(), status, true, true, now, QLocale::c());
    // The result is a separate readout; plain stays without behaviors and is the base for the
    // comparisons and variants further down.
    const BarReadout readout = withBehaviors(plain, report, now);
    const QJsonObject object = jsonObject(formatReadout(readout, ReadoutFormat::json));
    // Writing the object again through QJsonDocument sorts its keys by name, so the expected text
    // is in alphabetical order whatever order the formatter used.
    const QByteArray behaviors =
        QJsonDocument(object.value("behaviors").toObject()).toJson(QJsonDocument::Compact);
    QCOMPARE(behaviors,
             QByteArray(R"({"at":"2025-06-15T14:56:40Z","day":null,"week":{"agents":[],)"
                        R"("behaviors":[{"count":402,"key":"long_context","name":"long context",)"
                        R"("percent":31},{"count":null,"key":"image_heavy","name":"image_heavy",)"
                        R"("percent":12.5}],"mcpServers":[{"name":"github","percent":2}],)"
                        R"("plugins":[],"recommendations":[{"detail":"run /clear",)"
                        R"("key":"long_context","percent":31,"title":"Start fresh"}],)"
                        R"("requestCount":1480,"sessionCount":null,"skills":[]}})"));
    QStringList details = plain.details;
    // Inserted at size - 1, just before the status, which stays last. The line rounds 12.5 to 13%
    // while the JSON keeps 12.5.
    details.insert(details.size() - 1,
                   QStringLiteral("Mostly: long context 31% · image_heavy 13%"));
    QCOMPARE(readout.details, details);
    QCOMPARE(object.value("status").toString(), plain.details.last());
    QVERIFY(QString::fromUtf8(formatReadout(readout, ReadoutFormat::waybar))
                .contains(QStringLiteral("Mostly: long context 31%")));
    // Several accounts: each its own.
    BarReadout home = withBehaviors(plain, std::nullopt, now);
    home.account = QStringLiteral("home");
    BarReadout work = readout;
    work.account = QStringLiteral("work");
    // The accounts come out in the order they are passed in, so index 0 is home, without a report,
    // and index 1 is work.
    const QJsonObject both = jsonObject(formatReadout(
        combinedReadout({home, work}, BarSettings{}, now, std::nullopt), ReadoutFormat::json));
    const QJsonArray accounts = both.value("accounts").toArray();
    QVERIFY(accounts.at(0).toObject().value("behaviors").isNull());
    QCOMPARE(accounts.at(1).toObject().value("behaviors").toObject().value("at").toString(),
             QStringLiteral("2025-06-15T14:56:40Z"));
    QVERIFY(both.value("details").toArray().contains(QStringLiteral("Mostly: long context 31% · "
                                                                    "image_heavy 13%")));
    // A week old: not shown anywhere.
    const BarReadout old = withBehaviors(
        plain, BehaviorsReport{report.behaviors, Date{now.secondsSince1970 - 8 * 86400}}, now);
    // A report eight days old counts as too old: it adds no detail line, and the readout drops the
    // report itself, so the JSON has nothing to show either.
    QCOMPARE(old.details, plain.details);
    QVERIFY(!old.behaviors);
}

// Shown after its full time has passed (paused, between refreshes), a forecast is left out of
// the JSON figures as it is out of the detail lines.
void TestReadoutPrinter::jsonLeavesOutAPassedFullTime() {
    RefreshStatus status;
    status.outcome = UsageResult::Case::ok;
    status.outcomeAt = now;
    status.updated = now;
    // One full time is a minute past and the other an hour ahead, 16:06:40, so the test shows that
    // each limit is judged separately.
    const Forecast forecast{Date{now.secondsSince1970 - 60}, Date{now.secondsSince1970 + 3600}};
    const BarReadout readout = barReadout(reading(), status, true, true, now, forecast,
                                          QLocale(QLocale::English, QLocale::UnitedKingdom));
    const QJsonObject object = jsonObject(formatReadout(readout, ReadoutFormat::json));
    QVERIFY(object.value("session").toObject().value("fullAt").isNull());
    QCOMPARE(object.value("week").toObject().value("fullAt").toString(),
             QStringLiteral("2025-06-15T16:06:40Z"));
    QCOMPARE(readout.details.mid(0, 2),
             (QStringList{"Session 42% · resets in 3h 7m",
                          "Week 40% · resets in 3d 0h · full Sun 16:06"}));
}

// Xfce's generic monitor reads Pango markup: every text is escaped, the detail lines stay
// apart, and a click refreshes through the command given, quoted for its parser.
void TestReadoutPrinter::genmon() {
    RefreshStatus status;
    // Contains all five characters that XML reserves, so each kind of escape appears once or more
    // in the expected line.
    status.problem = QStringLiteral("a <b>bold</b> & 'quoted' \"problem\"");
    BarReadout readout = barReadout(std::nullopt, status, false, false, now,
                                    QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Two layers of quoting meet here. shellQuoted wraps the path in single quotes and turns the
    // one in it's into '\'', then the formatter escapes those quotes for XML. The reader undoes
    // them in reverse: markup first, then the command line.
    readout.refreshCommand =
        shellQuoted(QStringLiteral("/opt/my apps/it's/meterling")) + " --print --max-age 0";
    // The bar text has only S and W because both optional segments are off, while the tooltip
    // still lists fable and the budget. Its line breaks are written as &#10;, so the output stays
    // on one line.
    QCOMPARE(formatReadout(readout, ReadoutFormat::genmon),
             QByteArray("<txt>S - · W -</txt><tool>Session -&#10;Week -&#10;Fable -&#10;Daily "
                        "budget -&#10;a &lt;b&gt;bold&lt;/b&gt; &amp; &apos;quoted&apos; "
                        "&quot;problem&quot;</tool><txtclick>&apos;/opt/my apps/it&apos;\\&apos;"
                        "&apos;s/meterling&apos; --print --max-age 0</txtclick>"));
    // Without a command the whole click element has to be absent, not merely empty.
    readout.refreshCommand.clear();
    QVERIFY(!formatReadout(readout, ReadoutFormat::genmon).contains("txtclick"));
}

// A limit's name in the answer carries a terminal's title and clear-screen sequences, markup
// and a right-to-left override: no format gets a control character, and each escapes the markup
// for its reader (genmon's XML, waybar's Pango markup, JSON).
void TestReadoutPrinter::textFromTheAnswerIsSafeInEveryFormat() {
    const QByteArray name = R"(\u001b]0;title\u0007\u001b[2J<b>Haiku</b> & \u202eco\u009b)";
    const std::optional<UsageResult> result = parseReply(
        R"({"type":"control_response","response":{"subtype":"success","response":{)"
        R"("rate_limits":{"five_hour":{"utilization":42},"model_scoped":[{"display_name":")" +
        name + R"(","utilization":7}]}}}})");
    // Stops here if the reply did not parse, because the result is dereferenced further down.
    QVERIFY(result && result->usage());
    RefreshStatus status;
    status.updated = now;
    const BarReadout readout =
        barReadout(result->usage(), status, BarSettings{true, true, true}, now, Forecast{},
                   QLocale(QLocale::English, QLocale::UnitedKingdom));
    // Only the control characters and the override are gone; the printable rest of the sequences,
    // such as ]0; and [2J, stays and is harmless text without its escape character.
    const QString shown = QStringLiteral("]0;title[2J<b>Haiku</b> & co");
    for (const ReadoutFormat format :
         {ReadoutFormat::plain, ReadoutFormat::terminal, ReadoutFormat::waybar, ReadoutFormat::json,
          ReadoutFormat::genmon}) {
        const QString line = QString::fromUtf8(formatReadout(readout, format));
        for (const QChar c : line) {
            const char16_t u = c.unicode();
            QVERIFY2(u >= 0x20 && !(u >= 0x7f && u <= 0x9f) && u != 0x202e,
                     qPrintable(QStringLiteral("U+%1 in %2").arg(int(u), 4, 16).arg(line)));
        }
    }
    QVERIFY(QString::fromUtf8(formatReadout(readout, ReadoutFormat::terminal))
                .contains(shown + QStringLiteral(" 7%")));

    // The output is a row of sibling elements, while an XML document must have one root, so a root
    // is wrapped around it before parsing.
    QXmlStreamReader genmon("<genmon>" + formatReadout(readout, ReadoutFormat::genmon) +
                            "</genmon>");
    QString tool;
    // The first element found is the added root, which must be entered, so it is neither read nor
    // skipped. Other elements besides the tooltip are skipped whole; readElementText undoes the
    // escapes, so the text is compared with the unescaped name.
    while (genmon.readNextStartElement()) {
        if (genmon.name() == u"tool")
            tool = genmon.readElementText();
        else if (genmon.name() != u"genmon")
            genmon.skipCurrentElement();
    }
    QVERIFY2(!genmon.hasError(), qPrintable(genmon.errorString()));
    QVERIFY2(tool.contains(shown + QStringLiteral(" 7%")), qPrintable(tool));

    const QJsonObject waybar = jsonObject(formatReadout(readout, ReadoutFormat::waybar));
    // Decoding the JSON leaves one layer in place: the Pango escapes, which the bar itself has to
    // undo.
    QVERIFY(waybar.value("tooltip").toString().contains(
        QStringLiteral("]0;title[2J&lt;b&gt;Haiku&lt;/b&gt; &amp; co 7%")));
    QCOMPARE(waybar.value("text").toString(), markupEscaped(readout.text));

    const QJsonObject json = jsonObject(formatReadout(readout, ReadoutFormat::json));
    // Plain JSON is not markup, so here the name keeps its bare < and &.
    QCOMPARE(json.value("otherLimits").toArray().at(0).toObject().value("name").toString(), shown);
}

// Follows the printer from the launch through a first reading, then checks that it writes when the
// line differs from the last one and stays quiet when it does not.
void TestReadoutPrinter::printsEachChangeOnce() {
    ControllerRig rig(0, {{"showFable", false}, {"showBudget", false}});
    AppDelegate& delegate = rig.make();
    QList<QByteArray> lines;
    // Created before the launch so that the first state is caught. The writer returns true to say
    // that the reader is still there; lines is captured by reference and has to outlive the
    // printer, so it is declared first.
    ReadoutPrinter printer(delegate, rig.settings, rig.clock, ReadoutFormat::waybar,
                           [&](const QByteArray& line) {
                               lines << line;
                               return true;
                           });
    delegate.applicationDidFinishLaunching();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(jsonObject(lines.last()).value("class").toString(), QStringLiteral("paused"));

    // Claude opening ends the pause and starts a fetch: the class turns to updating, and the
    // complete call below returns true because a request is waiting.
    rig.workspace.send(AppNotification::Name::didLaunch, ControllerRig::claude);
    QCOMPARE(jsonObject(lines.last()).value("class").toString(), QStringLiteral("updating"));
    QVERIFY(rig.fetcher.complete(UsageResult::ok(reading())));
    QCOMPARE(jsonObject(lines.last()).value("text").toString(), QStringLiteral("S 42% · W 40%"));
    QCOMPARE(jsonObject(lines.last()).value("class").toString(), QStringLiteral("ok"));

    const auto count = lines.size();
    // Neither a new render nor a direct update has anything different to say at the same moment,
    // so the count must not move.
    delegate.render();
    printer.update();
    QCOMPARE(lines.size(), count);

    // No new reading arrives; time alone changes the text, from 3h 7m to 3h 6m in the tooltip, and
    // that is enough for one more line.
    rig.clock.advance(60);
    printer.update();
    QCOMPARE(lines.size(), count + 1);
    QVERIFY(jsonObject(lines.last()).value("tooltip").toString().contains("resets in 3h 6m"));
}

void TestReadoutPrinter::stopsWhenReaderGoes() {
    ControllerRig rig(1);
    AppDelegate& delegate = rig.make();
    int writes = 0;
    // The writer returns false from the start, as it would when the other end of the output has
    // closed.
    ReadoutPrinter printer(delegate, rig.settings, rig.clock, ReadoutFormat::plain,
                           [&](const QByteArray&) {
                               ++writes;
                               return false;
                           });
    // Connected before the launch, since the first write and with it the signal already happen
    // there.
    QSignalSpy gone(&printer, &ReadoutPrinter::readerGone);
    delegate.applicationDidFinishLaunching();
    QVERIFY(rig.fetcher.complete(UsageResult::failed()));
    // The refusal is final: after the failed fetch the count is still one write, and the signal
    // has been sent once and not repeated.
    QCOMPARE(writes, 1);
    QCOMPARE(gone.size(), 1);
}

QTEST_GUILESS_MAIN(TestReadoutPrinter)
#include "tst_readoutprinter.moc"
