#pragma once

#include "usage/Behaviors.h"
#include "usage/Usage.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>

namespace meterling {

/// Reads one output line of the tool (UTF-8 bytes, without its terminator). No result means the
/// line is not the control response and the next line is to be read; any result ends the
/// exchange. Never yields notFound.
std::optional<UsageResult> parseReply(const QByteArray& line);

/// What the tool answered to the request for what uses the limits (behaviorsRequestLine).
struct BehaviorsAnswer {
    /// Its "behaviors" object as behaviorsFromJson reads it; none when the tool gave none (it
    /// gives null for an account without a claude.ai subscription and when its scan fails), or
    /// answered with an error.
    std::optional<Behaviors> behaviors;
};

/// Reads one output line of the tool after that request: no result means the line is not its
/// answer (the control response whose request id is the request's) and the next line is to be
/// read.
std::optional<BehaviorsAnswer> parseBehaviorsReply(const QByteArray& line);

/// Reads the "rate_limits" object; no Usage when it gives neither a five-hour nor a seven-day
/// limit. Besides those and Fable it reads the other weekly limits ("seven_day_opus",
/// "seven_day_sonnet", "seven_day_oauth_apps" and every other "model_scoped" entry, under its
/// display name; a keyed limit that a model-scoped entry of the same name also gives is read
/// once) and "extra_usage". Anything of an unexpected shape is left out, never guessed. Every
/// text it keeps is printableText: no control character of the answer reaches a view.
std::optional<Usage> parseUsage(const QJsonObject& rateLimits);

/// Reads "extra_usage": none unless it is an object whose "is_enabled" is a boolean; each
/// amount that is not a number of at least 0, and a currency that is not a short code, is left
/// out.
std::optional<ExtraUsage> parseExtraUsage(const QJsonValue& value);

/// Reads one limit object; QJsonValue::Undefined stands for a missing member.
std::optional<Limit> limit(const QJsonValue& value);

/// Reads a reset time: seconds since 1970 as a number, or an RFC 3339 date-time text whose
/// fractional seconds are cut off. QJsonValue::Undefined stands for a missing member.
std::optional<Date> parseDate(const QJsonValue& value);

} // namespace meterling
