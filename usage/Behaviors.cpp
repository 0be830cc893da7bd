/*
 * Decides whether a report of what uses the limits is recent enough to show or due to be made
 * again, and puts its content into short texts. shownBehaviors is the age check; the text helpers
 * take the bare Behaviors and know nothing of age, so callers have to filter first, as
 * withBehaviorsLines does. Those helpers read only the week's window and rely on the order in
 * which its lists come.
 */
#include "usage/Behaviors.h"

#include "usage/Outcome.h"
#include "usage/Readout.h"

#include <cmath>

namespace meterling {

std::optional<BehaviorsReport> shownBehaviors(const std::optional<BehaviorsReport>& report,
                                              Date now) {
    if (report && isFresh(report->at, now, behaviorsShownSeconds))
        return report;
    return std::nullopt;
}

bool scanDue(std::optional<Date> reportAt, std::optional<Date> askedAt, Date now,
             double minAgeSeconds) {
    // Zero, a negative number or NaN turns scanning off altogether.
    if (!(minAgeSeconds > 0))
        return false;
    if (reportAt && isFresh(*reportAt, now, minAgeSeconds))
        return false;
    // A recent request holds back the next one even if it brought no report, so a failing scan is
    // not repeated at every call. With 3600 seconds and a report two hours old, a request ten
    // minutes ago gives false and one two hours ago gives true.
    return !askedAt || !isFresh(*askedAt, now, minAgeSeconds);
}

QString behaviorWords(const QString& key) {
    static const std::pair<const char*, const char*> words[] = {
        {"cache_miss", "cache misses"},
        {"long_context", "long context"},
        {"subagent_heavy", "subagents"},
        {"high_parallel", "parallel sessions"},
        {"cron", "long-running sessions"},
        {"max_effort", "max effort"},
        {"workflow", "workflows"},
        {"always_on_context", "always-on context"},
        {"large_tool_results", "large tool results"},
    };
    for (const auto& [known, text] : words) {
        if (key == QLatin1String(known))
            return QString::fromLatin1(text);
    }
    // An unknown key is shown as it stands, so a new kind of behavior still appears.
    return key;
}

QString shareText(double percent) {
    // Rounds to the nearest whole number, halves away from zero: 41.5 gives "42%" and 0.4 gives
    // "0%".
    return QString::number(std::lround(percent)) + u'%';
}

std::optional<QString> mostlyLine(const Behaviors& behaviors) {
    if (!behaviors.week || behaviors.week->behaviors.empty())
        return std::nullopt;
    QStringList parts;
    for (const BehaviorShare& share : behaviors.week->behaviors) {
        parts << behaviorWords(share.key) + u' ' + shareText(share.percent);
        // Three entries at most keep the line short; nothing is sorted here.
        if (parts.size() == 3)
            break;
    }
    return QStringLiteral("Mostly: ") + parts.join(readoutSeparator());
}

std::optional<QString> topBehavior(const Behaviors& behaviors) {
    if (!behaviors.week || behaviors.week->behaviors.empty())
        return std::nullopt;
    return behaviorWords(behaviors.week->behaviors.front().key);
}

std::optional<QString> firstRecommendation(const Behaviors& behaviors) {
    if (!behaviors.week || behaviors.week->recommendations.empty())
        return std::nullopt;
    return behaviors.week->recommendations.front().title;
}

QStringList withBehaviorsLines(QStringList lines, const std::optional<BehaviorsReport>& report,
                               Date now, BehaviorsLines which) {
    const std::optional<BehaviorsReport> shown = shownBehaviors(report, now);
    if (!shown)
        return lines;
    QStringList added;
    if (const std::optional<QString> mostly = mostlyLine(shown->behaviors))
        added << *mostly;
    if (which == BehaviorsLines::mostlyAndRecommendation) {
        if (const std::optional<QString> first = firstRecommendation(shown->behaviors))
            added << *first;
    }
    // The last line is the status line and must stay last. With five lines, at is 4: the first
    // addition goes to 4, the second to 5, and the status line moves to 6. An empty list simply
    // receives the additions.
    const qsizetype at = lines.isEmpty() ? 0 : lines.size() - 1;
    for (qsizetype i = 0; i < added.size(); ++i)
        lines.insert(at + i, added[i]);
    return lines;
}

} // namespace meterling
