#pragma once

#include "usage/Behaviors.h"
#include "usage/Outcome.h"
#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace meterling {

/// What a terminal or status-bar readout shows at one moment.
struct BarReadout {
    /// The bar text, e.g. "S 42% · W 40%".
    QString text;
    /// The detail lines of the status menu: three limits, the daily budget, the status line.
    QStringList details;
    /// "ok", "problem", "failed", "paused", or "updating" before the first outcome.
    QString cssClass;
    /// The session percent, when known.
    std::optional<std::int64_t> percentage;

    // What the JSON format carries besides the texts.
    /// The reading shown, if any.
    std::optional<Usage> usage;
    /// When the session and the week fill up at their pace, where that comes before the reset
    /// and is still ahead (upcoming()).
    Forecast forecast;
    /// The daily budget, when it can be worked out.
    std::optional<std::int64_t> dailyBudget;
    /// The refresh state the status line was made from.
    RefreshStatus status;
    /// Whether the figures are not a current reading: paused, failed, a problem, or none yet.
    bool stale = true;
    /// The command that refreshes at once, for formats that offer a click (genmon); empty for
    /// none.
    QString refreshCommand;
    /// The account this readout is of; empty for the default account.
    QString account;
    /// What uses the account's limits, as shown (see withBehaviors).
    std::optional<BehaviorsReport> behaviors;
    /// For the readout of several accounts (see combinedReadout): each account's own.
    std::vector<BarReadout> accounts;

    friend bool operator==(const BarReadout&, const BarReadout&) = default;
};

/// The readout of several accounts from each one's own (`parts`, in order, their `account`
/// set): the bar text of every account in the compact form ("work S 42% W 40% · home S 8%
/// W 12%"), or, when `shown` names one of them, that account's own bar text; the detail lines
/// of each, after a line with its name; the worst class of them ("problem", "failed",
/// "updating", "paused", "ok" in that order); the highest session percent; stale when any is.
/// A single part is returned as it is.
BarReadout combinedReadout(std::vector<BarReadout> parts, const BarSettings& settings, Date now,
                           const std::optional<QString>& shown);

/// The readout for a state: the reading, its refresh status and the two display settings.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now,
                      const QLocale& locale = QLocale::system());

/// The same readout with the forecast's full times at the end of the limit lines.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const Forecast& forecast,
                      const QLocale& locale = QLocale::system());

/// The same readout, its bar text's segments as `settings` asks.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      const BarSettings& settings, Date now, const Forecast& forecast,
                      const QLocale& locale = QLocale::system());

/// `readout` with the report of what uses its account's limits while it is shown at `now`
/// (shownBehaviors): kept for the json format, and its "Mostly: …" line among the details, before
/// the status line.
BarReadout withBehaviors(BarReadout readout, const std::optional<BehaviorsReport>& report,
                         Date now);

/// How a readout is written as one line.
enum class ReadoutFormat {
    plain,    ///< the bar text
    waybar,   ///< a JSON object with text, tooltip (both Pango markup, escaped), class, percentage
    terminal, ///< the bar text, then the status line
    json,     ///< the versioned JSON object of everything a view shows (readoutJsonVersion)
    genmon,   ///< Xfce's generic monitor: <txt>, <tool> and <txtclick>, markup escaped
};

/// The version of the `json` format. Fields are only ever added under one version; a field
/// that changes meaning or goes away takes a new one.
inline constexpr int readoutJsonVersion = 1;

/// The readout as one line of UTF-8 text, without a line feed. Times in the json format are
/// UTC ("2026-12-15T14:05:20Z"); a figure that is not known, or too large for a JSON number to
/// hold exactly, is null.
QByteArray formatReadout(const BarReadout& readout, ReadoutFormat format);

/// `text` with the characters that Pango markup gives a meaning (&, <, >, ", ') escaped.
QString markupEscaped(const QString& text);

/// `argument` quoted for a POSIX shell or GLib's command-line parser: as it is when it holds
/// only safe characters, else in single quotes.
QString shellQuoted(const QString& argument);

} // namespace meterling
