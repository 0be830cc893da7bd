/*
 * Prepares the data of a burn-up chart, its time axis and its hover labels, leaving the drawing to
 * others. burnUp makes one pass over the readings, which must come oldest first, and compares each
 * reset time with the one before to tell where a new window begins. timeAxis then works from the
 * finished chart, whose end may lie after the present.
 */
#include "usage/Chart.h"

#include "usage/Readout.h"
#include "usage/Window.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

constexpr double day = 86400.0;

// Rounding down, not towards zero, keeps times before 1970 from moving to a later millisecond.
QDateTime local(Date date) {
    return QDateTime::fromMSecsSinceEpoch(
               static_cast<qint64>(std::floor(date.secondsSince1970 * 1000.0)))
        .toLocalTime();
}

} // namespace

BurnUp burnUp(const std::vector<Reading>& readings, LimitKind kind, Date now, double span) {
    BurnUp chart;
    chart.from = Date{now.secondsSince1970 - span};
    chart.to = now;
    std::optional<Date> window;
    for (const Reading& reading : readings) {
        const std::optional<Limit>& limit = limitOf(reading, kind);
        if (!limit || reading.at.secondsSince1970 < chart.from.secondsSince1970 ||
            reading.at.secondsSince1970 > now.secondsSince1970)
            continue;
        // A reading without a reset time matches no window, so it starts a run of its own, and so
        // does the reading after it.
        const bool same = window && limit->resetsAt && sameWindow(*limit->resetsAt, *window);
        if (chart.runs.empty() || !same)
            chart.runs.emplace_back();
        chart.runs.back().push_back(ChartPoint{reading.at, limit->percent});
        if (limit->resetsAt && !same) {
            // A window's reset is marked where it falls, within the span.
            const Date reset = *limit->resetsAt;
            // The same window can start a second run after a reading without a reset time; this
            // check keeps its mark from being added twice.
            if (std::none_of(chart.resets.begin(), chart.resets.end(),
                             [&](Date d) { return sameWindow(d, reset); }))
                chart.resets.push_back(reset);
        }
        window = limit->resetsAt;
    }
    chart.pace = pace(readings, kind);
    // A pace whose reset has passed belongs to a finished window.
    if (chart.pace && chart.pace->resetsAt.secondsSince1970 <= now.secondsSince1970)
        chart.pace.reset();
    // The span reaches on to the current window's reset, so that its pace line can be drawn; a
    // window lasts windowLength, so a reset further off than that is no real one.
    if (window && window->secondsSince1970 > now.secondsSince1970)
        chart.to =
            Date{std::min(window->secondsSince1970, now.secondsSince1970 + windowLength(kind))};
    // This must follow the setting of chart.to: measured against now, the current window's coming
    // reset would be removed.
    std::erase_if(chart.resets, [&](Date d) {
        return d.secondsSince1970 < chart.from.secondsSince1970 ||
               d.secondsSince1970 > chart.to.secondsSince1970;
    });
    return chart;
}

std::vector<AxisTick> timeAxis(const BurnUp& chart, LimitKind kind, const QLocale& locale) {
    constexpr std::size_t maxTicks = 16;
    std::vector<AxisTick> ticks;
    // Written as a negation so that a NaN start also ends here, before local converts the time to
    // an integer.
    if (!(std::abs(chart.from.secondsSince1970) <= 1e14))
        return ticks;
    const QDateTime start = local(chart.from);
    QDateTime first;
    double step;
    if (kind == LimitKind::session) {
        // Rounds down to a multiple of three hours: a start at 14:20 gives 12:00, which the loop
        // skips as too early, so the first mark is 15:00.
        first = QDateTime(start.date(), QTime(start.time().hour() - start.time().hour() % 3, 0));
        step = 3 * 3600.0;
    } else {
        first = QDateTime(start.date(), QTime(0, 0));
        step = 2 * day;
    }
    for (Date at{static_cast<double>(first.toSecsSinceEpoch())};
         at.secondsSince1970 <= chart.to.secondsSince1970 && ticks.size() < maxTicks;
         at.secondsSince1970 += step) {
        if (at.secondsSince1970 < chart.from.secondsSince1970)
            continue;
        ticks.push_back({at, kind == LimitKind::session
                                 ? timeOfDay(at, locale)
                                 : locale.toString(local(at), QStringLiteral("ddd d"))});
    }
    return ticks;
}

QString pointLabel(const ChartPoint& point, LimitKind kind, const QLocale& locale) {
    // Every kind but the session gets the weekday, since a time of day alone would recur within
    // its chart.
    const ClockStyle style =
        kind == LimitKind::session ? ClockStyle::time : ClockStyle::weekdayAndTime;
    return timeOfDay(point.at, locale, style) + readoutSeparator() +
           QString::number(point.percent) + u'%';
}

} // namespace meterling
