#include "app/CommandLine.h"

#include "usage/Account.h"

#include <optional>
#include <utility>

namespace meterling {

namespace {

CommandLine invalid(const QString& error) {
    CommandLine line;
    line.command = Command::invalid;
    line.error = error;
    return line;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    std::optional<QString> format;
    std::optional<QString> days;
    std::optional<QString> maxAge;
    std::optional<QString> account;
    bool setupSeen = false;
    // The value of `--name VALUE` or `--name=VALUE`; false when the argument is not that option.
    const auto valueOf = [&arguments](qsizetype& i, QLatin1StringView name,
                                      std::optional<QString>& value) {
        const QString& argument = arguments[i];
        if (argument == name) {
            value = ++i < arguments.size() ? std::optional(arguments[i]) : std::nullopt;
            if (!value)
                value = QString(); // missing: told apart below by the empty text
            return true;
        }
        if (argument.startsWith(name + u'=')) {
            value = argument.mid(name.size() + 1);
            return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--help" || argument == u"-h") {
            line.command = Command::help;
            return line;
        }
        if (argument == u"--version") {
            line.command = Command::version;
            return line;
        }
        const Command mode = argument == u"--print"            ? Command::print
                             : argument == u"--watch"          ? Command::watch
                             : argument == u"--history"        ? Command::history
                             : argument == u"--history-window" ? Command::historyWindow
                             : argument == u"--statusline"     ? Command::statusLine
                                                               : Command::tray;
        std::optional<QString> setup;
        if (mode != Command::tray || valueOf(i, QLatin1StringView("--statusline-setup"), setup)) {
            const Command command = setup ? Command::statusLineSetup : mode;
            if (line.command != Command::tray && line.command != command)
                return invalid(QStringLiteral("--print, --watch, --history, --history-window, "
                                              "--statusline and --statusline-setup exclude each "
                                              "other"));
            line.command = command;
            if (setup) {
                if (*setup != u"on" && *setup != u"off")
                    return invalid(
                        QStringLiteral("--statusline-setup needs on or off, not '%1'").arg(*setup));
                const bool on = *setup == u"on";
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
        if (valueOf(i, QLatin1StringView("--format"), format) ||
            valueOf(i, QLatin1StringView("--days"), days) ||
            valueOf(i, QLatin1StringView("--max-age"), maxAge) ||
            valueOf(i, QLatin1StringView("--account"), account))
            continue;
        if (argument.startsWith(u'-'))
            return invalid(QStringLiteral("unknown option '%1'").arg(argument));
        return invalid(QStringLiteral("unexpected argument '%1'").arg(argument));
    }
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
        } else {
            return invalid(QStringLiteral("--format goes with --print, --watch or --history"));
        }
    }
    if (line.notify && line.command != Command::watch)
        return invalid(QStringLiteral("--notify goes with --watch"));
    if (account) {
        if (line.command != Command::print && line.command != Command::watch &&
            line.command != Command::history)
            return invalid(QStringLiteral("--account goes with --print, --watch or --history"));
        if (!isAccountName(*account))
            return invalid(account->isEmpty()
                               ? QStringLiteral("--account needs a value: an account's name")
                               : QStringLiteral("'%1' is not an account's name").arg(*account));
        line.account = account;
    }
    if (maxAge) {
        if (line.command != Command::print)
            return invalid(QStringLiteral("--max-age goes with --print"));
        bool number = false;
        const int value = maxAge->toInt(&number);
        if (maxAge->isEmpty())
            return invalid(
                QStringLiteral("--max-age needs a value: seconds from 0 to %1").arg(maxMaxAge));
        if (!number || value < 0 || value > maxMaxAge)
            return invalid(QStringLiteral("--max-age needs a whole number of seconds from 0 to "
                                          "%1, not '%2'")
                               .arg(maxMaxAge)
                               .arg(*maxAge));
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
        if (!number || value < 1 || value > maxHistoryDays)
            return invalid(QStringLiteral("--days needs a whole number from 1 to %1, not '%2'")
                               .arg(maxHistoryDays)
                               .arg(*days));
        line.days = value;
    }
    return line;
}

QString helpText() {
    return QStringLiteral(
        "Usage: meterling --print [--max-age SECONDS] [--format plain|waybar|json|genmon]\n"
        "                 [--account NAME]\n"
        "       meterling --watch [--notify] [--format plain|waybar|json] [--account NAME]\n"
        "       meterling --history [--format csv|json] [--days N] [--account NAME]\n"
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
        "  --max-age SECONDS  with --print: the oldest reading to print instead of asking\n"
        "                   (default: the refresh interval; 0 always asks)\n"
        "  --watch          keep refreshing as the tray application does and print the readout\n"
        "                   as one line each time it changes (for status bars)\n"
        "  --history        print the readings kept of the last days, oldest first, and exit\n"
        "                   (kept in $XDG_STATE_HOME/Meterling/history.sqlite, 400 days)\n"
        "  --history-window show the Usage History window until it is closed\n"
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
        "                   --history: csv (the default; time,session,week,fable) or json\n"
        "                   (with the reset times)\n"
        "  --days N         with --history: how many days back (default 7)\n"
        "  --account NAME   with --print, --watch or --history: that account alone (the\n"
        "                   setting \"accounts\"); by default every account\n"
        "  --notify         with --watch: also give desktop notifications near the limits,\n"
        "                   at their resets and when a problem begins, as the tray does\n"
        "  --help           show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0      a reading was printed (--print); the application ended normally\n"
        "  1      Claude Code gave no usable answer, or standard output could not be\n"
        "         written (closed, full, or its reader gone, which ends --watch with 0)\n"
        "  2      the command line was not understood\n"
        "  3      Claude Code was not found\n"
        "  4      Claude Code is not signed in\n"
        "  128+N  ended by signal N: 130 for Ctrl+C (SIGINT), 143 for SIGTERM,\n"
        "         129 for SIGHUP\n");
}

QString unknownAccountMessage(const std::vector<Account>& accounts, const QString& name) {
    QStringList names;
    for (const Account& account : accounts) {
        if (!account.isDefault())
            names << account.name;
    }
    if (names.isEmpty())
        return QStringLiteral("meterling: no account named '%1': no accounts are set up (the "
                              "setting \"accounts\"), so --account has none to choose")
            .arg(name);
    return QStringLiteral("meterling: no account named '%1' (accounts: %2)")
        .arg(name, names.join(QStringLiteral(", ")));
}

} // namespace meterling
