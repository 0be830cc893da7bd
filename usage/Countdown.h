#pragma once

#include "usage/Pace.h"
#include "usage/Usage.h"

#include <optional>

namespace meterling {

/// The first instant, at or after `from`, right after which a text shown for `usage` changes by
/// itself as time passes: a "resets in" countdown moving on (each minute; each hour while more
/// than a day is left), the daily budget growing, a limit reaching its reset time, a forecast's
/// full time passing. The texts are the readout lines, the bar text and the tooltip that
/// readoutLines, barText and span make; a time shown as a time of day never changes. None when
/// nothing shown depends on the time any more.
std::optional<Date> nextTextChange(const std::optional<Usage>& usage, const Forecast& forecast,
                                   Date from);

/// How soon after showing its texts the tray shows them again for a countdown: never sooner, so
/// that panels hear of a moving countdown once a minute at most. Less than a minute by the
/// timer's leeway, so that a change right after the last one is not put off by a whole minute.
inline constexpr double countdownGapSeconds = 57;

} // namespace meterling
