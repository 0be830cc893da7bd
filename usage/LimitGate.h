#pragma once

#include "usage/Usage.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace meterling {

// The gate of `--check` and `--wait`: whether the limits a script cares about are below a
// percent, and if not, when to look again.

/// One limit a gate looks at.
struct GatedLimit {
    /// The account's name; empty for the default account.
    QString account;
    /// "session", "week", "fable", or an other weekly limit's name as the answer gives it
    /// ("Opus").
    QString name;
    /// Its figure; none when the reading has none.
    std::optional<Limit> limit;
    /// When the reading it comes from was taken.
    Date readAt;

    friend bool operator==(const GatedLimit&, const GatedLimit&) = default;
};

/// The limits a list of names chooses from one reading.
struct LimitSelection {
    /// The limits chosen, each once, in the reading's order: the session, the week, Fable, then
    /// the other weekly limits as the tool lists them.
    std::vector<GatedLimit> limits;
    /// The names that name no limit of the reading, as given.
    QStringList unmatched;
};

/// The limits of `usage`, read at `readAt` for `account`, that `names` choose. Names are matched
/// without regard to case: "session", "week" and "fable" always match (their figure may be
/// missing), "any" (also what no names at all mean) is the session, the week and every other
/// weekly limit, not Fable; any other name chooses the other weekly limit of that name.
LimitSelection selectLimits(const Usage& usage, const QStringList& names, const QString& account,
                            Date readAt);

/// The names a gate knows for `usage`, for a message about a name it does not: "session",
/// "week", "fable", "any", then the other weekly limits' names.
QStringList limitNames(const Usage& usage);

/// What a gate makes of the chosen limits.
struct GateVerdict {
    /// The limits whose figure is at or above the percent, in the order given. A limit without
    /// a figure is never among them.
    std::vector<GatedLimit> blocking;
    /// When every blocking limit will have reset: the latest of their reset times, when each has
    /// one after `now`; none when one has none or its reset time has passed (the tool still
    /// reports the old window's figure), or when nothing blocks.
    std::optional<Date> clearsAt;
    /// The latest reset time of a blocking limit that came after its reading was taken and is
    /// not after `now`: that reading's figure is of a window that has ended, so it is read again,
    /// taking only a reading from after this time. None when no blocking figure is outdated.
    std::optional<Date> outdatedBy;

    /// Whether every chosen limit is below the percent.
    bool open() const { return blocking.empty(); }

    friend bool operator==(const GateVerdict&, const GateVerdict&) = default;
};

/// The verdict on `limits` at `now` for the percent `below`: a limit blocks when its whole
/// percent is `below` or more.
GateVerdict gateVerdict(const std::vector<GatedLimit>& limits, int below, Date now);

/// How long after a reset time a wait reads again, so that the tool reports the new window.
inline constexpr double resetMarginSeconds = 5;

/// The longest a wait sleeps before it reads again, when no refresh interval is longer: a
/// reset far off (or one moved earlier meanwhile) is looked at again at least this often.
inline constexpr double longestSleepSeconds = 3600;

/// The next step of a wait.
struct WaitStep {
    /// When to read again.
    Date wakeAt;
    /// The reset time the wait wakes for: the reading then must be taken after it. None for a
    /// plain read again, which takes a reading up to a refresh interval old.
    std::optional<Date> reset;

    friend bool operator==(const WaitStep&, const WaitStep&) = default;
};

/// What a wait that `verdict` keeps shut at `now` does next, `waited` being the reset time it
/// woke for last (if any) and `refreshPeriod` the refresh interval in seconds:
/// - a reading outdated by a reset (outdatedBy): read again at once, for that reset;
/// - a known clearsAt: wake resetMarginSeconds after it, for it; not sooner than `now`, and at
///   most the longer of longestSleepSeconds and the refresh interval from now (then for no
///   reset). A clearsAt that names the same window as `waited` (sameWindow) does not count: a
///   reset time that moves on by seconds while the figure stays high is not waited for twice;
/// - else (no reset time, one that has passed, one already waited for, or a verdict not shut):
///   a refresh interval from now, for no reset.
/// So it never reads again sooner than a refresh interval but for a reset it has not woken for.
WaitStep nextWaitStep(const GateVerdict& verdict, std::optional<Date> waited, Date now,
                      double refreshPeriod);

/// The one line a wait shows on a terminal: what it waits for and until when, e.g. "Waiting for
/// session below 90% · resets 15:40", "Waiting for session and Opus below 90% · resets Thu
/// 12:00" (the weekday when the time is not on the day of `now`), "Waiting for work week below
/// 90% · reading again at 15:42" when no reset time is known to bring them below.
QString waitLine(const GateVerdict& verdict, int below, const WaitStep& step, Date now,
                 const QLocale& locale = QLocale::system());

/// The line a wait shows on a terminal while the tool gives no usable answer: "Waiting for a
/// reading from Claude Code · trying again at 15:42" (the weekday when not on the day of `now`).
QString waitForReadingLine(Date again, Date now, const QLocale& locale = QLocale::system());

/// What a gate says of the limits that keep it shut, e.g. "At or above 90%: session 95% (resets
/// 15:40), Opus 92% (resets Thu 12:00)"; empty when nothing blocks.
QString blockingText(const GateVerdict& verdict, int below, Date now,
                     const QLocale& locale = QLocale::system());

} // namespace meterling
