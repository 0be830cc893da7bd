/*
 * Chooses limits from a reading, judges them against a percent and works out when a shut gate
 * should look again. The path runs from selectLimits through gateVerdict, whose verdict feeds both
 * nextWaitStep and the texts shown to the user. Nothing is kept between calls: the reset time last
 * waited for comes back in as `waited`, and `now` is a parameter, so a verdict, its step and its
 * line agree when they are given the same one.
 */
#include "usage/LimitGate.h"

#include "usage/Readout.h"
#include "usage/Window.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

const QString session = QStringLiteral("session");
const QString week = QStringLiteral("week");
const QString fable = QStringLiteral("fable");
const QString any = QStringLiteral("any");

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool named(const QStringList& names, const QString& name) {
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& one) { return sameName(one, name); });
}

// A limit as the gate's texts name it: after its account's name, if any.
QString shownName(const GatedLimit& limit) {
    return limit.account.isEmpty() ? limit.name : limit.account + u' ' + limit.name;
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items) {
    // value(0) gives an empty string for an empty list, where first() or an index would assert.
    if (items.size() < 2)
        return items.value(0);
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

// A time of day, after its weekday when it is not on the day of `now`.
QString shownTime(Date at, Date now, const QLocale& locale) {
    const auto day = [](Date date) {
        return QDateTime::fromMSecsSinceEpoch(
                   static_cast<qint64>(std::floor(date.secondsSince1970 * 1000.0)))
            .toLocalTime()
            .date();
    };
    // The distance is tested first, so a time far from `now` is not converted to a date. The dates
    // are compared too, because 23:50 and 00:10 are 20 minutes apart and still need the weekday.
    const bool sameDay = std::abs(at - now) < 86400 && day(at) == day(now);
    return timeOfDay(at, locale, sameDay ? ClockStyle::time : ClockStyle::weekdayAndTime);
}

} // namespace

LimitSelection selectLimits(const Usage& usage, const QStringList& names, const QString& account,
                            Date readAt) {
    // No names at all mean the same as "any".
    const bool anyOf = names.isEmpty() || named(names, any);
    LimitSelection selection;
    // A limit goes in even without a figure, so that a name the reading knows is not taken for
    // unmatched; gateVerdict passes over it later.
    const auto add = [&](const QString& name, const std::optional<Limit>& limit) {
        selection.limits.push_back(GatedLimit{account, name, limit, readAt});
    };
    if (anyOf || named(names, session))
        add(session, usage.session);
    if (anyOf || named(names, week))
        add(week, usage.week);
    // Fable has to be asked for by name: `anyOf` is left out here on purpose.
    if (named(names, fable))
        add(fable, usage.fable);
    // The loop runs over the limits, not the names, so a name given twice, or beside "any", still
    // adds its limit once.
    for (const NamedLimit& other : usage.others) {
        if (anyOf || named(names, other.name))
            add(other.name, other.limit);
    }
    // The fixed names count as matched whatever the reading holds. An unknown name is kept as
    // typed, and as often as it was typed.
    for (const QString& name : names) {
        const bool fixed = sameName(name, session) || sameName(name, week) ||
                           sameName(name, fable) || sameName(name, any);
        const bool other = std::any_of(usage.others.begin(), usage.others.end(),
                                       [&](const NamedLimit& l) { return sameName(l.name, name); });
        if (!fixed && !other)
            selection.unmatched << name;
    }
    return selection;
}

QStringList limitNames(const Usage& usage) {
    QStringList names{session, week, fable, any};
    for (const NamedLimit& other : usage.others)
        names << other.name;
    return names;
}

GateVerdict gateVerdict(const std::vector<GatedLimit>& limits, int below, Date now) {
    GateVerdict verdict;
    bool allClear = true;
    for (const GatedLimit& one : limits) {
        // Reaching the percent is enough to block: with `below` 90, a figure of 90 blocks and 89
        // does not.
        if (!one.limit || one.limit->percent < below)
            continue;
        verdict.blocking.push_back(one);
        const std::optional<Date> reset = one.limit->resetsAt;
        // The reset must fall between the reading and `now`. Read at 1000 with a reset at 1500, a
        // figure is outdated at 1600; read at 1550 with that same reset, it is not, since reading
        // again at once would gain nothing.
        if (reset && *reset - one.readAt > 0 && !(*reset - now > 0) &&
            (!verdict.outdatedBy || *reset - *verdict.outdatedBy > 0))
            verdict.outdatedBy = reset;
        // One blocking limit without a reset ahead makes the common clearing time unknown. The
        // loop still goes on, to collect the other blocking limits and the latest outdatedBy.
        if (!reset || !(*reset - now > 0)) {
            allClear = false;
            continue;
        }
        // All of them must have reset before the gate can open, so the latest counts: resets at
        // 2000 and 5000 give 5000.
        if (!verdict.clearsAt || *reset - *verdict.clearsAt > 0)
            verdict.clearsAt = reset;
    }
    if (!allClear)
        verdict.clearsAt.reset();
    return verdict;
}

WaitStep nextWaitStep(const GateVerdict& verdict, std::optional<Date> waited, Date now,
                      double refreshPeriod) {
    // This comes before the refresh interval applies: the figure belongs to an ended window, so
    // there is nothing to wait for. The reset handed back tells the caller how new the next
    // reading must be.
    if (verdict.outdatedBy)
        return {now, verdict.outdatedBy};
    const Date again{now.secondsSince1970 + refreshPeriod};
    const std::optional<Date> reset = verdict.clearsAt;
    // Without the `waited` test, a reset time that creeps on by seconds would cause a wake-up
    // every few seconds while the figure stays high.
    if (!reset || !(*reset - now > 0) || (waited && sameWindow(*reset, *waited)))
        return {again, std::nullopt};
    const Date wake{reset->secondsSince1970 + resetMarginSeconds};
    // With a refresh interval of 300 seconds and a reset two hours off, the wake time would be
    // 7205 seconds away. That is past 3600, so the wait wakes after an hour and names no reset, as
    // it is not waking for one.
    const Date longest{now.secondsSince1970 + std::max(longestSleepSeconds, refreshPeriod)};
    if (wake - longest > 0)
        return {longest, std::nullopt};
    return {wake, reset};
}

QString waitLine(const GateVerdict& verdict, int below, const WaitStep& step, Date now,
                 const QLocale& locale) {
    QStringList names;
    for (const GatedLimit& one : verdict.blocking)
        names << shownName(one);
    QString line = QStringLiteral("Waiting for %1 below %2%").arg(listed(names)).arg(below);
    // This shows the reset itself, not step.wakeAt, which lies a margin later or, for a distant
    // reset, earlier.
    if (verdict.clearsAt)
        return line + QStringLiteral(" · resets ") + shownTime(*verdict.clearsAt, now, locale);
    return line + QStringLiteral(" · reading again at ") + shownTime(step.wakeAt, now, locale);
}

QString waitForReadingLine(Date again, Date now, const QLocale& locale) {
    return QStringLiteral("Waiting for a reading from Claude Code · trying again at ") +
           shownTime(again, now, locale);
}

QString blockingText(const GateVerdict& verdict, int below, Date now, const QLocale& locale) {
    if (verdict.open())
        return {};
    QStringList parts;
    for (const GatedLimit& one : verdict.blocking) {
        // The figure is read without a check, which relies on gateVerdict putting no limit without
        // one among the blocking.
        QString part = shownName(one) + u' ' + QString::number(one.limit->percent) + u'%';
        if (one.limit->resetsAt && *one.limit->resetsAt - now > 0)
            part +=
                QStringLiteral(" (resets ") + shownTime(*one.limit->resetsAt, now, locale) + u')';
        parts << part;
    }
    // The percent is filled in before the names are joined on, so a percent sign in those parts is
    // not taken for a placeholder.
    return QStringLiteral("At or above %1%: ").arg(below) + parts.join(QStringLiteral(", "));
}

} // namespace meterling
