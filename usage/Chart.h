#pragma once

#include "usage/Pace.h"
#include "usage/Reading.h"

#include <QLocale>
#include <QString>
#include <optional>
#include <vector>

namespace meterling {

/// One point of a burn-up chart.
struct ChartPoint {
    Date at;
    std::int64_t percent = 0;
};

/// What one burn-up chart shows: the limit's readings from `from` to `to`, split into the runs
/// of one window each, the reset times that fall in the span, and the pace of the current window.
struct BurnUp {
    Date from;
    Date to;
    std::vector<std::vector<ChartPoint>> runs;
    std::vector<Date> resets;
    std::optional<Pace> pace;
};

/// The burn-up chart of `kind` over the `span` seconds before `now` from `readings` (oldest
/// first). The chart reaches on to the current window's reset when that is later than `now`,
/// but never more than one window's length (windowLength) past `now`: a reset time far off (a
/// "never" such as 9999-12-31) is clipped there, and so are the resets marked.
BurnUp burnUp(const std::vector<Reading>& readings, LimitKind kind, Date now, double span);

/// One mark of a chart's time axis.
struct AxisTick {
    Date at;
    QString label;
};

/// The time axis of `chart` from its start to its end: every third hour on the hour for the
/// session ("09:00", hours and minutes as timeOfDay shows them), every second local midnight
/// for the week ("Tue 15"). At most 16 marks, whatever the chart's length.
std::vector<AxisTick> timeAxis(const BurnUp& chart, LimitKind kind, const QLocale& locale);

/// The hover label of `point`: its local time through timeOfDay (with the weekday on the week's
/// chart) and its percent, e.g. "14:05 · 42%" or "Tue 14:05 · 40%".
QString pointLabel(const ChartPoint& point, LimitKind kind, const QLocale& locale);

} // namespace meterling
