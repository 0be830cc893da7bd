#pragma once

#include "usage/Pace.h"
#include "usage/Usage.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace meterling {

/// How close the session is to its limit, as the tray icon and the status line colour it.
enum class Level {
    normal,   ///< below 75%
    high,     ///< from 75%: orange
    critical, ///< from 90%: red
};

/// The level of a session at `percent`.
Level sessionLevel(std::int64_t percent);

/// The menu-bar text, e.g. "S 42% · W 40% · F 3% · L 20%"; a missing figure shows as "-".
QString barText(const std::optional<Usage>& usage, bool showFable, bool showBudget, Date now);

/// Which optional segments the bar text has.
struct BarSettings {
    bool showFable = true;  ///< "F", Fable
    bool showBudget = true; ///< "L", the daily budget
    bool showOther = false; ///< the highest other weekly limit, when above the week's figure
};

/// The bar text with the segments `settings` asks for; the highest other weekly limit comes
/// last, labelled by otherLimitLabel ("S 42% · W 40% · Op 71%"), when it is above the week's
/// figure (or the week's is not known).
QString barText(const std::optional<Usage>& usage, const BarSettings& settings, Date now);

/// The segments of that bar text, in order: "S 42%", "W 40%", …
QStringList barSegments(const std::optional<Usage>& usage, const BarSettings& settings, Date now);

/// One account's part of the bar text when several are shown: its name and its segments
/// apart by spaces, "work S 42% W 40%"; accounts are set apart by readoutSeparator().
QString accountBarText(const QString& name, const std::optional<Usage>& usage,
                       const BarSettings& settings, Date now);

/// What sets the parts of a readout text apart: " · " (a space, U+00B7, a space).
QString readoutSeparator();

/// The widest text a bar text of this shape can grow to, for panels that reserve the room for a
/// label: each figure ("42%", "-") as "100%", the rest as it is ("S 100% · W 100%").
QString labelGuide(const QString& barText);

/// The highest of a reading's other weekly limits, the first of equals; none without any.
std::optional<NamedLimit> highestOtherLimit(const Usage& usage);

/// The two-letter label of another weekly limit in the bar text: "Op" for Opus, "Sn" for
/// Sonnet, "Ap" for OAuth apps, else the first two letters of its name ("Ha" for "Haiku"), so
/// that it never reads as S, W, F or L.
QString otherLimitLabel(const QString& name);

/// The detail line of extra usage, e.g. "Extra usage 12.40 of 50.00 USD this month" for 1240 of
/// 5000 cents (amounts in the currency's major unit through amountText, "-" for one not known);
/// none unless it is enabled.
std::optional<QString> extraUsageLine(const std::optional<ExtraUsage>& extra,
                                      const QLocale& locale = QLocale::system());

/// The plan's name as shown, e.g. "Max" for "max", "Pro" for "pro".
QString planName(const QString& plan);

/// A time span in words: "59m", "1h 0m", "2d 5h"; negative spans read "0m".
QString span(double seconds);

/// The message shown for an outcome that leaves a standing problem: "Claude Code not found"
/// for notFound, "Sign in to Claude Code first (run claude)" for signedOut; none otherwise.
std::optional<QString> problemText(UsageResult::Case outcome);

/// The lines that go with an outcome's problem, after it: for a notFound that says where the
/// tool was looked for, those places a few to a line ("Looked in ~/.local/bin/claude,
/// /opt/homebrew/bin/claude, …") and "Set claudePath in Meterling.conf to the full path of
/// claude."; for one whose claudePath cannot be used, why (`claudePath "claude" is not a full
/// path.`); none otherwise. Joined by spaces, the lines read as one text.
QStringList problemDetails(const UsageResult& result);

/// A problem and its detail lines in one line: "Claude Code not found. Looked in … Set
/// claudePath in Meterling.conf to the full path of claude."; the problem alone without any.
QString problemMessage(const QString& problem, const QStringList& details);

/// The daily budget in percent per day for a reading's week, if it can be worked out.
std::optional<std::int64_t> budget(const std::optional<Usage>& usage, Date now);

/// What may be used per day so that the rest of the week's allowance lasts until its reset.
std::optional<std::int64_t> dailyBudget(std::int64_t week, std::optional<Date> resetsAt, Date now);

/// The hours-and-minutes form of a QLocale time format: the seconds field goes, with any
/// fraction after it and the separator before it ("HH:mm:ss" -> "HH:mm", "h:mm:ss AP" ->
/// "h:mm AP", "HH.mm.ss" -> "HH.mm"); where the seconds carry a label of their own, the label
/// goes instead ("H 'h' mm 'min' ss 's'" -> "H 'h' mm 'min'"). Quoted text is left as it is; a
/// format without seconds comes back unchanged. Use it with
/// `locale.timeFormat(QLocale::ShortFormat)` for a time of day that never shows seconds (the C
/// locale's short format, "HH:mm:ss", has them).
QString hoursAndMinutesFormat(const QString& timeFormat);

/// What a local time shows besides the hours and minutes.
enum class ClockStyle {
    time,           ///< the time of day alone: "14:05"
    weekdayAndTime, ///< after the abbreviated weekday: "Thu 14:05"
};

/// The local time of an instant in hours and minutes, in the locale's style ("14:05",
/// "2:05 PM"), after the weekday in the locale's language for ClockStyle::weekdayAndTime
/// ("Thu 14:05", "Do. 14:05"). Never seconds, whatever the locale's short format holds (the C
/// locale's has them); "-" for an instant more than 10^14 seconds (about three million years)
/// from 1970. Every time shown to the user goes through this function.
QString timeOfDay(Date date, const QLocale& locale = QLocale::system(),
                  ClockStyle style = ClockStyle::time);

/// One limit's detail line, e.g. "Session 42% · resets in 3h 7m" or "Fable -".
QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now);

/// When a limit is full, as its line ends: "full at 15:40" for the session and "full Thu 14:00"
/// for the week, in local time through timeOfDay ("full at -" and "full -" for an instant too
/// far away).
QString fullAtText(Date fullAt, LimitKind kind, const QLocale& locale = QLocale::system());

/// A limit's detail line ending, when `fullAt` is given and after `now` (upcoming()), with " · "
/// and fullAtText, e.g. "Session 42% · resets in 3h 7m · full at 15:40".
QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now,
                  std::optional<Date> fullAt, LimitKind kind,
                  const QLocale& locale = QLocale::system());

/// The daily-budget detail line, e.g. "Daily budget 20% · 60% left over 3d 0h".
QString budgetLine(const std::optional<Usage>& usage, Date now);

/// What the status line needs to know about the refresh state.
struct RefreshStatus {
    bool paused = false;
    std::optional<Date> updated;
    std::optional<Date> failedAt;
    std::optional<QString> problem;
    /// The kind of the newest outcome and when it was taken; none before the first.
    std::optional<UsageResult::Case> outcome;
    std::optional<Date> outcomeAt;
    /// The account's plan, when the reading named it ("max"); the status line ends with it.
    std::optional<QString> plan = std::nullopt;
    /// The lines that go with the problem (problemDetails): the menu shows them after the
    /// status line, and the problem's message (problemMessage) holds them.
    QStringList problemDetails = {};
};

/// The status line: paused, a problem, a failure, the last update or "Updating…".
/// `locale` decides the time-of-day format.
QString statusLine(const RefreshStatus& status, const QLocale& locale = QLocale::system());

/// The readout lines shown in the menu and in tooltips: the three limit lines, the daily-budget
/// line, a line for each other weekly limit ("Opus 71% · resets in 2d 4h"), the extra usage when
/// it is enabled, and the status line.
QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const QLocale& locale = QLocale::system());

/// The same lines with the session and week lines ending in the forecast's full times, each
/// only while it is after `now` (upcoming()).
QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const Forecast& forecast, const QLocale& locale = QLocale::system());

} // namespace meterling
