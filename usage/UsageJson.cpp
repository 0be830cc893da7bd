#include "usage/UsageJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace meterling {

namespace {

constexpr std::int64_t exactLimit = std::int64_t{1} << 53;

QJsonValue limitJson(const std::optional<Limit>& limit) {
    if (!limit)
        return QJsonValue::Null;
    QJsonObject object;
    if (limit->percent >= -exactLimit && limit->percent <= exactLimit)
        object.insert(QStringLiteral("percent"), static_cast<double>(limit->percent));
    else
        object.insert(QStringLiteral("percent"), QString::number(limit->percent));
    if (limit->resetsAt && std::isfinite(limit->resetsAt->secondsSince1970))
        object.insert(QStringLiteral("resetsAt"), limit->resetsAt->secondsSince1970);
    return object;
}

std::optional<std::int64_t> percentOf(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::trunc(number) == number && fitsInt64(number))
            return static_cast<std::int64_t>(number);
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        const qlonglong number = value.toString().toLongLong(&ok);
        if (ok)
            return number;
    }
    return std::nullopt;
}

// False when the member is there but is not a limit: the whole reading is then unreadable.
bool readLimit(const QJsonObject& usage, const char* key, std::optional<Limit>& limit) {
    const QJsonValue value = usage.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    const std::optional<std::int64_t> percent = percentOf(object.value(QLatin1String("percent")));
    if (!percent)
        return false;
    limit = Limit{*percent, std::nullopt};
    const QJsonValue resetsAt = object.value(QLatin1String("resetsAt"));
    if (resetsAt.isDouble())
        limit->resetsAt = Date{resetsAt.toDouble()};
    return true;
}

} // namespace

QByteArray usageJson(const Usage& usage) {
    const QJsonObject object{
        {QStringLiteral("session"), limitJson(usage.session)},
        {QStringLiteral("week"), limitJson(usage.week)},
        {QStringLiteral("fable"), limitJson(usage.fable)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Usage> usageFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Usage usage;
    if (!readLimit(object, "session", usage.session) || !readLimit(object, "week", usage.week) ||
        !readLimit(object, "fable", usage.fable))
        return std::nullopt;
    return usage;
}

} // namespace meterling
