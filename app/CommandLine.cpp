/*
 * Parses the program's arguments into one CommandLine value and words the help and error texts
 * that go with them. parseCommandLine works in two passes: a loop over the arguments settles the
 * mode and keeps most option values as raw text, then the checks after the loop test each value
 * against the final mode and convert it. This lets options stand before or after their mode, so
 * "--days 3 --history" equals "--history --days 3". A problem found in either pass ends the parse
 * through invalid(), so the first one met is the one reported.
 */
#include "app/CommandLine.h"

#include "usage/Account.h"

#include <optional>
#include <tuple>
#include <utility>

namespace meterling {

namespace {

// Starts from a fresh CommandLine, so nothing parsed so far leaks into an invalid result, and sets
// command and error together, which keeps the rule that one comes with the other.
CommandLine invalid(const QString& error) {
    CommandLine line;
    line.command = Command::invalid;
    line.error = error;
    return line;
}

// A whole number from `low` to `high` in `text`; none for anything else.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    // The flag is needed because toInt returns 0 for text it cannot convert, and 0 can lie within
    // the range. Empty text, "7.5", "80%" and numbers too large for an int all clear it.
    bool number = false;
    const int value = text.toInt(&number);
    if (!number || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    // These stay unset until their option is seen, while an empty text means that the option came
    // without a value. The checks below rely on that difference to choose between "needs a value"
    // and "not a valid value" messages.
    std::optional<QString> format;
    std::optional<QString> days;
    std::optional<QString> maxAge;
    std::optional<QString> account;
    bool setupSeen = false;
    std::optional<QString> above;
    std::optional<QString> below;
    std::optional<QString> timeout;
    bool limitGiven = false;
    // The value of `--name VALUE` or `--name=VALUE`; false when the argument is not that option.
    const auto valueOf = [&arguments](qsizetype& i, QLatin1StringView name,
                                      std::optional<QString>& value) {
        // Bound before i moves, so it keeps naming the option itself while arguments[i] becomes
        // its value.
        const QString& argument = arguments[i];
        if (argument == name) {
            // Moving the caller's index makes the loop step over the value. Whatever comes next is
            // taken, even with a leading dash: "--timeout -5" yields "-5", which the range check
            // refuses later. When the option is last, i reaches size() and the loop's own
            // increment takes it one further, which still ends the loop.
            value = ++i < arguments.size() ? std::optional(arguments[i]) : std::nullopt;
            if (!value)
                value = QString(); // missing: told apart below by the empty text
            return true;
        }
        // Matching the name together with the equals sign keeps a longer option that begins with
        // the same letters from matching. "--days=" gives an empty text, the same as a missing
        // value, and "--limit=a=b" gives "a=b".
        if (argument.startsWith(name + u'=')) {
            value = argument.mid(name.size() + 1);
            return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Returns at once, so what follows is not looked at and values already collected are not
        // checked: "--days x --help" shows the help. An error met earlier in the loop still wins,
        // as in "--bogus --help".
        if (argument == u"--help" || argument == u"-h") {
            line.command = Command::help;
            return line;
        }
        if (argument == u"--version") {
            line.command = Command::version;
            return line;
        }
        // Here tray means that the argument is none of the plain mode options. No option selects
        // the tray; it is what remains when no mode is named.
        const Command mode = argument == u"--print"            ? Command::print
                             : argument == u"--watch"          ? Command::watch
                             : argument == u"--history"        ? Command::history
                             : argument == u"--history-window" ? Command::historyWindow
                             : argument == u"--statusline"     ? Command::statusLine
                             : argument == u"--check"          ? Command::check
                             : argument == u"--wait"           ? Command::wait
                                                               : Command::tray;
        std::optional<QString> setup;
        // valueOf runs only when no plain mode matched, so a mode option never moves the index.
        // After a match setup always holds a text, empty if the value is missing, and can
        // therefore tell the two cases apart below.
        if (mode != Command::tray || valueOf(i, QLatin1StringView("--statusline-setup"), setup)) {
            const Command command = setup ? Command::statusLineSetup : mode;
            // Repeating the same mode is accepted; only a different one after the first is
            // refused. A command of tray means that no mode has been seen yet.
            if (line.command != Command::tray && line.command != command)
                return invalid(QStringLiteral("--print, --watch, --history, --history-window, "
                                              "--statusline, --statusline-setup, --check and "
                                              "--wait exclude each other"));
            line.command = command;
            if (setup) {
                if (*setup != u"on" && *setup != u"off")
                    return invalid(
                        QStringLiteral("--statusline-setup needs on or off, not '%1'").arg(*setup));
                const bool on = *setup == u"on";
                // The exchange marks the option as seen and tells whether it was seen before.
                // Without it a first "off" would be taken for a conflict, because statusLineOn
                // starts as true.
                if (std::exchange(setupSeen, true) && on != line.statusLineOn)
                    return invalid(QStringLiteral("--statusline-setup on and --statusline-setup "
                                                  "off exclude each other"));
                line.statusLineOn = on;
            }
            continue;
        }
        if (argument == u"--notify") {
            line.notify = true;
            continue;
        }
        // The chain stops at the first option that matches, so each pass consumes a single option.
        // An argument that does not match leaves the variables untouched, and a repeated option
        // overwrites its earlier value: "--days 3 --days 5" means 5.
        if (valueOf(i, QLatin1StringView("--format"), format) ||
            valueOf(i, QLatin1StringView("--days"), days) ||
            valueOf(i, QLatin1StringView("--max-age"), maxAge) ||
            valueOf(i, QLatin1StringView("--account"), account) ||
            valueOf(i, QLatin1StringView("--above"), above) ||
            valueOf(i, QLatin1StringView("--below"), below) ||
            valueOf(i, QLatin1StringView("--timeout"), timeout))
            continue;
        // Uses a variable of its own for each pass because this option adds up instead of
        // overwriting: "--limit session --limit week" keeps both, in that order.
        if (std::optional<QString> limit; valueOf(i, QLatin1StringView("--limit"), limit)) {
            // Tested after simplifying, so a value made of spaces alone counts as missing.
            if (limit->simplified().isEmpty())
                return invalid(QStringLiteral("--limit needs a value: session, week, fable, any "
                                              "or the name of another limit"));
            line.limits << limit->simplified();
            limitGiven = true;
            continue;
        }
        // Reached only when nothing above took the argument. Modes take no value with an equals
        // sign, so "--print=1" ends here as an unknown option.
        if (argument.startsWith(u'-'))
            return invalid(QStringLiteral("unknown option '%1'").arg(argument));
        return invalid(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
    // The accepted formats depend on the mode, which is certain only now that the loop is over. In
    // each branch the known names are compared first, and what is left over is split into a
    // missing value and an unknown one.
    if (format) {
        if (line.command == Command::history) {
            if (*format == u"csv")
                line.historyFormat = HistoryFormat::csv;
            else if (*format == u"json")
                line.historyFormat = HistoryFormat::json;
            else if (format->isEmpty())
                return invalid(QStringLiteral("--format needs a value: csv or json"));
            else
                return invalid(QStringLiteral("unknown format '%1': csv or json").arg(*format));
        } else if (line.command == Command::print || line.command == Command::watch) {
            // Both modes share this branch and differ in genmon alone. The list of choices and the
            // genmon comparison hang on the same flag, so the message names exactly what is
            // accepted.
            const bool print = line.command == Command::print;
            const QString choices = print ? QStringLiteral("plain, waybar, json or genmon")
                                          : QStringLiteral("plain, waybar or json");
            if (*format == u"plain")
                line.format = ReadoutFormat::plain;
            else if (*format == u"waybar")
                line.format = ReadoutFormat::waybar;
            else if (*format == u"json")
                line.format = ReadoutFormat::json;
            else if (*format == u"genmon" && print)
                line.format = ReadoutFormat::genmon;
            else if (format->isEmpty())
                return invalid(QStringLiteral("--format needs a value: %1").arg(choices));
            else
                return invalid(QStringLiteral("unknown format '%1': %2").arg(*format, choices));
        } else if (line.command == Command::check) {
            // Narrower than for --print: waybar and genmon are refused here as unknown formats.
            if (*format == u"plain")
                line.format = ReadoutFormat::plain;
            else if (*format == u"json")
                line.format = ReadoutFormat::json;
            else if (format->isEmpty())
                return invalid(QStringLiteral("--format needs a value: plain or json"));
            else
                return invalid(QStringLiteral("unknown format '%1': plain or json").arg(*format));
        } else {
            // Reached whatever the value is, also when no mode was given: "--format json" on its
            // own is refused rather than ignored.
            return invalid(
                QStringLiteral("--format goes with --print, --watch, --history or --check"));
        }
    }
    if (line.notify && line.command != Command::watch)
        return invalid(QStringLiteral("--notify goes with --watch"));
    if (account) {
        if (line.command != Command::print && line.command != Command::watch &&
            line.command != Command::history && line.command != Command::check &&
            line.command != Command::wait)
            return invalid(QStringLiteral(
                "--account goes with --print, --watch, --history, --check or --wait"));
        // Judges the text alone, as no list of accounts is at hand here. A name that passes may
        // still match no account, which is the case unknownAccountMessage words.
        if (!isAccountName(*account))
            return invalid(account->isEmpty()
                               ? QStringLiteral("--account needs a value: an account's name")
                               : QStringLiteral("'%1' is not an account's name").arg(*account));
        line.account = account;
    }
    if (maxAge) {
        if (line.command != Command::print && line.command != Command::check)
            return invalid(QStringLiteral("--max-age goes with --print or --check"));
        bool number = false;
        const int value = maxAge->toInt(&number);
        // Empty text would fail the range test as well; testing it first gives it the message
        // about a missing value.
        if (maxAge->isEmpty())
            return invalid(
                QStringLiteral("--max-age needs a value: seconds from 0 to %1").arg(maxMaxAge));
        // Both ends are accepted: 0 and 86400 pass, -1 and 86401 do not. The user's text is filled
        // in last, so a percent sign followed by a digit in it is not taken for a placeholder.
        if (!number || value < 0 || value > maxMaxAge)
            return invalid(QStringLiteral("--max-age needs a whole number of seconds from 0 to "
                                          "%1, not '%2'")
                               .arg(maxMaxAge)
                               .arg(*maxAge));
        // The whole seconds become a double here. The field stays unset without the option, so a
        // given 0 remains distinct from no value at all.
        line.maxAge = value;
    }
    if (days) {
        if (line.command != Command::history)
            return invalid(QStringLiteral("--days goes with --history"));
        if (days->isEmpty())
            return invalid(QStringLiteral("--days needs a value: a whole number from 1 to %1")
                               .arg(maxHistoryDays));
        bool number = false;
        const int value = days->toInt(&number);
        // Unlike --max-age the range starts at 1, so 0 is refused.
        if (!number || value < 1 || value > maxHistoryDays)
            return invalid(QStringLiteral("--days needs a whole number from 1 to %1, not '%2'")
                               .arg(maxHistoryDays)
                               .arg(*days));
        line.days = value;
    }
    // Both options feed the single threshold field. They cannot collide, because each is tied to
    // its own mode and the loop has already refused --check together with --wait.
    for (const auto& [value, name, mode, modeName] :
         {std::tuple(above, QLatin1StringView("--above"), Command::check,
                     QLatin1StringView("--check")),
          std::tuple(below, QLatin1StringView("--below"), Command::wait,
                     QLatin1StringView("--wait"))}) {
        if (!value)
            continue;
        // Comes before the value is looked at, so "--check --below abc" is told that --below goes
        // with --wait, not that abc is no percent.
        if (line.command != mode)
            return invalid(QStringLiteral("%1 goes with %2").arg(name, modeName));
        if (value->isEmpty())
            return invalid(
                QStringLiteral("%1 needs a value: a whole percent from 1 to 100").arg(name));
        // Stored first and tested afterwards: an empty result means bad text or a number outside
        // the range, such as 0 or 101. That empty value never reaches a caller as "not given",
        // since invalid() returns a new object.
        line.threshold = wholeNumber(*value, 1, 100);
        if (!line.threshold)
            return invalid(QStringLiteral("%1 needs a whole percent from 1 to 100, not '%2'")
                               .arg(name, *value));
    }
    // Waits until after the loop because --limit may stand before its mode on the line.
    if (limitGiven && line.command != Command::check && line.command != Command::wait)
        return invalid(QStringLiteral("--limit goes with --check or --wait"));
    if (timeout) {
        if (line.command != Command::wait)
            return invalid(QStringLiteral("--timeout goes with --wait"));
        if (timeout->isEmpty())
            return invalid(QStringLiteral("--timeout needs a value: seconds from 0 to %1")
                               .arg(maxWaitTimeout));
        // Follows the same pattern as the threshold. Here 0 is a valid value and differs from an
        // unset timeout, which sets no bound on the wait.
        line.timeout = wholeNumber(*timeout, 0, maxWaitTimeout);
        if (!line.timeout)
            return invalid(QStringLiteral("--timeout needs a whole number of seconds from 0 to "
                                          "%1, not '%2'")
                               .arg(maxWaitTimeout)
                               .arg(*timeout));
    }
    return line;
}

// Defaults, ranges and exit statuses are written out by hand here, so a change to
// CommandLine::days, to the exitStatus constants or to the formats accepted above has to be
// repeated in this text.
QString helpText() {
    // Adjacent literals join into one string, so each printed line needs its own line feed, and
    // the last one supplies the feed that ends the text.
    return QStringLiteral(
        "Usage: meterling --print [--max-age SECONDS] [--format plain|waybar|json|genmon]\n"
        "                 [--account NAME]\n"
        "       meterling --watch [--notify] [--format plain|waybar|json] [--account NAME]\n"
        "       meterling --history [--format csv|json] [--days N] [--account NAME]\n"
        "       meterling --check [--above PERCENT] [--limit NAME]... [--max-age SECONDS]\n"
        "                 [--format plain|json] [--account NAME]\n"
        "       meterling --wait [--below PERCENT] [--limit NAME]... [--timeout SECONDS]\n"
        "                 [--account NAME]\n"
        "       meterling --statusline | --statusline-setup on|off\n"
        "       meterling [--history-window]\n"
        "\n"
        "Shows how much of your Claude Code usage allowance is used, in the system tray.\n"
        "Without a graphical session it shows the readout in the terminal instead.\n"
        "\n"
        "Options:\n"
        "  --print          print the readout as one line and exit: the newest reading any\n"
        "                   Meterling took, when it is younger than the refresh interval;\n"
        "                   else ask Claude Code (one Meterling at a time asks it)\n"
        "  --max-age SECONDS  with --print or --check: the oldest reading to take instead of\n"
        "                   asking (default: the refresh interval; 0 always asks)\n"
        "  --watch          keep refreshing as the tray application does and print the readout\n"
        "                   as one line each time it changes (for status bars)\n"
        "  --history        print the readings kept of the last days, oldest first, and exit\n"
        "                   (kept in $XDG_STATE_HOME/Meterling/history.sqlite, 400 days)\n"
        "  --history-window show the Usage History window until it is closed\n"
        "  --check          print the readout as --print does; the exit status tells whether\n"
        "                   every chosen limit is below PERCENT (0) or one is not (1)\n"
        "  --above PERCENT  with --check: a whole percent from 1 to 100 (default: the lowest\n"
        "                   \"notifyAt\" threshold; 100 when it has none)\n"
        "  --wait           return once every chosen limit is below PERCENT: at once, or after\n"
        "                   sleeping until the reset that brings them below (reading again\n"
        "                   then, and at least hourly); prints nothing, shows on a terminal\n"
        "                   what it waits for on standard error\n"
        "  --below PERCENT  with --wait: the percent, as --above\n"
        "  --limit NAME     with --check or --wait: a limit to look at (repeat for more):\n"
        "                   session, week, fable, another limit's name as the readout shows\n"
        "                   it (Opus; any case), or any, the default: the session, the week\n"
        "                   and every other weekly limit\n"
        "  --timeout SECONDS  with --wait: give up after that many seconds (status 1)\n"
        "  --statusline     for Claude Code's status line: read its JSON on standard input,\n"
        "                   keep its figures as a reading and print the bar text; never\n"
        "                   asks Claude Code, always exits with status 0\n"
        "  --statusline-setup on|off  add or remove that status line in Claude Code's\n"
        "                   settings file (a status line of your own is left as it is)\n"
        "  --format FORMAT  with --print or --watch: plain (the bar text; the default),\n"
        "                   waybar (a JSON object with text, tooltip, class and percentage;\n"
        "                   --watch adds the class \"paused\"), json (every figure, reset and\n"
        "                   forecast time, the detail lines and the outcome; see the manual)\n"
        "                   or, with --print, genmon (for Xfce's generic monitor); with\n"
        "                   --check: plain or json; with --history: csv (the default;\n"
        "                   time,session,week,fable) or json (with the reset times)\n"
        "  --days N         with --history: how many days back (default 7)\n"
        "  --account NAME   with --print, --watch, --history, --check or --wait: that account\n"
        "                   alone (the setting \"accounts\"); by default every account\n"
        "  --notify         with --watch: also give desktop notifications near the limits,\n"
        "                   at their resets and when a problem begins, as the tray does\n"
        "  --help           show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Exit status:\n"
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
        "         129 for SIGHUP\n");
}

QString unknownAccountMessage(const std::vector<Account>& accounts, const QString& name) {
    QStringList names;
    for (const Account& account : accounts) {
        // The default account is left out of the list, so a configuration that holds it alone
        // leads to the message that no accounts are set up.
        if (!account.isDefault())
            names << account.name;
    }
    if (names.isEmpty())
        return QStringLiteral("meterling: no account named '%1': no accounts are set up (the "
                              "setting \"accounts\"), so --account has none to choose")
            .arg(name);
    // Filling both placeholders in one call keeps a "%2" inside the given name from being replaced
    // by the list. The result has no line feed at its end.
    return QStringLiteral("meterling: no account named '%1' (accounts: %2)")
        .arg(name, names.join(QStringLiteral(", ")));
}

} // namespace meterling
