#pragma once

#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace meterling {

/// An instant: seconds since 1970-01-01T00:00:00Z, fractions kept. Instants compare exactly.
struct Date {
    double secondsSince1970 = 0;

    friend bool operator==(const Date&, const Date&) = default;
};

/// The seconds from `from` to `to` (negative when `to` lies before `from`).
inline double operator-(Date to, Date from) {
    return to.secondsSince1970 - from.secondsSince1970;
}

/// Whether the whole number `value` converts to int64 without overflow: -2^63 <= value < 2^63
/// (false for NaN).
inline bool fitsInt64(double value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    return value >= -twoTo63 && value < twoTo63;
}

/// The largest whole percent, either way, that a figure of a reading can be: 10^15. No answer
/// means more; within it every figure worked out from one (the share left of the week, the
/// daily budget) is still a whole number that a JSON number holds exactly, so that the texts
/// and the JSON readout show the same.
inline constexpr std::int64_t maxPercent = 1'000'000'000'000'000;

/// Whether `percent` lies within ±maxPercent. Every figure read from outside (the answer, the
/// status-line input, the shared store) is held to it: one beyond is no figure in any view.
inline bool percentInRange(std::int64_t percent) {
    return percent >= -maxPercent && percent <= maxPercent;
}

/// `value` truncated toward zero to a whole percent; nothing for NaN or a figure outside
/// percentInRange, which is no reading at all.
inline std::optional<std::int64_t> wholePercent(double value) {
    const double truncated = std::trunc(value);
    if (!fitsInt64(truncated) || !percentInRange(static_cast<std::int64_t>(truncated)))
        return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

/// One rate limit: the whole percent used (unclamped) and, when known, when its window resets.
struct Limit {
    std::int64_t percent;
    std::optional<Date> resetsAt;

    friend bool operator==(const Limit&, const Limit&) = default;
};

/// A weekly limit besides the week itself: per model ("Opus", "Sonnet", the tool's model-scoped
/// limits under their display names) or for OAuth apps.
struct NamedLimit {
    /// The name shown, e.g. "Opus".
    QString name;
    Limit limit;

    friend bool operator==(const NamedLimit&, const NamedLimit&) = default;
};

/// Extra usage: credits bought beyond the plan's limits, as the tool reports them. Each figure
/// is absent when the tool gave none (or one of another kind).
struct ExtraUsage {
    bool enabled = false;
    /// The month's limit, in minor units of the currency (cents for USD), as the tool gives it;
    /// majorUnits (usage/Currency.h) makes dollars of it.
    std::optional<double> monthlyLimit;
    /// What was used this month, in minor units of the currency, as the tool gives it.
    std::optional<double> usedCredits;
    /// The percent of the monthly limit used.
    std::optional<double> utilization;
    /// The currency's code, e.g. "USD".
    std::optional<QString> currency;

    friend bool operator==(const ExtraUsage&, const ExtraUsage&) = default;
};

/// One reading: the five-hour window, the seven-day window and the model-scoped "fable" limit,
/// and what else the account has: its other weekly limits, its extra usage and its plan.
struct Usage {
    std::optional<Limit> session;
    std::optional<Limit> week;
    std::optional<Limit> fable;
    /// The other weekly limits, in the order the tool lists them.
    std::vector<NamedLimit> others = {};
    std::optional<ExtraUsage> extraUsage = std::nullopt;
    /// The plan as the tool names it: "pro", "max", "team", "enterprise".
    std::optional<QString> plan = std::nullopt;

    friend bool operator==(const Usage&, const Usage&) = default;
};

/// Where the tool was looked for, as an outcome that did not find it tells the user.
struct ToolSearch {
    /// The places looked in, in order, as shown ("~/.local/bin/claude", "PATH (/usr/bin:/bin)").
    QStringList places;
    /// Why the path the user set for the tool cannot be used, in words; empty when none was set.
    /// The places are then none.
    QString fault;

    friend bool operator==(const ToolSearch&, const ToolSearch&) = default;
};

/// The outcome of one fetch: a reading, or why there is none. Only `ok` carries a reading;
/// `notFound` may carry where the tool was looked for.
class UsageResult {
public:
    enum class Case { ok, notFound, signedOut, failed };

    /// The tool answered with usable figures.
    static UsageResult ok(Usage usage) { return UsageResult(Case::ok, std::move(usage)); }
    /// The tool was not found in any of its places (`search`: which, or why not).
    static UsageResult notFound(ToolSearch search = {}) {
        UsageResult result(Case::notFound, std::nullopt);
        result.search_ = std::move(search);
        return result;
    }
    /// The tool has no rate limits to report: the user is not signed in to it.
    static UsageResult signedOut() { return UsageResult(Case::signedOut, std::nullopt); }
    /// Every other failure.
    static UsageResult failed() { return UsageResult(Case::failed, std::nullopt); }

    /// Which of the four outcomes this is.
    Case kind() const { return kind_; }
    /// The reading; present exactly when kind() is Case::ok.
    const std::optional<Usage>& usage() const { return usage_; }
    /// Where the tool was looked for; empty but for a notFound that says.
    const ToolSearch& search() const { return search_; }

    friend bool operator==(const UsageResult&, const UsageResult&) = default;

private:
    UsageResult(Case kind, std::optional<Usage> usage) : kind_(kind), usage_(std::move(usage)) {}

    Case kind_;
    std::optional<Usage> usage_;
    ToolSearch search_;
};

} // namespace meterling
