#pragma once

#include "usage/Usage.h"

#include <QString>
#include <optional>

namespace meterling {

/// One fetch outcome and when it was taken. Shared between the user's Meterling processes
/// through the history store, so that every view shows the same one.
struct Outcome {
    UsageResult result;
    Date at;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// How outcome kinds are named where they leave the program (the store, --format json): "ok",
/// "notFound", "signedOut", "failed".
QString outcomeName(UsageResult::Case kind);

/// The kind named `name` by outcomeName; none for any other text.
std::optional<UsageResult::Case> outcomeKind(const QString& name);

/// Whether an outcome taken at `at` can stand for a fetch at `now` that accepts outcomes up to
/// `maxAgeSeconds` old: younger than that, and not from the future (a clock set back since it
/// was taken makes it stale, so that a wrong clock cannot freeze the figures). A `maxAgeSeconds`
/// of zero or less accepts nothing.
bool isFresh(Date at, Date now, double maxAgeSeconds);

} // namespace meterling
