#pragma once

#include "usage/Usage.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace meterling {

/// One behavior of the local usage that Claude Code's scan of its transcripts found, e.g. long
/// contexts. Behaviors overlap: the shares of a window do not add up to 100.
struct BehaviorShare {
    /// The tool's key: "cache_miss", "long_context", … or one this version does not know.
    QString key;
    /// The share of the weighted local usage it accounts for, from 0 to 100.
    double percent = 0;
    /// The requests that show it, when known.
    std::optional<std::int64_t> count;

    friend bool operator==(const BehaviorShare&, const BehaviorShare&) = default;
};

/// A named source of usage (an agent, a skill, a plugin, an MCP server) and its share, 0 to 100.
struct SourceShare {
    QString name;
    double percent = 0;

    friend bool operator==(const SourceShare&, const SourceShare&) = default;
};

/// A change the tool recommends, worded for display.
struct Recommendation {
    /// The behavior it answers ("long_context"), or "agent", "skill", "plugin", "mcp_server".
    QString key;
    /// The share of the usage it touches, 0 to 100, when known.
    std::optional<double> percent;
    /// What to do, verb first: "Start fresh when you switch tasks".
    QString title;
    /// A few words more ("run /clear"); empty when there are none.
    QString detail;

    friend bool operator==(const Recommendation&, const Recommendation&) = default;
};

/// What used the limits over one window (the last 24 hours or the last 7 days), on this machine.
struct BehaviorsWindow {
    /// The requests and the sessions found in the window's transcripts, when known.
    std::optional<std::int64_t> requestCount;
    std::optional<std::int64_t> sessionCount;
    /// Largest share first.
    std::vector<BehaviorShare> behaviors;
    /// In the tool's order: largest share first.
    std::vector<Recommendation> recommendations;
    /// Each list largest share first.
    std::vector<SourceShare> agents;
    std::vector<SourceShare> skills;
    std::vector<SourceShare> plugins;
    std::vector<SourceShare> mcpServers;

    friend bool operator==(const BehaviorsWindow&, const BehaviorsWindow&) = default;
};

/// Claude Code's own account of what uses the limits, from a scan of the local transcripts:
/// approximate, and of this machine only.
struct Behaviors {
    /// The last 24 hours and the last 7 days, each when the tool gave it.
    std::optional<BehaviorsWindow> day;
    std::optional<BehaviorsWindow> week;

    friend bool operator==(const Behaviors&, const Behaviors&) = default;
};

/// A scan's result and when it was taken.
struct BehaviorsReport {
    Behaviors behaviors;
    Date at;

    friend bool operator==(const BehaviorsReport&, const BehaviorsReport&) = default;
};

/// What a report holds at most; anything beyond is left out where it is read.
namespace behaviorsBounds {
/// Entries of each list.
inline constexpr qsizetype listEntries = 20;
/// Characters of a key, a name, a title and a detail; a longer text is cut and ends in "…".
inline constexpr qsizetype keyCharacters = 64;
inline constexpr qsizetype nameCharacters = 120;
inline constexpr qsizetype titleCharacters = 200;
inline constexpr qsizetype detailCharacters = 500;
} // namespace behaviorsBounds

/// How long a report is shown: the seven days its week covers.
inline constexpr double behaviorsShownSeconds = 7 * 86400.0;

/// `report` while it is shown at `now`: taken less than behaviorsShownSeconds before (and not
/// in the future); none otherwise.
std::optional<BehaviorsReport> shownBehaviors(const std::optional<BehaviorsReport>& report,
                                              Date now);

/// Whether a scan is due at `now` for an account whose newest report was taken at `reportAt`
/// and whose last scan was asked for at `askedAt`: `minAgeSeconds` is more than 0, and neither
/// lies less than that before `now` (one in the future counts as never taken, so that a clock
/// set back cannot stop the scans).
bool scanDue(std::optional<Date> reportAt, std::optional<Date> askedAt, Date now,
             double minAgeSeconds);

/// A behavior's key in words: "long context" for "long_context", "cache misses", "subagents", …;
/// a key this version does not know is shown as it is.
QString behaviorWords(const QString& key);

/// A share as shown: the whole percent nearest to it, "31%".
QString shareText(double percent);

/// The week's three largest behaviors in words, "Mostly: long context 31% · cache misses 22% ·
/// subagents 9%"; none when the week has none.
std::optional<QString> mostlyLine(const Behaviors& behaviors);

/// The week's largest behavior in words ("long context"); none when it has none.
std::optional<QString> topBehavior(const Behaviors& behaviors);

/// The title of the week's first recommendation; none when it has none.
std::optional<QString> firstRecommendation(const Behaviors& behaviors);

/// Which lines withBehaviorsLines adds.
enum class BehaviorsLines {
    mostly,                  ///< the "Mostly: …" line
    mostlyAndRecommendation, ///< that line and the first recommendation's title
};

/// `lines` (readout lines, the status line last) with the lines of `report` as shown at `now`
/// (shownBehaviors) before the status line; unchanged when there is no report or nothing to say.
QStringList withBehaviorsLines(QStringList lines, const std::optional<BehaviorsReport>& report,
                               Date now, BehaviorsLines which);

} // namespace meterling
