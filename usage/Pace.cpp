/*
 * Estimates when a limit will be full by drawing a straight line from the first reading of the
 * current window to the newest one. The readings must be ordered oldest first, as the last element
 * is taken for the present state. forecast runs this for the session and the week and keeps a time
 * that falls before the reset; upcoming then drops one that `now` has reached.
 */
#include "usage/Pace.h"

namespace meterling {

namespace {} // namespace

const std::optional<Limit>& limitOf(const Reading& reading, LimitKind kind) {
    return kind == LimitKind::session ? reading.session : reading.week;
}

// Percents are whole numbers, so a short span misleads: a single step within one minute would read
// as 60 points an hour.
double minimumPaceSpan(LimitKind kind) {
    return kind == LimitKind::session ? 10 * 60.0 : 2 * 3600.0;
}

std::optional<Pace> pace(const std::vector<Reading>& readings, LimitKind kind) {
    if (readings.empty())
        return std::nullopt;
    const Reading* last = &readings.back();
    const std::optional<Limit>& newest = limitOf(*last, kind);
    // The newest reading decides alone: if it lacks the figure or its window has ended, older
    // readings are not tried.
    if (!newest || !newest->resetsAt ||
        !(newest->resetsAt->secondsSince1970 > last->at.secondsSince1970))
        return std::nullopt;
    const Limit& lastLimit = *newest;
    const Date resetsAt = *lastLimit.resetsAt;
    const Reading* first = last;
    // Looks for the earliest reading of the same window, so a figure from before the reset does
    // not distort the rise. `first` starts out as `last`; without an earlier match the span is
    // zero and is refused below.
    for (const Reading& reading : readings) {
        const std::optional<Limit>& limit = limitOf(reading, kind);
        if (limit && limit->resetsAt && sameWindow(*limit->resetsAt, resetsAt)) {
            first = &reading;
            break;
        }
    }
    const double seconds = last->at - first->at;
    const std::int64_t firstPercent = limitOf(*first, kind)->percent;
    // A flat or falling figure is refused here, which also keeps the rate above zero for the
    // division that gives fullAt. At 100 or more there is nothing left to forecast.
    if (!(seconds >= minimumPaceSpan(kind)) || lastLimit.percent <= firstPercent ||
        lastLimit.percent >= 100)
        return std::nullopt;
    // In doubles: percents are unclamped 64-bit figures and their difference may not fit.
    Pace result;
    result.lastAt = last->at;
    result.lastPercent = lastLimit.percent;
    // From 20% to 50% in 3000 seconds is 0.01 a second; the remaining 50 points then take 5000
    // seconds from the last reading.
    result.percentPerSecond =
        (static_cast<double>(lastLimit.percent) - static_cast<double>(firstPercent)) / seconds;
    result.resetsAt = resetsAt;
    result.fullAt =
        Date{last->at.secondsSince1970 +
             (100.0 - static_cast<double>(lastLimit.percent)) / result.percentPerSecond};
    return result;
}

Forecast forecast(const std::vector<Reading>& readings) {
    Forecast result;
    if (const auto session = pace(readings, LimitKind::session);
        session && session->fullBeforeReset())
        result.sessionFullAt = session->fullAt;
    if (const auto week = pace(readings, LimitKind::week); week && week->fullBeforeReset())
        result.weekFullAt = week->fullAt;
    return result;
}

std::optional<Date> upcoming(std::optional<Date> fullAt, Date now) {
    if (fullAt && fullAt->secondsSince1970 > now.secondsSince1970)
        return fullAt;
    return std::nullopt;
}

// `latest` goes at the end without a look at its time, so it must be no older than the stored
// readings. The list is taken by value because it may grow here.
Forecast forecast(std::vector<Reading> stored, const Reading& latest) {
    if (stored.empty() || !(stored.back() == latest))
        stored.push_back(latest);
    return forecast(stored);
}

} // namespace meterling
