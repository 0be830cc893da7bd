#pragma once

#include "usage/Account.h"
#include "usage/BarReadout.h"
#include "usage/HistoryFormat.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace meterling {

/// What the command line asks for.
enum class Command {
    tray,            ///< no arguments: the tray application
    print,           ///< --print: one readout line, then exit
    watch,           ///< --watch: a readout line at each change, until standard output goes away
    history,         ///< --history: the stored readings of the last days, then exit
    historyWindow,   ///< --history-window: the "Usage History" window on its own, until closed
    statusLine,      ///< --statusline: Claude Code's status line, from its input on stdin
    statusLineSetup, ///< --statusline-setup on|off: Meterling in Claude Code's settings
    check,           ///< --check: the readout, and whether the chosen limits are below a percent
    wait,            ///< --wait: until the chosen limits are below a percent
    help,            ///< --help
    version,         ///< --version
    invalid,         ///< not understood; CommandLine::error says why
};

/// Exit statuses of the program; listed in the help text.
namespace exitStatus {
inline constexpr int ok = 0;           ///< a reading was printed (and --help, --version)
inline constexpr int failed = 1;       ///< no usable answer, or the readout could not be written
inline constexpr int limitReached = 1; ///< --check: a chosen limit at or above the percent;
                                       ///< --wait: still so when the timeout passed
inline constexpr int usage = 2;        ///< the command line was not understood
inline constexpr int notFound = 3;     ///< the tool was not found
inline constexpr int signedOut = 4;    ///< the tool is not signed in
} // namespace exitStatus

/// The largest --days accepted: a hundred years.
inline constexpr int maxHistoryDays = 36'500;

/// The largest --max-age accepted: a day, the longest refresh interval.
inline constexpr int maxMaxAge = 86'400;

/// The largest --timeout accepted: thirty days, more than any limit's window.
inline constexpr int maxWaitTimeout = 30 * 86'400;

/// A parsed command line.
struct CommandLine {
    Command command = Command::tray;
    /// The readout format of --print and --watch: plain, waybar, json, or (--print) genmon.
    ReadoutFormat format = ReadoutFormat::plain;
    /// --max-age: how old a stored outcome --print and --check may take instead of asking the
    /// tool, in seconds (0 to maxMaxAge); none: the refresh interval.
    std::optional<double> maxAge;
    /// --statusline-setup: on (true) or off.
    bool statusLineOn = true;
    /// --account NAME: the one account --print, --watch, --history, --check and --wait are about.
    std::optional<QString> account;
    /// --notify: --watch also gives desktop notifications near the limits.
    bool notify = false;
    /// The format of --history: csv or json.
    HistoryFormat historyFormat = HistoryFormat::csv;
    /// How many days back --history reaches (1 to maxHistoryDays).
    int days = 7;
    /// --above (--check) or --below (--wait): the whole percent, 1 to 100, that the chosen limits
    /// must stay below; none: the lowest "notifyAt" threshold.
    std::optional<int> threshold;
    /// --limit NAME, each with its spaces simplified (as the tool's names are) and in order: the
    /// limits --check and --wait look at; none: any (the session, the week and every other weekly
    /// limit).
    QStringList limits;
    /// --timeout: the longest --wait waits, in whole seconds (0 to maxWaitTimeout); none: no
    /// limit.
    std::optional<int> timeout;
    /// Why the command line was not understood; set exactly when command is invalid.
    QString error;
};

/// Reads the arguments that follow the program name. Options are taken in order: --help and
/// --version end the reading; an unknown option, a stray argument, two of --print, --watch,
/// --history, --history-window, --check and --wait (or --statusline-setup on and off), a missing
/// or unknown format (plain, waybar or json with --print and --watch, genmon with --print, plain
/// or json with --check, csv or json with --history), --format without one of them, --notify
/// without --watch, --max-age that is not a whole number from 0 to maxMaxAge or comes without
/// --print or --check, --days that is not a whole number from 1 to maxHistoryDays or comes
/// without --history, --above without --check or --below without --wait or either not a whole
/// percent from 1 to 100, --limit without a name or without --check or --wait, or --timeout that
/// is not a whole number from 0 to maxWaitTimeout or comes without --wait make the line invalid.
/// The names of --limit are checked against a reading, not here.
CommandLine parseCommandLine(const QStringList& arguments);

/// The text of --help: usage, options and exit statuses, ending with a line feed.
QString helpText();

/// What --account NAME says when no account of `accounts` is named `name`, listing those there
/// are, e.g. "meterling: no account named 'play' (accounts: work, home)", or saying that there
/// are none (the default account alone).
QString unknownAccountMessage(const std::vector<Account>& accounts, const QString& name);

} // namespace meterling
