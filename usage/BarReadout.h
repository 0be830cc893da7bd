#pragma once

#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>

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

    friend bool operator==(const BarReadout&, const BarReadout&) = default;
};

/// The readout for a state: the reading, its refresh status and the two display settings.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now,
                      const QLocale& locale = QLocale::system());

/// The same readout with the forecast's full times at the end of the limit lines.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const Forecast& forecast,
                      const QLocale& locale = QLocale::system());

/// How a readout is written as one line.
enum class ReadoutFormat {
    plain,    ///< the bar text
    waybar,   ///< a JSON object with text, tooltip, class and percentage
    terminal, ///< the bar text, then the status line
};

/// The readout as one line of UTF-8 text, without a line feed.
QByteArray formatReadout(const BarReadout& readout, ReadoutFormat format);

} // namespace meterling
