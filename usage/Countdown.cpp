#include "usage/Countdown.h"

#include "usage/Readout.h"

#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

// The instant right after which span(resetsAt - t) changes, for t at or after `from`.
std::optional<Date> spanChange(Date resetsAt, Date from) {
    const double left = resetsAt - from;
    if (!(left >= 60))
        return std::nullopt; // "0m" from here on
    const double minutes = std::trunc(left / 60);
    // "2d 5h" moves on with the hour, "5h 7m" and "7m" with the minute.
    const double step = minutes >= 1440 ? 3600 : 60;
    return Date{resetsAt.secondsSince1970 - std::floor(left / step) * step};
}

// The instant right after which the daily budget of `week` changes, for t at or after `from`.
std::optional<Date> budgetChange(const Limit& week, Date from) {
    if (!week.resetsAt)
        return std::nullopt;
    const std::optional<std::int64_t> shown = dailyBudget(week.percent, week.resetsAt, from);
    const double left = 100.0 - static_cast<double>(week.percent);
    // At the most it stays as it is until the reset.
    if (!shown || !(left > 0) || static_cast<double>(*shown) >= left || *shown <= 0)
        return std::nullopt;
    // The budget is ceil(left * 24 / hours): it grows when the hours fall below left * 24 / it.
    const double at = week.resetsAt->secondsSince1970 - 86400.0 * left / (*shown + 1e-9);
    return Date{std::max(at, from.secondsSince1970)};
}

void keepEarliest(std::optional<Date>& earliest, std::optional<Date> candidate, Date from) {
    if (candidate && candidate->secondsSince1970 >= from.secondsSince1970 &&
        (!earliest || candidate->secondsSince1970 < earliest->secondsSince1970))
        earliest = candidate;
}

} // namespace

std::optional<Date> nextTextChange(const std::optional<Usage>& usage, const Forecast& forecast,
                                   Date from) {
    std::optional<Date> earliest;
    if (!usage)
        return earliest;
    std::vector<const Limit*> limits;
    for (const auto* limit : {&usage->session, &usage->week, &usage->fable})
        if (*limit)
            limits.push_back(&**limit);
    for (const NamedLimit& other : usage->others)
        limits.push_back(&other.limit);
    for (const Limit* limit : limits) {
        if (!limit->resetsAt)
            continue;
        keepEarliest(earliest, spanChange(*limit->resetsAt, from), from);
        // The limit resets: the warning for it ends.
        keepEarliest(earliest, *limit->resetsAt, from);
    }
    if (usage->week)
        keepEarliest(earliest, budgetChange(*usage->week, from), from);
    keepEarliest(earliest, forecast.sessionFullAt, from);
    keepEarliest(earliest, forecast.weekFullAt, from);
    return earliest;
}

} // namespace meterling
