#pragma once

#include "usage/Reading.h"
#include "usage/Usage.h"
#include "usage/Window.h"

#include <optional>
#include <vector>

namespace meterling {

/// The rise of one limit's percent over the stored readings of its current window.
struct Pace {
    /// The last reading of the window: when, and its percent.
    Date lastAt;
    std::int64_t lastPercent = 0;
    /// The rise in percent per second over the window's readings; always above zero.
    double percentPerSecond = 0;
    /// When the window resets.
    Date resetsAt;
    /// When 100% is reached at this rate (on or after lastAt).
    Date fullAt;

    /// Whether 100% comes before the window resets.
    bool fullBeforeReset() const { return fullAt.secondsSince1970 < resetsAt.secondsSince1970; }
};

/// The limit of `kind` in `reading`: its session or its week.
const std::optional<Limit>& limitOf(const Reading& reading, LimitKind kind);

/// The least time the readings of a window must span before their rate counts: 10 minutes for
/// the session, 2 hours for the week.
double minimumPaceSpan(LimitKind kind);

/// The pace of `kind` from `readings` (oldest first). The window is that of the newest reading,
/// which must have the limit with a reset time after its own time (else there is no current
/// window to speak of, and none is taken from an older reading); its readings are those of the
/// same window (sameWindow). None when fewer than two readings span minimumPaceSpan, when the
/// percent did not rise from the first to the last of them, or when the last is already at 100%
/// or more.
std::optional<Pace> pace(const std::vector<Reading>& readings, LimitKind kind);

/// When each limit reaches 100% before its reset, if it does at its current pace.
struct Forecast {
    std::optional<Date> sessionFullAt;
    std::optional<Date> weekFullAt;

    friend bool operator==(const Forecast&, const Forecast&) = default;
};

/// The forecast from `readings` (oldest first): each limit's fullAt when its pace reaches 100%
/// before the reset. Every time given lies on or after the newest reading and before the reset.
Forecast forecast(const std::vector<Reading>& readings);

/// `fullAt` as shown at `now`: none unless it lies after `now`. A forecast is worked out when a
/// reading comes; shown later (paused, or between refreshes) its time may have passed.
std::optional<Date> upcoming(std::optional<Date> fullAt, Date now);

/// How far back readings can share the current window's reset time: a week, the longest window.
inline constexpr double paceLookbackSeconds = 7 * 86400.0;

/// The forecast from `stored` (oldest first) and `latest`, the reading just taken, which counts
/// once whether or not `stored` already ends with it (the store may have failed to keep it).
Forecast forecast(std::vector<Reading> stored, const Reading& latest);

} // namespace meterling
