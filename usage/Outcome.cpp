/*
 * Names outcome kinds for storage and output, fills a partial reading up from the one before it,
 * and judges whether an outcome is recent enough to reuse. completedReading passes each figure
 * through newestOf, which prefers the new one and lets an old one live until its window resets.
 * Times are compared as seconds since 1970, and all of them come from the caller.
 */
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
    // Standing after the switch, this also covers a value outside the enumeration.
    return QStringLiteral("failed");
}

std::optional<UsageResult::Case> outcomeKind(const QString& name) {
    // Searching through outcomeName keeps both directions in step, but a new kind must be added to
    // this list too, or its name will not be read back. The match is exact, case included.
    for (const auto kind : {UsageResult::Case::ok, UsageResult::Case::notFound,
                            UsageResult::Case::signedOut, UsageResult::Case::failed}) {
        if (outcomeName(kind) == name)
            return kind;
    }
    return std::nullopt;
}

namespace {

// `newer` when it is there, else `older` while its window lasts.
std::optional<Limit> newestOf(const std::optional<Limit>& newer, const std::optional<Limit>& older,
                              Date at) {
    if (newer)
        return newer;
    // The reset must lie strictly after `at`: an older figure whose window resets at that very
    // moment is dropped.
    if (older && older->resetsAt && older->resetsAt->secondsSince1970 > at.secondsSince1970)
        return older;
    return std::nullopt;
}

} // namespace

std::optional<Outcome> completedReading(const Usage& partial, Date at,
                                        const std::optional<Outcome>& previous) {
    // A previous outcome taken later than `at` lends no figures, since they would not be older
    // ones.
    const std::optional<Usage> before =
        previous && previous->at.secondsSince1970 <= at.secondsSince1970 ? previous->result.usage()
                                                                         : std::nullopt;
    const auto older = [&before](std::optional<Limit> Usage::*member) {
        return before ? (*before).*member : std::nullopt;
    };
    Usage usage{newestOf(partial.session, older(&Usage::session), at),
                newestOf(partial.week, older(&Usage::week), at),
                newestOf(partial.fable, older(&Usage::fable), at)};
    // The status line carries none of these: they come from the reading before, each weekly
    // limit while its window lasts.
    if (before) {
        for (const NamedLimit& other : before->others) {
            if (newestOf(std::nullopt, other.limit, at))
                usage.others.push_back(other);
        }
        // These two have no window to check, so they carry over however old they are.
        usage.extraUsage = before->extraUsage;
        usage.plan = before->plan;
    }
    // A Fable figure or another weekly limit alone does not make a reading.
    if (!usage.session && !usage.week)
        return std::nullopt;
    // A previous reading that was itself completed passes its own wholeAt on. After a whole
    // reading at 1000, partial ones at 1060 and 1120 both get 1000, not 1060.
    Date wholeAt{0};
    if (before)
        wholeAt = previous->wholeAt.value_or(previous->at);
    // The report is kept even when the previous outcome lent no figures.
    return Outcome{UsageResult::ok(std::move(usage)), at, wholeAt,
                   previous ? previous->behaviors : std::nullopt};
}

bool isFresh(Date at, Date now, double maxAgeSeconds) {
    const double age = now - at;
    // The first test matters because of the leeway: an outcome half a second ahead has age -0.5,
    // which is below a maximum of 0 and would otherwise pass.
    return maxAgeSeconds > 0 && age < maxAgeSeconds && age > -futureLeewaySeconds;
}

} // namespace meterling
