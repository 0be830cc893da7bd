#include "usage/Readout.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>

namespace meterling {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
// 2^63 as a double: every double d with -2^63 <= d < 2^63 converts to int64 without overflow.
constexpr double twoTo63 = 9223372036854775808.0;

const QString separator = QStringLiteral(" \u00B7 ");

// 100 - week, saturated at the int64 maximum for a week percent far below zero.
std::int64_t leftOver(std::int64_t week) {
    std::int64_t left = 0;
    if (__builtin_sub_overflow(std::int64_t{100}, week, &left))
        return int64Max;
    return left;
}

QString percentText(std::int64_t percent) {
    return QString::number(percent) + u'%';
}

QString figure(const std::optional<Limit>& limit) {
    return limit ? percentText(limit->percent) : QStringLiteral("-");
}

} // namespace

QString barText(const std::optional<Usage>& usage, bool showFable, bool showBudget, Date now) {
    const auto field = [&usage](std::optional<Limit> Usage::*member) {
        return usage ? figure((*usage).*member) : QStringLiteral("-");
    };
    QStringList segments{QStringLiteral("S ") + field(&Usage::session),
                         QStringLiteral("W ") + field(&Usage::week)};
    if (showFable)
        segments << QStringLiteral("F ") + field(&Usage::fable);
    if (showBudget) {
        const std::optional<std::int64_t> b = budget(usage, now);
        segments << QStringLiteral("L ") + (b ? percentText(*b) : QStringLiteral("-"));
    }
    return segments.join(separator);
}

QString span(double seconds) {
    const double minutes = std::trunc(seconds / 60.0);
    // Spans past the int64 range of minutes read as the largest one; negative ones (and NaN) as 0.
    std::int64_t m = 0;
    if (minutes >= twoTo63)
        m = int64Max;
    else if (minutes > 0)
        m = static_cast<std::int64_t>(minutes);
    const std::int64_t hours = (m / 60) % 24;
    if (m >= 1440)
        return QStringLiteral("%1d %2h").arg(m / 1440).arg(hours);
    if (hours != 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(m % 60);
    return QString::number(m) + u'm';
}

std::optional<std::int64_t> budget(const std::optional<Usage>& usage, Date now) {
    if (!usage || !usage->week)
        return std::nullopt;
    return dailyBudget(usage->week->percent, usage->week->resetsAt, now);
}

std::optional<std::int64_t> dailyBudget(std::int64_t week, std::optional<Date> resetsAt, Date now) {
    const std::int64_t left = leftOver(week);
    if (left <= 0)
        return 0;
    if (!resetsAt)
        return std::nullopt;
    const double hours = (*resetsAt - now) / 3600.0;
    if (!(hours > 0))
        return left;
    const double quotient = static_cast<double>(left) * 24.0 / hours - 1e-9;
    const double rounded = std::ceil(quotient);
    // Anything past the int64 range is more than left anyway.
    if (!(rounded < twoTo63))
        return left;
    return std::min(left, static_cast<std::int64_t>(rounded));
}

QString timeOfDay(Date date, const QLocale& locale) {
    // Past about three million years either way there is no sensible local time to show.
    constexpr double limitSeconds = 1e14;
    if (!(std::abs(date.secondsSince1970) <= limitSeconds))
        return QStringLiteral("-");
    const auto msecs = static_cast<qint64>(std::floor(date.secondsSince1970 * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
    return locale.toString(local.time(), QLocale::ShortFormat);
}

QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now) {
    QString line = name + u' ' + figure(limit);
    if (limit && limit->resetsAt)
        line += separator + QStringLiteral("resets in ") + span(*limit->resetsAt - now);
    return line;
}

QString fullAtText(Date fullAt, LimitKind kind, const QLocale& locale) {
    if (kind == LimitKind::session)
        return QStringLiteral("full at ") + timeOfDay(fullAt, locale);
    if (!(std::abs(fullAt.secondsSince1970) <= 1e14))
        return QStringLiteral("full -");
    const auto msecs = static_cast<qint64>(std::floor(fullAt.secondsSince1970 * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
    return QStringLiteral("full ") + locale.toString(local, QStringLiteral("ddd")) + u' ' +
           locale.toString(local.time(), QLocale::ShortFormat);
}

QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now,
                  std::optional<Date> fullAt, LimitKind kind, const QLocale& locale) {
    QString line = limitLine(name, limit, now);
    if (fullAt)
        line += separator + fullAtText(*fullAt, kind, locale);
    return line;
}

QString budgetLine(const std::optional<Usage>& usage, Date now) {
    const QString title = QStringLiteral("Daily budget ");
    const std::optional<std::int64_t> b = budget(usage, now);
    if (b && usage->week->resetsAt) {
        const std::int64_t left = std::max<std::int64_t>(leftOver(usage->week->percent), 0);
        return title + percentText(*b) + separator + percentText(left) +
               QStringLiteral(" left over ") + span(*usage->week->resetsAt - now);
    }
    return title + (b ? percentText(*b) : QStringLiteral("-"));
}

QString statusLine(const RefreshStatus& status, const QLocale& locale) {
    if (status.paused) {
        QString line = QStringLiteral("Paused") + separator + QStringLiteral("Claude isn't open");
        if (status.updated)
            line += separator + QStringLiteral("updated ") + timeOfDay(*status.updated, locale);
        return line;
    }
    if (status.problem)
        return *status.problem;
    if (status.failedAt)
        return QStringLiteral("Update failed ") + timeOfDay(*status.failedAt, locale);
    if (status.updated)
        return QStringLiteral("Updated ") + timeOfDay(*status.updated, locale);
    return QStringLiteral("Updating\u2026");
}

QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const QLocale& locale) {
    const auto part = [&usage](std::optional<Limit> Usage::*member) {
        return usage ? (*usage).*member : std::nullopt;
    };
    return {limitLine(QStringLiteral("Session"), part(&Usage::session), now),
            limitLine(QStringLiteral("Week"), part(&Usage::week), now),
            limitLine(QStringLiteral("Fable"), part(&Usage::fable), now), budgetLine(usage, now),
            statusLine(status, locale)};
}

QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const Forecast& forecast, const QLocale& locale) {
    QStringList lines = readoutLines(usage, status, now, locale);
    if (usage && usage->session && forecast.sessionFullAt)
        lines[0] += separator + fullAtText(*forecast.sessionFullAt, LimitKind::session, locale);
    if (usage && usage->week && forecast.weekFullAt)
        lines[1] += separator + fullAtText(*forecast.weekFullAt, LimitKind::week, locale);
    return lines;
}

std::optional<QString> problemText(UsageResult::Case outcome) {
    switch (outcome) {
    case UsageResult::Case::notFound:
        return QStringLiteral("Claude Code not found");
    case UsageResult::Case::signedOut:
        return QStringLiteral("Sign in to Claude Code first (run claude)");
    case UsageResult::Case::ok:
    case UsageResult::Case::failed:
        break;
    }
    return std::nullopt;
}

} // namespace meterling
