#include "usage/Outcome.h"

namespace meterling {

namespace {

// A little leeway for clocks of processes that read the time a few milliseconds apart.
constexpr double futureLeewaySeconds = 1;

} // namespace

QString outcomeName(UsageResult::Case kind) {
    switch (kind) {
    case UsageResult::Case::ok:
        return QStringLiteral("ok");
    case UsageResult::Case::notFound:
        return QStringLiteral("notFound");
    case UsageResult::Case::signedOut:
        return QStringLiteral("signedOut");
    case UsageResult::Case::failed:
        break;
    }
    return QStringLiteral("failed");
}

std::optional<UsageResult::Case> outcomeKind(const QString& name) {
    for (const auto kind : {UsageResult::Case::ok, UsageResult::Case::notFound,
                            UsageResult::Case::signedOut, UsageResult::Case::failed}) {
        if (outcomeName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

bool isFresh(Date at, Date now, double maxAgeSeconds) {
    const double age = now - at;
    return maxAgeSeconds > 0 && age < maxAgeSeconds && age > -futureLeewaySeconds;
}

} // namespace meterling
