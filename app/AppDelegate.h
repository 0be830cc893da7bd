#pragma once

#include "app/Services.h"
#include "platform/StatusItem.h"
#include "usage/Account.h"
#include "usage/BarReadout.h"
#include "usage/Outcome.h"
#include "usage/Pace.h"
#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

namespace meterling {

class StatusMenuDelegate;

/// What the controller knows of one account: the outcome of its last fetch.
struct AccountState {
    Account account;
    /// The reading of the last outcome, present only if it was one.
    std::optional<Usage> usage;
    /// When the last reading was taken.
    std::optional<Date> updated;
    /// When the last failed fetch was taken; cleared by a reading.
    std::optional<Date> failedAt;
    /// The message of a last outcome that found no tool or no signed-in user.
    std::optional<QString> problem;
    /// The lines that go with it (problemDetails): where the tool was looked for.
    QStringList problemDetails;
    /// The newest outcome applied.
    std::optional<Outcome> last;
    /// When the session and the week fill up at their pace.
    Forecast forecast;

    /// The newest report of what uses the account's limits, as the last outcome carries it.
    std::optional<BehaviorsReport> behaviors() const {
        return last ? last->behaviors : std::nullopt;
    }
};

/// The application controller: owns the status item and its menu, decides when usage is
/// refreshed, keeps the outcome of each account's last fetch and renders the bar text.
/// Everything runs on the main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    /// Makes the status item at once; nothing else touches the platform until launch. With
    /// `onlyAccount`, the controller follows that one of the configured accounts alone.
    AppDelegate(Services services, std::optional<QString> onlyAccount, QObject* parent = nullptr);
    /// Stops the controller's timers; a fetch still under way is then dropped on arrival.
    ~AppDelegate() override;

    /// Launch set-up: the accounts (followed from then on as the settings change), font, menu,
    /// the watched application, the start line, the stored outcomes while paused (nothing else
    /// would show until the watched application runs), the first reschedule and render.
    void applicationDidFinishLaunching();
    /// Follows launches and terminations of the watched application; others are ignored.
    void appsChanged(const AppNotification& notification);
    /// Starts a fetch unless one is under way or refreshing is paused; a dropped request is
    /// not queued. An outcome another process took within the last refresh period answers it
    /// without asking the tool.
    void tick();
    /// "Refresh now": as tick, but always asks the tool (or joins a fetch under way).
    void refreshNow();
    /// A view of what uses the limits opens: as tick, when an account's report is older than the
    /// "behaviorsInterval" setting (or there is none), so that one is asked for now.
    void refreshBehaviors();
    /// Replaces the refresh timer from the settings and the pause condition, refreshing at once
    /// unless paused.
    void reschedule();
    /// Sets the status item's view from the state (title, details, dimming, the figures in
    /// words, attention from the first "notifyAt" threshold); logs the text when it changed.
    /// Renders again when a countdown shown next moves on (nextTextChange), a minute later at
    /// the soonest (countdownGapSeconds).
    void render();
    /// The identifier of the watched application, fixed at its first use.
    QString claudeID() const;

    /// The accounts followed, in order, with what is known of each; one at least.
    const std::vector<AccountState>& accounts() const { return accounts_; }
    /// The readout of every account followed, as the tray and the readouts show it: the one
    /// account "panelAccount" names, or all.
    BarReadout readout(const BarSettings& settings, Date now) const;

    /// Whether the watched application runs, as its last notification said.
    bool claudeRunning() const { return claudeRunning_; }
    /// Whether a fetch is under way.
    bool busy() const { return busy_; }
    /// Whether refreshing is paused now ("onlyWhileClaude" on and the watched app not running).
    bool paused() const;
    /// What an account's status line reports.
    RefreshStatus refreshStatus(const AccountState& state) const;
    /// Each account's Claude Code configuration folder (empty for the default one), in order.
    QStringList configFolders() const;
    /// Whether the controller follows one account alone, chosen when it was made.
    bool followsOneAccount() const { return onlyAccount_.has_value(); }
    /// What is wrong with the "accounts" setting, one sentence each (see parseAccounts).
    const QStringList& accountsProblems() const { return accountsProblems_; }
    /// The status menu, attached to the status item at launch.
    StatusMenuDelegate& menu() { return *menu_; }

    /// Takes the accounts from the settings again; what is known of an account that stays is
    /// kept. A problem of the setting not logged at the last load is logged. True when the
    /// accounts followed changed.
    bool loadAccounts();
    /// The state the views show has changed: the menu is rebuilt where a host shows it, and
    /// stateChanged() is emitted.
    void changed();

    // Following the controller: a view or a recorder connects to these two signals and reads
    // the state through the accessors above; nothing else of the controller is meant for it.
signals:
    /// The state a menu or readout shows has changed (also when a countdown shown moves on,
    /// once a minute at most).
    void stateChanged();
    /// An outcome of `account` was applied (the state already shows it): one this controller
    /// fetched, or one another process stored; `at` is when it was taken. Emitted once per
    /// outcome, after stateChanged; not for a new report of what uses the limits alone.
    void outcomeApplied(const meterling::Account& account, const meterling::UsageResult& result,
                        meterling::Date at);

private:
    AccountState* stateOf(const QString& account);
    void settingsChanged();
    void refresh(double maxAgeSeconds);
    double behaviorsAge() const;
    void fetched(const QString& account, const Outcome& outcome);
    void adopt(const QString& stored, const Outcome& outcome);
    void apply(AccountState& state, const Outcome& outcome);
    // Whether `outcome` is the one `state` shows, but for its report of what uses the limits,
    // which is shown then when it is another.
    bool showsAlready(AccountState& state, const Outcome& outcome);
    void show(AccountState& state, const Outcome& outcome);
    void followCountdowns(Date now);

    Services services_;
    // Before the item, which refers to it until it is gone.
    std::unique_ptr<StatusMenuDelegate> menu_;
    std::unique_ptr<StatusItem> item_;
    Settings& defaults_;
    mutable std::optional<QString> claudeID_;
    std::optional<QString> onlyAccount_;
    std::vector<AccountState> accounts_{AccountState{}};
    QStringList accountsProblems_;
    bool claudeRunning_ = false;
    bool busy_ = false;
    // Fetches of this refresh still under way, one per account.
    int pending_ = 0;
    // The accounts changed while a refresh was under way: one more follows it.
    bool refreshAgain_ = false;
    std::unique_ptr<RepeatingTimer> timer_;
    QString lastBar_;
    std::unique_ptr<RepeatingTimer> countdown_;
    // Callbacks handed to the platform check this so that none reaches a destroyed controller.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace meterling
