/*
 * Turns the tool's output lines, and the JSON inside them, into usage values. parseReply and
 * parseBehaviorsReply both start at controlResponse, whose empty result tells their caller to read
 * on. parseReply then passes the rate limits to parseUsage, which builds on limit, parseDate and
 * parseExtraUsage. A malformed optional value is dropped by itself, while a reply without a
 * readable session or week limit becomes a failed fetch. Calls share nothing but the compiled
 * patterns and constant tables.
 */
#include "claude/Reply.h"

#include "claude/ClaudeTool.h"
#include "usage/BehaviorsJson.h"
#include "usage/PrintableText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstdint>

namespace meterling {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date (valid for any int year).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // Years are counted from 1 March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down: year -1 falls
    // in era -1, and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // Day within the March-based year: 1 March gives 2 / 5 + 0 = 0, and 1 January (month index 10)
    // gives 1532 / 5 + 0 = 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
    // For 1970-01-01 itself: era 4, yoe 369, doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// `m` must be 1 to 12, as it indexes the table.
int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The internet date-time form without fractional seconds, and nothing else: no date-only form,
// no missing zone, no basic (colon-less) form, no lower-case letters, no surrounding spaces.
std::optional<Date> parseInternetDateTime(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        R"(^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(Z|([+-])([0-9]{2}):([0-9]{2}))$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto field = [&m](int i) {
        return m.capturedView(i).toInt();
    };
    const int year = field(1), month = field(2), day = field(3);
    const int hour = field(4), minute = field(5), second = field(6);
    // The month is tested before daysInMonth uses it as an index. Hour 24 and a leap second
    // written as :60 are refused.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    std::int64_t offset = 0;
    if (m.capturedView(7) != QLatin1String("Z")) {
        const int offHours = field(9), offMinutes = field(10);
        if (offHours > 23 || offMinutes > 59)
            return std::nullopt;
        offset = (offHours * 60 + offMinutes) * 60;
        if (m.capturedView(8) == QLatin1String("-"))
            offset = -offset;
    }
    // The offset is subtracted because a zone east of UTC is ahead of it:
    // 1970-01-01T02:00:00+02:00 has offset 7200 and gives 0.
    const std::int64_t seconds =
        daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return Date{static_cast<double>(seconds)};
}

// The control response `line` carries (its "response" object), if it is one.
std::optional<QJsonObject> controlResponse(const QByteArray& line) {
    // Output that is not JSON is no error here; it only means that the next line is to be read.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    if (top.value(QLatin1String("type")).toString() != QLatin1String("control_response"))
        return std::nullopt;
    const QJsonValue response = top.value(QLatin1String("response"));
    if (!response.isObject())
        return std::nullopt;
    return response.toObject();
}

} // namespace

// A number is taken as it stands. In a text the fraction is cut, not rounded: "12:00:00.999Z" is
// read as "12:00:00Z".
std::optional<Date> parseDate(const QJsonValue& value) {
    if (value.isDouble())
        return Date{value.toDouble()};
    if (!value.isString())
        return std::nullopt;
    // Any Unicode decimal digit counts for \d here, as it does in ICU regular expressions.
    static const QRegularExpression fraction(QStringLiteral(R"(\.\d+)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    QString text = value.toString();
    text.remove(fraction);
    return parseInternetDateTime(text);
}

std::optional<Limit> limit(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    if (object.isEmpty())
        return std::nullopt;
    // Only a JSON number counts: a boolean or a numeric string is not a utilization.
    const QJsonValue utilization = object.value(QLatin1String("utilization"));
    if (!utilization.isDouble())
        return std::nullopt;
    const std::optional<std::int64_t> percent = wholePercent(utilization.toDouble());
    if (!percent)
        return std::nullopt;
    // An unreadable reset time does not cost the limit: the percentage is kept without a date.
    return Limit{*percent, parseDate(object.value(QLatin1String("resets_at")))};
}

std::optional<Usage> parseUsage(const QJsonObject& rateLimits) {
    QJsonArray modelScoped;
    const QJsonValue scoped = rateLimits.value(QLatin1String("model_scoped"));
    if (scoped.isArray()) {
        modelScoped = scoped.toArray();
        for (const QJsonValue element : std::as_const(modelScoped)) {
            if (!element.isObject()) {
                // One element that is not an object discards the whole list. The assignment
                // replaces the array being iterated, so the loop must end right here.
                modelScoped = QJsonArray();
                break;
            }
        }
    }

    Usage usage{limit(rateLimits.value(QLatin1String("five_hour"))),
                limit(rateLimits.value(QLatin1String("seven_day"))), std::nullopt};

    qsizetype fableAt = -1;
    for (qsizetype i = 0; i < modelScoped.size(); ++i) {
        const QJsonValue name = modelScoped.at(i).toObject().value(QLatin1String("display_name"));
        if (!name.isString())
            continue;
        // The first display name containing "fable", in any case, takes the slot; a later one is
        // listed among the others.
        if (name.toString().toLower().contains(QLatin1String("fable"))) {
            usage.fable = limit(modelScoped.at(i));
            // Set even when limit() found nothing, so that the entry does not turn up again in the
            // loop below.
            fableAt = i;
            break;
        }
    }

    std::vector<NamedLimit> named;
    for (qsizetype i = 0; i < modelScoped.size(); ++i) {
        const QJsonValue name = modelScoped.at(i).toObject().value(QLatin1String("display_name"));
        // Cleaning comes before the emptiness test, so a name with nothing left after it drops its
        // entry.
        const QString text =
            name.isString() ? printableText(name.toString()).simplified() : QString();
        if (i == fableAt || text.isEmpty())
            continue;
        if (const std::optional<Limit> figures = limit(modelScoped.at(i)))
            named.push_back(NamedLimit{text, *figures});
    }
    static const std::pair<const char*, const char*> keyed[] = {
        {"seven_day_opus", "Opus"},
        {"seven_day_sonnet", "Sonnet"},
        {"seven_day_oauth_apps", "OAuth apps"},
    };
    for (const auto& [key, title] : keyed) {
        const QString name = QString::fromLatin1(title);
        // The model-scoped entry wins: with a scoped "opus" read, seven_day_opus is skipped.
        // `named` holds just the entries with readable figures, so an unreadable scoped one does
        // not hide the keyed limit.
        const bool alsoScoped = std::any_of(named.begin(), named.end(), [&](const NamedLimit& l) {
            return l.name.compare(name, Qt::CaseInsensitive) == 0;
        });
        if (const std::optional<Limit> figures = limit(rateLimits.value(QLatin1String(key)));
            figures && !alsoScoped)
            usage.others.push_back(NamedLimit{name, *figures});
    }
    // Keyed limits come first, in table order, then the scoped ones in the order of the reply.
    usage.others.insert(usage.others.end(), named.begin(), named.end());
    usage.extraUsage = parseExtraUsage(rateLimits.value(QLatin1String("extra_usage")));

    // Fable, other limits or extra usage alone do not make a reading.
    if (!usage.session && !usage.week)
        return std::nullopt;
    return usage;
}

std::optional<ExtraUsage> parseExtraUsage(const QJsonValue& value) {
    // toObject gives an empty object for any other kind of value, so reading from it before the
    // check below is harmless.
    const QJsonObject object = value.toObject();
    const QJsonValue enabled = object.value(QLatin1String("is_enabled"));
    if (!value.isObject() || !enabled.isBool())
        return std::nullopt;
    // Zero is kept as a real amount; a negative number is treated like a missing one.
    const auto amount = [&object](const char* key) -> std::optional<double> {
        const QJsonValue number = object.value(QLatin1String(key));
        if (number.isDouble() && number.toDouble() >= 0)
            return number.toDouble();
        return std::nullopt;
    };
    ExtraUsage extra{enabled.toBool(), amount("monthly_limit"), amount("used_credits"),
                     amount("utilization"), std::nullopt};
    static const QRegularExpression code(QStringLiteral("^[A-Za-z]{1,8}$"));
    const QJsonValue currency = object.value(QLatin1String("currency"));
    if (currency.isString() && code.match(currency.toString()).hasMatch())
        extra.currency = currency.toString().toUpper();
    return extra;
}

// The request id is not looked at: the first control response is taken as the answer.
std::optional<UsageResult> parseReply(const QByteArray& line) {
    const std::optional<QJsonObject> response = controlResponse(line);
    if (!response)
        return std::nullopt;

    // From here on the line is the answer, so every shortfall is a failed fetch.
    const QJsonObject& control = *response;
    const QJsonValue subtype = control.value(QLatin1String("subtype"));
    if (!subtype.isString() || subtype.toString() != QLatin1String("success"))
        return UsageResult::failed();
    const QJsonValue payloadValue = control.value(QLatin1String("response"));
    if (!payloadValue.isObject())
        return UsageResult::failed();
    const QJsonObject payload = payloadValue.toObject();

    // Only the boolean false means signed out; a 0, null or text here does not.
    const QJsonValue available = payload.value(QLatin1String("rate_limits_available"));
    if (available.isBool() && !available.toBool())
        return UsageResult::signedOut();

    const QJsonValue rateLimits = payload.value(QLatin1String("rate_limits"));
    if (!rateLimits.isObject())
        return UsageResult::failed();
    std::optional<Usage> usage = parseUsage(rateLimits.toObject());
    if (!usage)
        return UsageResult::failed();
    static const QRegularExpression planName(QStringLiteral("^[a-z][a-z_]{0,19}$"));
    const QJsonValue plan = payload.value(QLatin1String("subscription_type"));
    // A plan name of another form, such as "Pro" with its capital, is left out and the result is
    // still ok.
    if (plan.isString() && planName.match(plan.toString()).hasMatch())
        usage->plan = plan.toString();
    return UsageResult::ok(*std::move(usage));
}

std::optional<BehaviorsAnswer> parseBehaviorsReply(const QByteArray& line) {
    const std::optional<QJsonObject> response = controlResponse(line);
    if (!response)
        return std::nullopt;
    const QJsonObject& control = *response;
    // Skips a response to the earlier request, which carries id "1".
    if (control.value(QLatin1String("request_id")).toString() != QLatin1String(behaviorsRequestId))
        return std::nullopt;
    // An error is still the answer: the empty BehaviorsAnswer ends the wait, where no result would
    // keep the caller reading.
    if (control.value(QLatin1String("subtype")).toString() != QLatin1String("success"))
        return BehaviorsAnswer{};
    // The tool's names of the members that Meterling's own form names otherwise.
    static constexpr BehaviorsNames toolNames{"request_count", "session_count", "mcp_servers",
                                              "pct"};
    // A missing payload becomes an empty object, so behaviorsFromJson is then handed an undefined
    // value.
    const QJsonObject payload = control.value(QLatin1String("response")).toObject();
    return BehaviorsAnswer{behaviorsFromJson(payload.value(QLatin1String("behaviors")), toolNames)};
}

} // namespace meterling
