#include "usage/StatusLine.h"

#include "usage/Readout.h"
#include "usage/Reply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace meterling {

namespace {

std::optional<Limit> window(const QJsonObject& limits, const char* key, Date now) {
    const QJsonObject object = limits.value(QLatin1String(key)).toObject();
    const QJsonValue used = object.value(QLatin1String("used_percentage"));
    if (!used.isDouble())
        return std::nullopt;
    const double truncated = std::trunc(used.toDouble());
    if (!fitsInt64(truncated))
        return std::nullopt;
    const std::optional<Date> resetsAt = parseDate(object.value(QLatin1String("resets_at")));
    if (resetsAt && !(resetsAt->secondsSince1970 > now.secondsSince1970))
        return std::nullopt;
    return Limit{static_cast<std::int64_t>(truncated), resetsAt};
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

QByteArray statusLineText(const std::optional<Usage>& usage, const BarSettings& settings, Date now,
                          bool colour) {
    QString text = barText(usage, settings, now);
    if (colour && usage && usage->session) {
        const Level level = sessionLevel(usage->session->percent);
        if (level != Level::normal) {
            // 256-colour orange, and red; the figure follows "S " at the start of the text.
            const QString start = level == Level::critical ? QStringLiteral("\x1b[31m")
                                                           : QStringLiteral("\x1b[38;5;208m");
            const qsizetype figure = QString::number(usage->session->percent).size() + 1;
            text.insert(2 + figure, QStringLiteral("\x1b[0m"));
            text.insert(2, start);
        }
    }
    return text.toUtf8();
}

} // namespace meterling
