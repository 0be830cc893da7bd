/*
 * Reads the session and week figures from a status-line JSON text, using the same date reading as
 * the tool's replies. statusLineUsage passes the one `now` to both windows, so they are judged at
 * the same moment.
 */
#include "claude/StatusLineInput.h"

#include "claude/Reply.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace meterling {

namespace {

std::optional<Limit> window(const QJsonObject& limits, const char* key, Date now) {
    // A missing window becomes an empty object and fails the number test below.
    const QJsonObject object = limits.value(QLatin1String(key)).toObject();
    const QJsonValue used = object.value(QLatin1String("used_percentage"));
    if (!used.isDouble())
        return std::nullopt;
    const std::optional<std::int64_t> percent = wholePercent(used.toDouble());
    if (!percent)
        return std::nullopt;
    const std::optional<Date> resetsAt = parseDate(object.value(QLatin1String("resets_at")));
    // A reset exactly at `now` counts as passed. Without a readable reset time the figure is kept.
    if (resetsAt && !(resetsAt->secondsSince1970 > now.secondsSince1970))
        return std::nullopt;
    return Limit{*percent, resetsAt};
}

} // namespace

std::optional<Usage> statusLineUsage(const QByteArray& input, Date now) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject limits = document.object().value(QLatin1String("rate_limits")).toObject();
    Usage usage{window(limits, "five_hour", now), window(limits, "seven_day", now), std::nullopt};
    if (!usage.session && !usage.week)
        return std::nullopt;
    return usage;
}

} // namespace meterling
