/*
 * Converts readings to compact JSON and back. The three main limits go through limitJson and
 * readLimit, while addExtras and readExtras handle the other limits and the extra usage for both
 * the full reading and the extras alone, so the two formats share their members. Reading is strict
 * for the main limits, where one malformed member rejects the whole reading, and lenient for the
 * extras, where a bad entry is just skipped.
 */
#include "usage/UsageJson.h"

#include "usage/PrintableText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace meterling {

namespace {

// Up to 2^53 either way a double holds each whole number exactly; beyond it neighbours merge, so
// 2^53 + 1 would be stored as 2^53.
constexpr std::int64_t exactLimit = std::int64_t{1} << 53;

QJsonValue limitJson(const std::optional<Limit>& limit) {
    if (!limit)
        return QJsonValue::Null;
    QJsonObject object;
    if (limit->percent >= -exactLimit && limit->percent <= exactLimit)
        object.insert(QStringLiteral("percent"), static_cast<double>(limit->percent));
    else
        object.insert(QStringLiteral("percent"), QString::number(limit->percent));
    // JSON has no form for infinity or NaN, so such a time is left out and reads back as unknown.
    if (limit->resetsAt && std::isfinite(limit->resetsAt->secondsSince1970))
        object.insert(QStringLiteral("resetsAt"), limit->resetsAt->secondsSince1970);
    return object;
}

// Accepts both forms limitJson writes, a number or decimal text. A fraction such as 42.5 gives
// nothing.
std::optional<std::int64_t> percentOf(const QJsonValue& value) {
    if (value.isDouble()) {
        const double number = value.toDouble();
        // NaN fails the equality and infinity fails fitsInt64. The range has to be checked before
        // the cast, which is undefined for a value int64 cannot hold.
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
    // An absent limit is a valid state, so success is reported with `limit` untouched. Callers
    // must therefore look at `limit` as well as at the result.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    const std::optional<std::int64_t> percent = percentOf(object.value(QLatin1String("percent")));
    if (!percent)
        return false;
    // A figure an older version stored beyond the range is left out, as the answer's would be.
    if (!percentInRange(*percent))
        return true;
    limit = Limit{*percent, std::nullopt};
    const QJsonValue resetsAt = object.value(QLatin1String("resetsAt"));
    if (resetsAt.isDouble())
        limit->resetsAt = Date{resetsAt.toDouble()};
    return true;
}

QJsonValue optionalNumber(std::optional<double> value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

std::optional<double> numberOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

// Adds the others and the extra usage to `object`.
void addExtras(QJsonObject& object, const std::vector<NamedLimit>& others,
               const std::optional<ExtraUsage>& extraUsage) {
    if (!others.empty()) {
        QJsonArray array;
        for (const NamedLimit& other : others) {
            // The limit passed here is always present, so limitJson gives an object and not null.
            // The name is put beside "percent" and "resetsAt", which lets readLimit read the same
            // entry unchanged.
            QJsonObject entry = limitJson(other.limit).toObject();
            entry.insert(QStringLiteral("name"), other.name);
            array.append(entry);
        }
        object.insert(QStringLiteral("others"), array);
    }
    if (extraUsage) {
        QJsonObject extra{
            {QStringLiteral("enabled"), extraUsage->enabled},
            {QStringLiteral("monthlyLimit"), optionalNumber(extraUsage->monthlyLimit)},
            {QStringLiteral("usedCredits"), optionalNumber(extraUsage->usedCredits)},
            {QStringLiteral("utilization"), optionalNumber(extraUsage->utilization)},
        };
        if (extraUsage->currency)
            extra.insert(QStringLiteral("currency"), *extraUsage->currency);
        object.insert(QStringLiteral("extraUsage"), extra);
    }
}

// Entries are appended to `others` and `extraUsage` is set only when found, so the caller passes
// both in empty to get just what the JSON holds.
void readExtras(const QJsonObject& object, std::vector<NamedLimit>& others,
                std::optional<ExtraUsage>& extraUsage) {
    for (const QJsonValue entry : object.value(QLatin1String("others")).toArray()) {
        const QString name =
            printableText(entry.toObject().value(QLatin1String("name")).toString()).simplified();
        std::optional<Limit> limit;
        // readLimit looks a member up by key, so the entry is wrapped in an object under a
        // throwaway key. The second test on `limit` is needed because a percent out of range
        // returns true without setting it.
        if (!name.isEmpty() && readLimit(QJsonObject{{QStringLiteral("l"), entry}}, "l", limit) &&
            limit)
            others.push_back(NamedLimit{name, *limit});
    }
    const QJsonValue extra = object.value(QLatin1String("extraUsage"));
    // A Boolean "enabled" is what makes the member count as extra usage; without it the other
    // figures are ignored. With it, each figure that is null or not a number is simply absent.
    if (extra.isObject() && extra.toObject().value(QLatin1String("enabled")).isBool()) {
        const QJsonObject e = extra.toObject();
        extraUsage =
            ExtraUsage{e.value(QLatin1String("enabled")).toBool(), numberOf(e, "monthlyLimit"),
                       numberOf(e, "usedCredits"), numberOf(e, "utilization"), std::nullopt};
        if (e.value(QLatin1String("currency")).isString())
            extraUsage->currency = printableText(e.value(QLatin1String("currency")).toString());
    }
}

} // namespace

QByteArray usageJson(const Usage& usage) {
    QJsonObject object{
        {QStringLiteral("session"), limitJson(usage.session)},
        {QStringLiteral("week"), limitJson(usage.week)},
        {QStringLiteral("fable"), limitJson(usage.fable)},
    };
    // The three main limits are written as null when unknown, whereas the extras and the plan have
    // no member at all then.
    addExtras(object, usage.others, usage.extraUsage);
    if (usage.plan)
        object.insert(QStringLiteral("plan"), *usage.plan);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray extrasJson(const std::vector<NamedLimit>& others,
                      const std::optional<ExtraUsage>& extraUsage) {
    // Gives zero bytes and not "{}", so a caller can tell that there is nothing to store.
    if (others.empty() && !extraUsage)
        return {};
    QJsonObject object;
    addExtras(object, others, extraUsage);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void extrasFromJson(const QByteArray& json, std::vector<NamedLimit>& others,
                    std::optional<ExtraUsage>& extraUsage) {
    // Text that does not parse gives a null document, whose object is empty, so both outputs stay
    // as they were.
    readExtras(QJsonDocument::fromJson(json).object(), others, extraUsage);
}

std::optional<Usage> usageFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The object check turns away valid JSON of another shape, such as an array. An empty object
    // passes and gives a reading with no limits.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Usage usage;
    if (!readLimit(object, "session", usage.session) || !readLimit(object, "week", usage.week) ||
        !readLimit(object, "fable", usage.fable))
        return std::nullopt;
    readExtras(object, usage.others, usage.extraUsage);
    if (object.value(QLatin1String("plan")).isString())
        usage.plan = printableText(object.value(QLatin1String("plan")).toString());
    return usage;
}

} // namespace meterling
