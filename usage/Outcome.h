#pragma once

#include "usage/Behaviors.h"
#include "usage/Usage.h"

#include <QString>
#include <optional>

namespace meterling {

/// One fetch outcome and when it was taken. Shared between the user's Meterling processes
/// through the history store, so that every view shows the same one.
struct Outcome {
    UsageResult result;
    Date at;
    /// For a reading completed from a partial one (Claude Code's status line carries the
    /// session and the week only): when the whole reading its other figures come from was
    /// taken, or the start of 1970 when there was none. Absent for an outcome taken whole.
    std::optional<Date> wholeAt = std::nullopt;
    /// The account's newest report of what uses its limits, as stored beside the outcome (it is
    /// taken apart from the figures, at its own time); none before the first.
    std::optional<BehaviorsReport> behaviors = std::nullopt;

    friend bool operator==(const Outcome&, const Outcome&) = default;
};

/// How outcome kinds are named where they leave the program (the store, --format json): "ok",
/// "notFound", "signedOut", "failed".
QString outcomeName(UsageResult::Case kind);

/// The kind named `name` by outcomeName; none for any other text.
std::optional<UsageResult::Case> outcomeKind(const QString& name);

/// The outcome of a partial reading `partial` taken at `at`, completed from `previous` (the
/// newest stored outcome): each figure comes from the newest reading that has it, as long as
/// that reading's window has not reset by `at` (a figure without a reset time is not carried
/// over). The report of what uses the limits is the previous one's. None when neither has a
/// session or a week figure to show.
std::optional<Outcome> completedReading(const Usage& partial, Date at,
                                        const std::optional<Outcome>& previous);

/// Whether an outcome taken at `at` can stand for a fetch at `now` that accepts outcomes up to
/// `maxAgeSeconds` old: younger than that, and not from the future (a clock set back since it
/// was taken makes it stale, so that a wrong clock cannot freeze the figures). A `maxAgeSeconds`
/// of zero or less accepts nothing.
bool isFresh(Date at, Date now, double maxAgeSeconds);

} // namespace meterling
