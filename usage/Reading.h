#pragma once

#include "usage/Usage.h"

#include <optional>

namespace meterling {

/// One stored reading: when it was taken and the figures it had (absent stays absent).
struct Reading {
    Date at;
    std::optional<Limit> session;
    std::optional<Limit> week;
    std::optional<Limit> fable;
    /// The other weekly limits and the extra usage, as in Usage.
    std::vector<NamedLimit> others = {};
    std::optional<ExtraUsage> extraUsage = std::nullopt;

    friend bool operator==(const Reading&, const Reading&) = default;
};

/// The reading of `usage` taken at `at`.
inline Reading readingOf(Date at, const Usage& usage) {
    return Reading{at, usage.session, usage.week, usage.fable, usage.others, usage.extraUsage};
}

} // namespace meterling
