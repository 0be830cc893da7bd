#pragma once

#include "platform/AppWatcher.h"
#include "platform/Application.h"
#include "platform/ClaudeStatusLine.h"
#include "platform/Clock.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Menu.h"
#include "platform/Settings.h"
#include "platform/StatusItem.h"
#include "platform/UsageFetcher.h"
#include "usage/Account.h"
#include "usage/BarReadout.h"
#include "usage/Pace.h"
#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace meterling {

/// The timer period for a stored "interval": the value in seconds, held to the setting's range
/// (one minute to one day).
double refreshPeriod(std::int64_t storedInterval);

/// The bar text's segments as the settings ask for them ("showFable", "showBudget",
/// "showOtherLimit").
BarSettings barSettings(const Settings& settings);

/// The accounts the "accounts" setting lists ("~/" standing for the home folder), or the
/// default account alone.
std::vector<Account> configuredAccounts(const Settings& settings);

/// The pace forecast for `usage`, read at `at`, from `account`'s readings of the week before in
/// `history`; `usage` counts whether or not it has been stored yet.
Forecast forecastFromHistory(History& history, const QString& account, const Usage& usage, Date at);

/// The platform services the controller works through; each must outlive the controller.
struct Services {
    Log& log;
    Settings& defaults;
    Clock& clock;
    TimerFactory& timers;
    AppWatcher& workspace;
    /// Outcomes: fetched, or shared by the user's other Meterling processes.
    UsageSource& fetcher;
    LoginItem& loginItem;
    Application& app;
    /// Read only: the stored readings the pace forecast is worked out from.
    History& history;
    /// Meterling in Claude Code's own status line.
    ClaudeStatusLine& statusLine;
    /// The Claude Code logins that can be added as accounts.
    ClaudeLogins& logins;
};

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
    /// The newest outcome applied.
    std::optional<Outcome> last;
    /// When the session and the week fill up at their pace.
    Forecast forecast;
};

/// The application controller: owns the status item, decides when usage is refreshed, keeps the
/// outcome of the last fetch, renders the bar text and fills and serves the status menu.
/// Everything runs on the main thread.
class AppDelegate : public QObject, public MenuDelegate {
    Q_OBJECT
public:
    /// Makes the status item at once; nothing else touches the platform until launch. With
    /// `onlyAccount`, the controller follows that one of the configured accounts alone.
    explicit AppDelegate(Services services, std::optional<QString> onlyAccount = std::nullopt,
                         QObject* parent = nullptr);
    /// Stops the controller's timers; a fetch still under way is then dropped on arrival.
    ~AppDelegate() override;

    /// Launch set-up: defaults, font, menu, the watched application, the start line, the first
    /// reschedule and render.
    void applicationDidFinishLaunching();
    /// Follows launches and terminations of the watched application; others are ignored.
    void appsChanged(const AppNotification& notification);
    /// Starts a fetch unless one is under way or refreshing is paused; a dropped request is
    /// not queued. An outcome another process took within the last refresh period answers it
    /// without asking the tool.
    void tick();
    /// "Refresh now": as tick, but always asks the tool (or joins a fetch under way).
    void refreshNow();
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

    /// Empties `menu` and fills it with the rows of the status menu.
    void menuNeedsUpdate(Menu& menu) override;
    /// Runs the action of the chosen menu item.
    void perform(const MenuItem& sender) override;
    /// Stores the sender's tag as "interval" and reschedules.
    void setInterval(const MenuItem& sender);
    /// Flips the Boolean setting named by the sender's represented object; ignored without one.
    void toggleSetting(const MenuItem& sender);
    /// Switches launch at login and opens the approval page when the platform asks for it.
    void toggleLogin();
    /// Adds or removes Meterling in Claude Code's status line; a failure is logged.
    void toggleStatusLine();
    /// Brings the About window to the front, making it on first use.
    void showAbout();
    /// Brings the usage-history window to the front, making it on first use.
    void showHistory();
    /// Adds the Claude Code configuration folder named by the sender's represented object as an
    /// account (the default account, if it was the only one, becomes a named one beside it).
    void addAccount(const MenuItem& sender);
    /// Asks for a folder and adds it as an account.
    void chooseAccountFolder();
    /// Removes the account named by the sender's represented object from the settings.
    void removeAccount(const MenuItem& sender);
    /// Stores which account the bar text shows (the sender's represented object; empty: all).
    void setPanelAccount(const MenuItem& sender);

    /// The accounts followed, in order, with what is known of each; one at least.
    const std::vector<AccountState>& accounts() const { return accounts_; }
    /// The readout of every account followed, as the tray and the readouts show it.
    BarReadout readout(const BarSettings& settings, Date now) const;

    /// The first account's reading of the last fetch, present only if that fetch succeeded.
    const std::optional<Usage>& usage() const { return accounts_.front().usage; }
    /// When the first account's last successful fetch was applied.
    std::optional<Date> updated() const { return accounts_.front().updated; }
    /// When the first account's last failed fetch was applied; cleared by a success.
    std::optional<Date> failedAt() const { return accounts_.front().failedAt; }
    /// The message of the first account's last fetch that found no tool or no signed-in user.
    const std::optional<QString>& problem() const { return accounts_.front().problem; }
    /// Whether the watched application runs, as its last notification said.
    bool claudeRunning() const { return claudeRunning_; }
    /// Whether a fetch is under way.
    bool busy() const { return busy_; }
    /// Whether refreshing is paused now ("onlyWhileClaude" on and the watched app not running).
    bool paused() const;
    /// When the first account's session and week reach 100% before their resets at the current
    /// pace, as worked out from the stored readings when its last reading was applied.
    const Forecast& forecast() const { return accounts_.front().forecast; }
    /// What the first account's status line reports: paused, the last update or failure, the
    /// problem.
    RefreshStatus refreshStatus() const { return refreshStatus(accounts_.front()); }
    /// What an account's status line reports.
    RefreshStatus refreshStatus(const AccountState& state) const;

    // Following the controller: a view or a recorder connects to these two signals and reads
    // the state through the accessors above; nothing else of the controller is meant for it.
signals:
    /// The state a menu or readout shows has changed (also when a countdown shown moves on,
    /// once a minute at most).
    void stateChanged();
    /// An outcome of `account` was applied (the state already shows it): one this controller
    /// fetched, or one another process stored; `at` is when it was taken. Emitted once per
    /// outcome, after stateChanged.
    void outcomeApplied(const QString& account, const meterling::UsageResult& result,
                        meterling::Date at);

private:
    void loadAccounts();
    void storeAccounts(const std::vector<Account>& accounts);
    AccountState* stateOf(const QString& account);
    // Each account's Claude Code configuration folder (empty for the default one), in order.
    QStringList configFolders() const;
    void refresh(double maxAgeSeconds);
    void fetched(const QString& account, const Outcome& outcome);
    void adopt(const QString& account, const Outcome& outcome);
    void apply(AccountState& state, const Outcome& outcome);
    void followCountdowns(Date now);
    void addMenuLines(Menu& menu, const QStringList& lines, bool header) const;
    void changed();

    Services services_;
    std::unique_ptr<StatusItem> item_;
    Settings& defaults_;
    mutable std::optional<QString> claudeID_;
    std::optional<QString> onlyAccount_;
    std::vector<AccountState> accounts_{AccountState{}};
    bool claudeRunning_ = false;
    bool busy_ = false;
    // Fetches of this refresh still under way, one per account.
    int pending_ = 0;
    std::unique_ptr<RepeatingTimer> timer_;
    QString lastBar_;
    std::unique_ptr<Window> about_;
    std::unique_ptr<Window> history_;
    std::unique_ptr<RepeatingTimer> countdown_;
    // Callbacks handed to the platform check this so that none reaches a destroyed controller.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace meterling
