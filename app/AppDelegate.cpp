#include "app/AppDelegate.h"

#include "platform/MainThread.h"
#include "usage/ClaudeTool.h"
#include "usage/Readout.h"
#include "usage/SettingsTable.h"

#include <QVariantMap>
#include <algorithm>

namespace meterling {

namespace {

constexpr double timerTolerance = 5;

struct IntervalOption {
    std::int64_t seconds;
    const char* title;
};
constexpr IntervalOption intervalOptions[] = {
    {150, "150 seconds"},
    {300, "5 minutes"},
    {600, "10 minutes"},
};

struct SettingSwitch {
    const char* title;
    BoolSetting setting;
};
constexpr SettingSwitch settingSwitches[] = {
    {"Show Fable in menu bar", setting::showFable},
    {"Show daily budget in menu bar", setting::showBudget},
    {"Show highest other limit in menu bar", setting::showOtherLimit},
    {"Only refresh while Claude is open", setting::onlyWhileClaude},
    {"Notify near limits", setting::notify},
};

MenuItem command(const QString& title, MenuAction action, const QString& key = {}) {
    MenuItem item;
    item.kind = MenuItem::Kind::command;
    item.title = title;
    item.action = action;
    item.keyEquivalent = key;
    return item;
}

MenuItem line(MenuItem::Kind kind, const QString& title) {
    MenuItem item;
    item.kind = kind;
    item.title = title;
    item.enabled = false;
    return item;
}

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    return item;
}

bool hasResetTime(const std::optional<Usage>& usage) {
    if (!usage)
        return false;
    for (const auto* limit : {&usage->session, &usage->week, &usage->fable}) {
        if (*limit && (*limit)->resetsAt)
            return true;
    }
    return false;
}

} // namespace

BarSettings barSettings(const Settings& settings) {
    return {settings.boolForKey(setting::showFable.name()),
            settings.boolForKey(setting::showBudget.name()),
            settings.boolForKey(setting::showOtherLimit.name())};
}

double refreshPeriod(std::int64_t storedInterval) {
    // Clamped in the integer domain so that values beyond a double's exact range cannot matter.
    return static_cast<double>(setting::interval.clamp(storedInterval));
}

AppDelegate::AppDelegate(Services services, QObject* parent)
    : QObject(parent), services_(services), item_(services.app.makeStatusItem()),
      defaults_(services.defaults) {
    requireMainThread("AppDelegate");
}

AppDelegate::~AppDelegate() {
    if (timer_)
        timer_->invalidate();
    if (countdown_)
        countdown_->invalidate();
}

void AppDelegate::applicationDidFinishLaunching() {
    requireMainThread("applicationDidFinishLaunching");
    defaults_.registerDefaults(registeredDefaults());
    if (item_->hasButton())
        item_->setMonospacedDigitFont();
    item_->setMenu(this);
    // The watcher needs the identifier up front, so claudeID is fixed here rather than at the
    // running check below; both see the same value.
    std::weak_ptr<const bool> alive = alive_;
    services_.workspace.observe(claudeID(), [this, alive](const AppNotification& notification) {
        if (!alive.expired())
            appsChanged(notification);
    });
    services_.fetcher.follow([this, alive](const Outcome& outcome) {
        if (!alive.expired())
            adopt(outcome);
    });
    claudeRunning_ = services_.workspace.runningCount(claudeID()) > 0;
    services_.log.info("start, watching %{public}s, running: %{bool,public}d",
                       {claudeID(), claudeRunning_});
    reschedule();
    render();
}

QString AppDelegate::claudeID() const {
    if (!claudeID_) {
        const std::optional<QString> stored = defaults_.stringForKey(setting::watchBundleID.name());
        // An empty text names no application; it would match nothing that can be watched.
        claudeID_ =
            stored && !stored->isEmpty() ? *stored : QString::fromLatin1(claudeDesktopIdentifier);
    }
    return *claudeID_;
}

bool AppDelegate::paused() const {
    return defaults_.boolForKey(setting::onlyWhileClaude.name()) && !claudeRunning_;
}

void AppDelegate::reschedule() {
    requireMainThread("reschedule");
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    if (paused()) {
        services_.log.info("paused");
        return;
    }
    tick();
    const double seconds = refreshPeriod(defaults_.integerForKey(setting::interval.name()));
    std::weak_ptr<const bool> alive = alive_;
    timer_ = services_.timers.scheduleRepeating(seconds, timerTolerance, [this, alive] {
        if (!alive.expired())
            tick();
    });
}

void AppDelegate::tick() {
    requireMainThread("tick");
    refresh(refreshPeriod(defaults_.integerForKey(setting::interval.name())));
}

void AppDelegate::refreshNow() {
    requireMainThread("refreshNow");
    refresh(0);
}

void AppDelegate::refresh(double maxAgeSeconds) {
    if (busy_)
        return;
    if (paused())
        return;
    busy_ = true;
    changed();
    std::weak_ptr<const bool> alive = alive_;
    services_.fetcher.fetchUsage(maxAgeSeconds, [this, alive](const Outcome& outcome) {
        if (!alive.expired())
            fetched(outcome);
    });
}

void AppDelegate::fetched(const Outcome& outcome) {
    requireMainThread("fetch completion");
    busy_ = false;
    // Already shown when another process stored it while this fetch waited for that one.
    if (last_ && *last_ == outcome) {
        changed();
        return;
    }
    apply(outcome);
}

void AppDelegate::adopt(const Outcome& outcome) {
    requireMainThread("shared outcome");
    if (last_ && last_->at == outcome.at)
        return;
    apply(outcome);
}

void AppDelegate::apply(const Outcome& outcome) {
    const UsageResult& result = outcome.result;
    usage_.reset();
    problem_.reset();
    switch (result.kind()) {
    case UsageResult::Case::ok:
        usage_ = result.usage();
        updated_ = outcome.at;
        failedAt_.reset();
        forecast_ = forecastFor(*usage_, outcome.at);
        break;
    case UsageResult::Case::notFound:
    case UsageResult::Case::signedOut:
        problem_ = problemText(result.kind());
        break;
    case UsageResult::Case::failed:
        failedAt_ = outcome.at;
        break;
    }
    last_ = outcome;
    if (!usage_)
        forecast_ = {};
    if (problem_)
        services_.log.info("%{public}s", {*problem_});
    followResets();
    render();
    emit outcomeApplied(result, outcome.at);
}

Forecast AppDelegate::forecastFor(const Usage& usage, Date now) const {
    // The reading just applied counts whether or not a recorder has stored it yet: the forecast
    // must not depend on the order in which observers of outcomeApplied run.
    return meterling::forecast(
        services_.history.readings(Date{now.secondsSince1970 - paceLookbackSeconds}, now),
        readingOf(now, usage));
}

void AppDelegate::followResets() {
    const bool wanted = hasResetTime(usage_);
    if (wanted && !countdown_) {
        std::weak_ptr<const bool> alive = alive_;
        countdown_ = services_.timers.scheduleRepeating(resetCountdownSeconds, timerTolerance,
                                                        [this, alive] {
                                                            if (!alive.expired())
                                                                render();
                                                        });
    } else if (!wanted && countdown_) {
        countdown_->invalidate();
        countdown_.reset();
    }
}

RefreshStatus AppDelegate::refreshStatus() const {
    RefreshStatus status{paused(), updated_, failedAt_, problem_, std::nullopt, std::nullopt};
    if (last_) {
        status.outcome = last_->result.kind();
        status.outcomeAt = last_->at;
    }
    return status;
}

void AppDelegate::render() {
    requireMainThread("render");
    const Date now = services_.clock.now();
    StatusView view;
    view.title = barText(usage_, barSettings(defaults_), now);
    view.dimmed = paused();
    if (usage_ && usage_->session)
        view.session = usage_->session->percent;
    view.details = readoutLines(usage_, refreshStatus(), now, forecast_);
    if (item_->hasButton())
        item_->setView(view);
    const QString full = view.dimmed ? view.title + QStringLiteral(" (paused)") : view.title;
    if (full != lastBar_)
        services_.log.info("bar: %{public}s", {full});
    lastBar_ = full;
    changed();
}

void AppDelegate::appsChanged(const AppNotification& notification) {
    requireMainThread("appsChanged");
    if (!notification.bundleIdentifier || *notification.bundleIdentifier != claudeID())
        return;
    const bool wasPaused = paused();
    claudeRunning_ = notification.name == AppNotification::Name::didLaunch;
    services_.log.info("claude %{public}s",
                       {claudeRunning_ ? QStringLiteral("launched") : QStringLiteral("quit")});
    if (wasPaused != paused())
        reschedule();
    render();
}

void AppDelegate::changed() {
    item_->menuNeedsRefresh();
    emit stateChanged();
}

void AppDelegate::menuNeedsUpdate(Menu& menu) {
    requireMainThread("menuNeedsUpdate");
    menu.clear();
    const bool isPaused = paused();
    // The limits, the daily budget and, after a separator, the status line.
    const QStringList lines =
        readoutLines(usage_, refreshStatus(), services_.clock.now(), forecast_);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool status = i == lines.size() - 1;
        if (status)
            menu.push_back(separator());
        menu.push_back(line(status ? MenuItem::Kind::status : MenuItem::Kind::info, lines[i]));
    }

    MenuItem refresh =
        command(QStringLiteral("Refresh now"), MenuAction::tick, QStringLiteral("r"));
    refresh.enabled = !isPaused && !busy_;
    menu.push_back(refresh);

    MenuItem every;
    every.kind = MenuItem::Kind::submenu;
    every.title = QStringLiteral("Refresh every");
    const std::int64_t interval = defaults_.integerForKey(setting::interval.name());
    for (const auto& option : intervalOptions) {
        MenuItem choice = command(QString::fromUtf8(option.title), MenuAction::setInterval);
        choice.toggle = MenuItem::Toggle::radio;
        choice.tag = option.seconds;
        choice.checked = interval == option.seconds;
        every.submenu.push_back(choice);
    }
    menu.push_back(every);
    menu.push_back(separator());

    for (const auto& setting : settingSwitches) {
        const QString key = setting.setting.name();
        MenuItem toggle = command(QString::fromUtf8(setting.title), MenuAction::toggleSetting);
        toggle.toggle = MenuItem::Toggle::checkmark;
        toggle.checked = defaults_.boolForKey(key);
        toggle.representedObject = key;
        menu.push_back(toggle);
    }

    MenuItem login = command(QStringLiteral("Launch at login"), MenuAction::toggleLogin);
    login.toggle = MenuItem::Toggle::checkmark;
    login.checked = services_.loginItem.status() == LoginItem::enabled;
    login.enabled = services_.app.runsFromInstallLocation();
    menu.push_back(login);
    MenuItem statusLine =
        command(QStringLiteral("Show in Claude Code's status line"), MenuAction::toggleStatusLine);
    statusLine.toggle = MenuItem::Toggle::checkmark;
    statusLine.checked = services_.statusLine.shown();
    menu.push_back(statusLine);
    menu.push_back(separator());

    menu.push_back(command(QStringLiteral("Usage History\u2026"), MenuAction::showHistory));
    menu.push_back(command(QStringLiteral("About Meterling"), MenuAction::showAbout));
    menu.push_back(command(QStringLiteral("Quit"), MenuAction::terminate, QStringLiteral("q")));
}

void AppDelegate::perform(const MenuItem& chosen) {
    requireMainThread("perform");
    // The action may rebuild the menu that `chosen` lives in.
    const MenuItem sender = chosen;
    switch (sender.action) {
    case MenuAction::none:
        break;
    case MenuAction::tick:
        refreshNow();
        break;
    case MenuAction::setInterval:
        setInterval(sender);
        break;
    case MenuAction::toggleSetting:
        toggleSetting(sender);
        break;
    case MenuAction::toggleLogin:
        toggleLogin();
        break;
    case MenuAction::toggleStatusLine:
        toggleStatusLine();
        break;
    case MenuAction::showHistory:
        showHistory();
        break;
    case MenuAction::showAbout:
        showAbout();
        break;
    case MenuAction::terminate:
        services_.app.terminate();
        break;
    }
}

void AppDelegate::setInterval(const MenuItem& sender) {
    requireMainThread("setInterval");
    defaults_.setInteger(setting::interval.name(), sender.tag);
    reschedule();
    changed();
}

void AppDelegate::toggleSetting(const MenuItem& sender) {
    requireMainThread("toggleSetting");
    if (!sender.representedObject)
        return;
    const QString key = *sender.representedObject;
    defaults_.setBool(key, !defaults_.boolForKey(key));
    services_.log.info("%{public}s = %{bool,public}d", {key, defaults_.boolForKey(key)});
    if (key == setting::onlyWhileClaude.name())
        reschedule();
    render();
}

void AppDelegate::toggleLogin() {
    requireMainThread("toggleLogin");
    LoginItem& service = services_.loginItem;
    const std::optional<QString> failure =
        service.status() == LoginItem::enabled ? service.unregisterApp() : service.registerApp();
    if (failure)
        services_.log.error("launch at login: %{public}s", {*failure});
    if (service.status() == LoginItem::requiresApproval)
        service.openSystemSettingsLoginItems();
    changed();
}

void AppDelegate::toggleStatusLine() {
    requireMainThread("toggleStatusLine");
    const bool on = !services_.statusLine.shown();
    if (const std::optional<QString> failure = services_.statusLine.show(on))
        services_.log.error("status line: %{public}s", {*failure});
    else
        services_.log.info("status line: %{public}s",
                           {on ? QStringLiteral("on") : QStringLiteral("off")});
    changed();
}

void AppDelegate::showAbout() {
    requireMainThread("showAbout");
    services_.app.activate();
    if (!about_) {
        const std::optional<QString> version = services_.app.shortVersion();
        about_ = services_.app.makeAboutWindow(
            AboutView{version && !version->isEmpty() ? *version : QStringLiteral("-")});
        if (!about_)
            return;
        about_->center();
    }
    about_->makeKeyAndOrderFront();
}

void AppDelegate::showHistory() {
    requireMainThread("showHistory");
    services_.app.activate();
    if (!history_) {
        history_ = services_.app.makeHistoryWindow();
        if (!history_)
            return;
        history_->center();
    }
    history_->makeKeyAndOrderFront();
}

} // namespace meterling
