/*
 * Pins down how a list of command-line words becomes a command with its options, and which
 * wordings and exit statuses the help text promises. Each test but the last is driven by a table:
 * its data function adds rows of arguments and expected results, and the test parses one row's
 * arguments and compares the fields that matter for that command. The tests share no state, so
 * rows and tests can be added or reordered freely. Messages are compared in full in two of the
 * tables, so a reworded error in the parser has to be changed here as well. The last test checks
 * the help text against the exit status constants.
 */
#include "app/CommandLine.h"

#include <QtTest>

using namespace meterling;

// Qt Test finds the tests through the private slots and calls the slot named with "_data" before
// its partner, which then runs once for each row. The link is by name alone: a data slot whose
// name doesn't match its test would count as a test of its own, and the real test would find no
// data.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void parsesMaxAge_data();
    void parsesMaxAge();
    void parsesHistory_data();
    void parsesHistory();
    void parsesGates_data();
    void parsesGates();
    void errorsSayWhatIsWrong_data();
    void errorsSayWhatIsWrong();
    void helpListsEveryExitStatus();
};

// Every row has to stream one cell for each column, in the order and with the exact types of the
// columns, or Qt Test aborts. Rows that expect an invalid line or a command without a readout
// format therefore still carry plain and false as filler.
void TestCommandLine::parses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("format");  // for print and watch
    QTest::addColumn<bool>("notify"); // for watch

    // The enumerators are cast to int so that the cells match the int columns; the test casts the
    // parsed value the same way, and a mismatch is reported as two numbers.
    const int tray = int(Command::tray), print = int(Command::print), help = int(Command::help),
              watch = int(Command::watch), version = int(Command::version),
              invalid = int(Command::invalid);
    const int plain = int(ReadoutFormat::plain), waybar = int(ReadoutFormat::waybar),
              json = int(ReadoutFormat::json), genmon = int(ReadoutFormat::genmon);
    QTest::newRow("print json") << QStringList{"--print", "--format=json"} << print << json
                                << false;
    QTest::newRow("watch json") << QStringList{"--watch", "--format", "json"} << watch << json
                                << false;
    QTest::newRow("print genmon") << QStringList{"--format", "genmon", "--print"} << print << genmon
                                  << false;
    // The word genmon is a known format, as the row before shows with --print; it is the pairing
    // with --watch that is refused.
    QTest::newRow("watch genmon") << QStringList{"--watch", "--format", "genmon"} << invalid
                                  << plain << false;
    QTest::newRow("history window")
        << QStringList{"--history-window"} << int(Command::historyWindow) << plain << false;
    QTest::newRow("history window with print")
        << QStringList{"--history-window", "--print"} << invalid << plain << false;
    QTest::newRow("nothing") << QStringList{} << tray << plain << false;
    QTest::newRow("print") << QStringList{"--print"} << print << plain << false;
    QTest::newRow("print waybar") << QStringList{"--print", "--format", "waybar"} << print << waybar
                                  << false;
    // Options may come before the command they belong to, so a format can't be refused merely
    // because no command has been seen yet.
    QTest::newRow("format first, joined")
        << QStringList{"--format=waybar", "--print"} << print << waybar << false;
    QTest::newRow("print plain") << QStringList{"--print", "--format=plain"} << print << plain
                                 << false;
    // A repeated --format isn't an error: waybar is given first, plain second, and plain is what
    // counts.
    QTest::newRow("last format wins")
        << QStringList{"--print", "--format=waybar", "--format", "plain"} << print << plain
        << false;
    QTest::newRow("watch") << QStringList{"--watch"} << watch << plain << false;
    QTest::newRow("watch waybar") << QStringList{"--format=waybar", "--watch"} << watch << waybar
                                  << false;
    // Two different commands conflict, while the same command given twice, as in the --watch row
    // below, counts once.
    QTest::newRow("print and watch")
        << QStringList{"--print", "--watch"} << invalid << plain << false;
    QTest::newRow("watch twice") << QStringList{"--watch", "--watch"} << watch << plain << false;
    // The separate and the joined spelling of the same value agree, so this is a repetition and
    // not a conflict. Differing values are refused, which the error table further down covers.
    QTest::newRow("status line set-up twice alike")
        << QStringList{"--statusline-setup", "off", "--statusline-setup=off"}
        << int(Command::statusLineSetup) << plain << false;
    QTest::newRow("help") << QStringList{"--help"} << help << plain << false;
    QTest::newRow("short help") << QStringList{"-h"} << help << plain << false;
    // Help takes over from a command given before it; --print and --help together aren't treated
    // as two commands in conflict.
    QTest::newRow("help after print") << QStringList{"--print", "--help"} << help << plain << false;
    QTest::newRow("version") << QStringList{"--version"} << version << plain << false;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << invalid << plain << false;
    // An error met before --help isn't covered up by it. Together with the row for help after
    // --print, this fixes that help outranks a valid command but not an unknown option ahead of
    // it.
    QTest::newRow("unknown option before help")
        << QStringList{"--bogus", "--help"} << invalid << plain << false;
    QTest::newRow("stray argument") << QStringList{"--print", "now"} << invalid << plain << false;
    // Without a command the line would mean the tray, which takes no format, so the option is
    // refused instead of being silently ignored.
    QTest::newRow("format without print")
        << QStringList{"--format", "waybar"} << invalid << plain << false;
    QTest::newRow("format without value")
        << QStringList{"--print", "--format"} << invalid << plain << false;
    // An empty joined value is refused just like a missing one, not read as a request for the
    // default.
    QTest::newRow("empty format") << QStringList{"--print", "--format="} << invalid << plain
                                  << false;
    QTest::newRow("unknown format")
        << QStringList{"--print", "--format", "xml"} << invalid << plain << false;
    QTest::newRow("format is case-sensitive")
        << QStringList{"--print", "--format", "Waybar"} << invalid << plain << false;
    QTest::newRow("watch notify") << QStringList{"--watch", "--notify"} << watch << plain << true;
    QTest::newRow("notify first") << QStringList{"--notify", "--format=waybar", "--watch"} << watch
                                  << waybar << true;
    // Notifications belong to --watch alone: the flag neither implies that command nor is ignored
    // without it or beside --print.
    QTest::newRow("notify without watch") << QStringList{"--notify"} << invalid << plain << false;
    QTest::newRow("notify with print")
        << QStringList{"--print", "--notify"} << invalid << plain << false;
}

// Takes one row through the parser. The command is compared for every row, the format and the
// notify flag only where the command uses them.
void TestCommandLine::parses() {
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(int, format);
    QFETCH(bool, notify);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(int(line.command), command);
    // Checks both directions at once: an invalid line must carry an error, and a valid one must
    // carry none.
    QCOMPARE(line.error.isEmpty(), command != int(Command::invalid));
    if (command == int(Command::print) || command == int(Command::watch))
        QCOMPARE(int(line.format), format);
    if (command == int(Command::watch))
        QCOMPARE(line.notify, notify);
}

// The value -1 can stand for "none given" because the parser refuses negative ages, so no valid
// row could need it as a real age.
void TestCommandLine::parsesMaxAge_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("maxAge"); // -1: none given

    QTest::newRow("default") << QStringList{"--print"} << true << -1.0;
    // Zero is a real age and must come out as a set value, distinct from the option being absent.
    QTest::newRow("zero") << QStringList{"--print", "--max-age", "0"} << true << 0.0;
    QTest::newRow("joined, first") << QStringList{"--max-age=150", "--print"} << true << 150.0;
    // The upper limit is inclusive: 86400 seconds, 24 times 3600, is accepted and the next row's
    // 86401 is refused.
    QTest::newRow("a day") << QStringList{"--print", "--max-age=86400"} << true << 86400.0;
    QTest::newRow("over a day") << QStringList{"--print", "--max-age=86401"} << false << -1.0;
    QTest::newRow("negative") << QStringList{"--print", "--max-age", "-1"} << false << -1.0;
    QTest::newRow("fraction") << QStringList{"--print", "--max-age", "1.5"} << false << -1.0;
    QTest::newRow("text") << QStringList{"--print", "--max-age", "soon"} << false << -1.0;
    QTest::newRow("no value") << QStringList{"--print", "--max-age"} << false << -1.0;
    // The value 5 is fine by itself; the row is refused because --watch takes no maximum age.
    QTest::newRow("with watch") << QStringList{"--watch", "--max-age", "5"} << false << -1.0;
}

// For a valid row, -1 is turned into an empty optional, and any other number into an optional
// holding it, so 0 is compared as 0 and not as absent. For an invalid row it is enough that the
// message names --max-age; the exact wording is left open.
void TestCommandLine::parsesMaxAge() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(double, maxAge);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.command == Command::invalid, !valid);
    if (valid)
        QCOMPARE(line.maxAge, maxAge < 0 ? std::nullopt : std::optional(maxAge));
    else
        QVERIFY2(line.error.contains(u"--max-age"), qPrintable(line.error));
}

// In the rows that expect a refusal, csv and 7 are filler that the test doesn't compare; only the
// first column and the validity count there.
void TestCommandLine::parsesHistory_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("days");

    const int csv = int(HistoryFormat::csv), json = int(HistoryFormat::json);
    // With no options given, the history comes as csv and covers 7 days.
    QTest::newRow("defaults") << QStringList{"--history"} << true << csv << 7;
    QTest::newRow("json, days") << QStringList{"--history", "--format", "json", "--days", "30"}
                                << true << json << 30;
    QTest::newRow("options first, joined")
        << QStringList{"--days=1", "--format=csv", "--history"} << true << csv << 1;
    QTest::newRow("longest") << QStringList{"--history", "--days", "36500"} << true << csv << 36500;
    // Which words --format accepts depends on the command: waybar is refused for --history here,
    // and csv for --print in the next row, though each is valid with the other command.
    QTest::newRow("readout format")
        << QStringList{"--history", "--format", "waybar"} << false << csv << 7;
    QTest::newRow("history format with print")
        << QStringList{"--print", "--format", "csv"} << false << csv << 7;
    QTest::newRow("no format value") << QStringList{"--history", "--format"} << false << csv << 7;
    QTest::newRow("zero days") << QStringList{"--history", "--days", "0"} << false << csv << 7;
    QTest::newRow("negative days") << QStringList{"--history", "--days=-3"} << false << csv << 7;
    QTest::newRow("days not a number")
        << QStringList{"--history", "--days", "7d"} << false << csv << 7;
    QTest::newRow("too many days")
        << QStringList{"--history", "--days", "36501"} << false << csv << 7;
    // The number is past 2147483647, the most a 32-bit int holds, so this row guards the
    // conversion from text and not just the range check: the value must be refused, not cut down
    // to something that fits.
    QTest::newRow("days beyond int")
        << QStringList{"--history", "--days", "99999999999"} << false << csv << 7;
    QTest::newRow("days without value") << QStringList{"--history", "--days"} << false << csv << 7;
    QTest::newRow("days without history")
        << QStringList{"--print", "--days", "3"} << false << csv << 7;
    QTest::newRow("history with watch") << QStringList{"--history", "--watch"} << false << csv << 7;
}

// Format and days are read only from a valid line, since the rows for invalid ones don't state
// what these fields should hold.
void TestCommandLine::parsesHistory() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(int, format);
    QFETCH(int, days);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.command, valid ? Command::history : Command::invalid);
    QCOMPARE(line.error.isEmpty(), valid);
    if (valid) {
        QCOMPARE(int(line.historyFormat), format);
        QCOMPARE(line.days, days);
    }
}

// Covers --check and --wait, which share one threshold field: --above fills it for the first and
// --below for the second. Invalid rows state the whole message, and their other cells are filler.
void TestCommandLine::parsesGates_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");   // Command::invalid: `error` says why
    QTest::addColumn<int>("threshold"); // -1: none given
    QTest::addColumn<QStringList>("limits");
    QTest::addColumn<int>("timeout"); // -1: none given
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("error");

    const int check = int(Command::check), wait = int(Command::wait),
              invalid = int(Command::invalid);
    const int plain = int(ReadoutFormat::plain), json = int(ReadoutFormat::json);
    // Shared by the messages for both percent options. With --above and the value 0 the expected
    // text becomes "--above needs a whole percent from 1 to 100, not '0'".
    const QString percent = QStringLiteral("a whole percent from 1 to 100");
    QTest::newRow("check") << QStringList{"--check"} << check << -1 << QStringList{} << -1 << plain
                           << QString();
    // Unlike a repeated --format, repeated limits add up, in the order given and with their
    // capitals kept: session, then Opus. The age and the account are there to show that the
    // options combine; their values aren't compared.
    QTest::newRow("check, everything")
        << QStringList{"--check", "--above=90", "--limit", "session",   "--limit=Opus", "--max-age",
                       "60",      "--format",   "json",    "--account", "work"}
        << check << 90 << QStringList{"session", "Opus"} << -1 << json << QString();
    // Spaces at both ends are dropped and the double space inside becomes a single one, so " OAuth
    // apps " is stored as "OAuth apps" and can be matched despite sloppy spacing.
    QTest::newRow("a name with a space, its spaces as the answer's")
        << QStringList{"--limit", " OAuth  apps ", "--check"} << check << -1
        << QStringList{"OAuth apps"} << -1 << plain << QString();
    QTest::newRow("wait") << QStringList{"--wait"} << wait << -1 << QStringList{} << -1 << plain
                          << QString();
    // Takes both values at the edge of their ranges: 100 is the highest percent allowed and 0 the
    // shortest timeout, which must stay distinct from no timeout at all.
    QTest::newRow("wait, everything")
        << QStringList{"--wait", "--below",   "100", "--limit",
                       "week",   "--timeout", "0",   "--account=home"}
        << wait << 100 << QStringList{"week"} << 0 << plain << QString();
    // The longest timeout is 30 days: 30 times 86400 is 2592000 seconds. One second more is
    // refused in a later row.
    QTest::newRow("longest timeout") << QStringList{"--wait", "--timeout", "2592000"} << wait << -1
                                     << QStringList{} << 2592000 << plain << QString();
    QTest::newRow("check and wait")
        << QStringList{"--check", "--wait"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--print, --watch, --history, "
                          "--history-window, --statusline, "
                          "--statusline-setup, --check and --wait "
                          "exclude each other");
    // The message is the same whichever two commands collide, because it lists the whole group and
    // not the pair that was given.
    QTest::newRow("print and check")
        << QStringList{"--print", "--check"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--print, --watch, --history, "
                          "--history-window, --statusline, "
                          "--statusline-setup, --check and --wait "
                          "exclude each other");
    QTest::newRow("above with wait")
        << QStringList{"--wait", "--above", "90"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--above goes with --check");
    QTest::newRow("below with check")
        << QStringList{"--check", "--below", "90"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--below goes with --wait");
    QTest::newRow("zero percent") << QStringList{"--check", "--above", "0"} << invalid << -1
                                  << QStringList{} << -1 << plain
                                  << QStringLiteral("--above needs ") + percent + ", not '0'";
    QTest::newRow("over 100") << QStringList{"--wait", "--below=101"} << invalid << -1
                              << QStringList{} << -1 << plain
                              << QStringLiteral("--below needs ") + percent + ", not '101'";
    QTest::newRow("a fraction") << QStringList{"--check", "--above", "89.5"} << invalid << -1
                                << QStringList{} << -1 << plain
                                << QStringLiteral("--above needs ") + percent + ", not '89.5'";
    QTest::newRow("a percent sign")
        << QStringList{"--check", "--above", "90%"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--above needs ") + percent + ", not '90%'";
    QTest::newRow("no percent") << QStringList{"--check", "--above"} << invalid << -1
                                << QStringList{} << -1 << plain
                                << QStringLiteral("--above needs a value: ") + percent;
    // A joined but empty value gives the same message as a value missing at the end of the line,
    // which the next row checks.
    QTest::newRow("empty limit") << QStringList{"--check", "--limit="} << invalid << -1
                                 << QStringList{} << -1 << plain
                                 << QStringLiteral("--limit needs a value: session, week, fable, "
                                                   "any or the name of another limit");
    QTest::newRow("no limit") << QStringList{"--wait", "--limit"} << invalid << -1 << QStringList{}
                              << -1 << plain
                              << QStringLiteral("--limit needs a value: session, week, fable, "
                                                "any or the name of another limit");
    QTest::newRow("limit with print")
        << QStringList{"--print", "--limit", "week"} << invalid << -1 << QStringList{} << -1
        << plain << QStringLiteral("--limit goes with --check or --wait");
    QTest::newRow("timeout with check")
        << QStringList{"--check", "--timeout", "5"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--timeout goes with --wait");
    // The message quotes '-1', so a word that starts with a dash is still taken as the option's
    // value here and not as another option.
    QTest::newRow("negative timeout")
        << QStringList{"--wait", "--timeout", "-1"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--timeout needs a whole number of seconds from 0 to 2592000, not '-1'");
    QTest::newRow("timeout too long")
        << QStringList{"--wait", "--timeout", "2592001"} << invalid << -1 << QStringList{} << -1
        << plain
        << QStringLiteral(
               "--timeout needs a whole number of seconds from 0 to 2592000, not '2592001'");
    QTest::newRow("max-age with wait")
        << QStringList{"--wait", "--max-age", "0"} << invalid << -1 << QStringList{} << -1 << plain
        << QStringLiteral("--max-age goes with --print or --check");
    QTest::newRow("format with wait")
        << QStringList{"--wait", "--format", "json"} << invalid << -1 << QStringList{} << -1
        << plain << QStringLiteral("--format goes with --print, --watch, --history or --check");
    // This command accepts fewer formats than --print does, and the message lists just the ones
    // that fit the command in use.
    QTest::newRow("waybar with check")
        << QStringList{"--check", "--format", "waybar"} << invalid << -1 << QStringList{} << -1
        << plain << QStringLiteral("unknown format 'waybar': plain or json");
    // A space is allowed in a limit's name but not in an account's, and the refused name is quoted
    // in the message.
    QTest::newRow("a bad account name")
        << QStringList{"--check", "--account", "a b"} << invalid << -1 << QStringList{} << -1
        << plain << QStringLiteral("'a b' is not an account's name");
}

// The message is compared before anything else, so a valid row, whose expected error is empty,
// also proves that no message was left behind.
void TestCommandLine::parsesGates() {
    QFETCH(QStringList, arguments);
    QFETCH(int, command);
    QFETCH(int, threshold);
    QFETCH(QStringList, limits);
    QFETCH(int, timeout);
    QFETCH(int, format);
    QFETCH(QString, error);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(int(line.command), command);
    QCOMPARE(line.error, error);
    // The remaining cells hold no expectation for an invalid line: the row that gives --above 90
    // with --wait, for one, lists -1 as its threshold.
    if (line.command == Command::invalid)
        return;
    QCOMPARE(line.threshold, threshold < 0 ? std::nullopt : std::optional(threshold));
    QCOMPARE(line.limits, limits);
    QCOMPARE(line.timeout, timeout < 0 ? std::nullopt : std::optional(timeout));
    QCOMPARE(int(line.format), format);
}

// Holds messages that the tables above check only for being present or don't cover. A missing
// value and a value out of range have different wordings, and the second one quotes what was
// given.
void TestCommandLine::errorsSayWhatIsWrong_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QString daysValue =
        QStringLiteral("--days needs a value: a whole number from 1 to 36500");
    QTest::newRow("days without value") << QStringList{"--history", "--days"} << daysValue;
    QTest::newRow("days with an empty value") << QStringList{"--history", "--days="} << daysValue;
    QTest::newRow("days out of range")
        << QStringList{"--history", "--days", "0"}
        << QStringLiteral("--days needs a whole number from 1 to 36500, not '0'");
    QTest::newRow("format without value") << QStringList{"--history", "--format"}
                                          << QStringLiteral("--format needs a value: csv or json");
    // The message names on before off whatever the order on the command line, so both rows below
    // share it.
    const QString setupBoth =
        QStringLiteral("--statusline-setup on and --statusline-setup off exclude each other");
    QTest::newRow("status line on and off")
        << QStringList{"--statusline-setup", "on", "--statusline-setup=off"} << setupBoth;
    // Repeating off is accepted as such; the conflict arises with the on that follows, so an
    // earlier repetition must not hide a later contradiction.
    QTest::newRow("status line off and on, repeated")
        << QStringList{"--statusline-setup=off", "--statusline-setup=off", "--statusline-setup",
                       "on"}
        << setupBoth;
}

void TestCommandLine::errorsSayWhatIsWrong() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(line.command, Command::invalid);
    QCOMPARE(line.error, error);
}

// Ties the help text to the exit status constants and to fixed wording. The usage lines are
// compared as the beginning of the text, and the exit status section from its heading to the very
// end, so that section has to stay last and what lies between the two can change without touching
// this test.
void TestCommandLine::helpListsEveryExitStatus() {
    const QString help = helpText();
    QVERIFY(help.startsWith(
        u"Usage: meterling --print [--max-age SECONDS] [--format plain|waybar|json|genmon]\n"
        "                 [--account NAME]\n"
        "       meterling --watch [--notify] [--format plain|waybar|json] [--account NAME]\n"
        "       meterling --history [--format csv|json] [--days N] [--account NAME]\n"
        "       meterling --check [--above PERCENT] [--limit NAME]... [--max-age SECONDS]\n"
        "                 [--format plain|json] [--account NAME]\n"
        "       meterling --wait [--below PERCENT] [--limit NAME]... [--timeout SECONDS]\n"
        "                 [--account NAME]\n"
        "       meterling --statusline | --statusline-setup on|off\n"
        "       meterling [--history-window]\n"));
    const int statuses[] = {exitStatus::ok, exitStatus::failed, exitStatus::usage,
                            exitStatus::notFound, exitStatus::signedOut};
    // Collecting the statuses in a set shows up two constants with the same number: the set would
    // then hold fewer than five, and scripts couldn't tell the outcomes apart.
    QSet<int> distinct;
    for (const int status : statuses) {
        distinct.insert(status);
        // The search text includes the line break, the indent and the two spaces after the number.
        // For status 1 it is thus found only at a line of its own, not in "128+N" or in a number
        // within a sentence.
        QVERIFY2(help.contains(QStringLiteral("\n  %1  ").arg(status)), qPrintable(help));
    }
    QCOMPARE(distinct.size(), 5);
    // The section in full: also the statuses after a signal, and an output that cannot be
    // written.
    QCOMPARE(help.section(QStringLiteral("\nExit status:\n"), 1),
             QStringLiteral(
                 "  0      a reading was printed (--print); every chosen limit is below the\n"
                 "         percent (--check, --wait); the application ended normally\n"
                 "  1      Claude Code gave no usable answer, or standard output could not be\n"
                 "         written (closed, full, or its reader gone, which ends --watch with 0);\n"
                 "         a chosen limit is at or above the percent (--check), or still is when\n"
                 "         the timeout passes (--wait)\n"
                 "  2      the command line was not understood, or --limit names no limit\n"
                 "  3      Claude Code was not found\n"
                 "  4      Claude Code is not signed in\n"
                 "  128+N  ended by signal N: 130 for Ctrl+C (SIGINT), 143 for SIGTERM,\n"
                 "         129 for SIGHUP\n"));
}

// Runs the tests with a core application and no GUI, so no display is needed. The include after it
// brings in the generated meta-object code, which a Q_OBJECT class defined in a source file needs
// in order to link.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
