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
#include "usage/Pace.h"
#include "usage/Readout.h"
#include "usage/Usage.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

namespace meterling {

/// How often the menu is rebuilt while a reading with a reset time is held.
inline constexpr double resetCountdownSeconds = 60;

/// The timer period for a stored "interval": the value in seconds, held to the setting's range
/// (one minute to one day).
double refreshPeriod(std::int64_t storedInterval);

/// The bar text's segments as the settings ask for them ("showFable", "showBudget",
/// "showOtherLimit").
BarSettings barSettings(const Settings& settings);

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
};

/// The application controller: owns the status item, decides when usage is refreshed, keeps the
/// outcome of the last fetch, renders the bar text and fills and serves the status menu.
/// Everything runs on the main thread.
class AppDelegate : public QObject, public MenuDelegate {
    Q_OBJECT
public:
    /// Makes the status item at once; nothing else touches the platform until launch.
    explicit AppDelegate(Services services, QObject* parent = nullptr);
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
    /// Sets the status item's title and dimming from the state; logs the text when it changed.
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

    /// The reading of the last fetch, present only if that fetch succeeded.
    const std::optional<Usage>& usage() const { return usage_; }
    /// When the last successful fetch was applied.
    std::optional<Date> updated() const { return updated_; }
    /// When the last failed fetch was applied; cleared by a success.
    std::optional<Date> failedAt() const { return failedAt_; }
    /// The message of a last fetch that found no tool or no signed-in user.
    const std::optional<QString>& problem() const { return problem_; }
    /// Whether the watched application runs, as its last notification said.
    bool claudeRunning() const { return claudeRunning_; }
    /// Whether a fetch is under way.
    bool busy() const { return busy_; }
    /// Whether refreshing is paused now ("onlyWhileClaude" on and the watched app not running).
    bool paused() const;
    /// When the session and the week reach 100% before their resets at the current pace, as
    /// worked out from the stored readings when the last successful fetch was applied.
    const Forecast& forecast() const { return forecast_; }
    /// What the status line reports: paused, the last update or failure, the problem.
    RefreshStatus refreshStatus() const;

    // Following the controller: a view or a recorder connects to these two signals and reads
    // the state through the accessors above; nothing else of the controller is meant for it.
signals:
    /// The state a menu or readout shows has changed (also once a minute while reset times
    /// are shown, since the times until reset change).
    void stateChanged();
    /// An outcome was applied (the state already shows it): one this controller fetched, or one
    /// another process stored; `at` is when it was taken. Emitted once per outcome, after
    /// stateChanged.
    void outcomeApplied(const meterling::UsageResult& result, meterling::Date at);

private:
    void refresh(double maxAgeSeconds);
    void fetched(const Outcome& outcome);
    void adopt(const Outcome& outcome);
    void apply(const Outcome& outcome);
    void followResets();
    Forecast forecastFor(const Usage& usage, Date now) const;
    void changed();

    Services services_;
    std::unique_ptr<StatusItem> item_;
    Settings& defaults_;
    mutable std::optional<QString> claudeID_;
    std::optional<Usage> usage_;
    std::optional<Date> updated_;
    std::optional<Date> failedAt_;
    std::optional<QString> problem_;
    // The newest outcome applied: its kind and when it was taken.
    std::optional<Outcome> last_;
    Forecast forecast_;
    bool claudeRunning_ = false;
    bool busy_ = false;
    std::unique_ptr<RepeatingTimer> timer_;
    QString lastBar_;
    std::unique_ptr<Window> about_;
    std::unique_ptr<Window> history_;
    std::unique_ptr<RepeatingTimer> countdown_;
    // Callbacks handed to the platform check this so that none reaches a destroyed controller.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

} // namespace meterling
