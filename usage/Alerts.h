#pragma once

#include "usage/Behaviors.h"
#include "usage/Usage.h"
#include "usage/Window.h"

#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace meterling {

/// Which limit of which account alerts are claimed for: the alert ledger keeps the claims of
/// each apart.
struct AlertKey {
    /// The account; empty for the default account.
    QString account;
    /// The session or the week; every other weekly limit counts as a week.
    LimitKind limit = LimitKind::session;
    /// The name of a weekly limit other than the week itself ("Opus"); empty for the session
    /// and the week.
    QString other;

    friend bool operator==(const AlertKey&, const AlertKey&) = default;
    friend bool operator<(const AlertKey& a, const AlertKey& b) {
        return std::tie(a.account, a.limit, a.other) < std::tie(b.account, b.limit, b.other);
    }
};

/// The name the ledger stores `key` under, and that its notification replaces by: "session",
/// "week" or "weekly:<other>", after "<account>:" for an account with a name. Account names hold
/// no ':', so no two keys share a name.
QString alertLedgerName(const AlertKey& key);

/// The thresholds of the "notifyAt" setting, ascending and without repeats. Entries are
/// separated by commas and may carry spaces; an entry that is not a whole number is ignored, and
/// a number outside 1..100 is dropped (0 would name the reset notice, and no reading stays
/// meaningfully above 100). An empty or absent text gives no thresholds.
std::vector<int> parseNotifyAt(const std::optional<QString>& text);

/// One notification to give: the kind of limit (the week's for every weekly limit), its texts,
/// and which ledger entry it answers (0 for the reset notice).
struct Alert {
    LimitKind limit;
    int threshold;
    QString summary;
    QString body;

    friend bool operator==(const Alert&, const Alert&) = default;
};

/// What the alert rules ask of the ledger for one limit. `claim` must return true only to its
/// first caller for a given window and threshold, across processes.
struct AlertLedgerView {
    /// The reset time of the latest window of this limit for which an alert was claimed.
    std::optional<Date> lastAlertedWindow;
    /// Claims the alert `threshold` (0: "this window has reset") of the window ending at `window`.
    std::function<bool(Date window, int threshold)> claim;
};

/// The alert, if any, that `limit` as read at `now` calls for, given the ledger:
/// - a threshold alert when the figure has reached thresholds of its window that no one has
///   claimed yet; every reached threshold is claimed, and the alert names the highest one won
///   ("Session at 82%", "Resets in 1h 12m · full at 15:40"; the week's "full Thu 14:00", as in
///   the readout). A limit without a reset time, or whose reset time is not after `now`, has no
///   current window to count in and gets no threshold alert.
/// - else the reset notice ("Session limit reset", "Now 3% · resets in 4h 59m") when the last
///   alerted window has ended (a later window is read, or the last alerted window's reset time
///   has passed and no later one is read, also while the tool still reports that passed reset
///   time) and its reset has not been claimed yet. The body is empty while the figure read is
///   still that of a window whose reset has passed.
/// Windows are told apart with sameWindow(). `fullAt` is when the current pace fills the limit,
/// if known; it is shown only when it comes after `now` and before the reset. `locale` decides
/// the time-of-day format.
std::optional<Alert> limitAlert(LimitKind which, const std::optional<Limit>& limit,
                                const std::vector<int>& thresholds, const AlertLedgerView& ledger,
                                Date now, std::optional<Date> fullAt = std::nullopt,
                                const QLocale& locale = QLocale::system());

/// The same for a limit titled `title` in the texts ("Opus at 82%", "Opus limit reset"): a
/// weekly limit other than the week itself, alerted on with the week's rules.
std::optional<Alert> limitAlert(LimitKind which, const QString& title,
                                const std::optional<Limit>& limit,
                                const std::vector<int>& thresholds, const AlertLedgerView& ledger,
                                Date now, std::optional<Date> fullAt = std::nullopt,
                                const QLocale& locale = QLocale::system());

/// A threshold alert with what uses the limits most after its summary: the week's largest
/// behavior of `report` as shown at `now` (shownBehaviors), "Session at 82% · mostly long
/// context". A reset notice, and any alert when there is no such behavior, comes back as it is.
Alert withTopBehavior(Alert alert, const std::optional<BehaviorsReport>& report, Date now);

/// How a fetch outcome changes the standing problem ("Claude Code not found", "Sign in to
/// Claude Code first (run claude)"): `begins` holds a problem text that was not standing
/// before, `ends` is true when a success cleared one. A plain failure changes nothing, so a
/// problem interrupted by a failed fetch does not begin again.
struct ProblemChange {
    std::optional<UsageResult::Case> standing;
    std::optional<QString> begins;
    bool ends = false;
};

/// The change that `outcome` makes to the problem `standing` before it.
ProblemChange problemChange(std::optional<UsageResult::Case> standing, UsageResult::Case outcome);

} // namespace meterling
