#pragma once

#include "usage/Usage.h"

#include <cmath>

namespace meterling {

/// The two windows a pace is worked out for.
enum class LimitKind {
    session, ///< the five-hour window
    week,    ///< the seven-day window
};

/// How long a window of `kind` lasts: five hours for the session, seven days for the week.
inline constexpr double windowLength(LimitKind kind) {
    return kind == LimitKind::session ? 5 * 3600.0 : 7 * 86400.0;
}

/// Reset times less than this apart name the same window. The tool's reset time of one window
/// moves by seconds from one answer to the next, and cutting the fraction turns
/// "12:59:59.999Z" and "13:00:00.000Z" into times a whole second apart; two windows of a limit
/// lie at least five hours apart.
inline constexpr double sameWindowSeconds = 3600;

/// Whether the reset times `a` and `b` name the same window (see sameWindowSeconds); false when
/// either is not a number.
inline bool sameWindow(Date a, Date b) {
    return std::abs(a - b) < sameWindowSeconds;
}

} // namespace meterling
