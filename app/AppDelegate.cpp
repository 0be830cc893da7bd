#include "app/AppDelegate.h"

#include "claude/ClaudeTool.h"
#include "platform/MainThread.h"
#include "usage/Alerts.h"
#include "usage/Countdown.h"
#include "usage/Readout.h"
#include "usage/SettingsTable.h"
#include "usage/Spoken.h"

#include <QDir>
#include <QVariantMap>
#include <algorithm>

namespace meterling {

namespace {

constexpr double timerTolerance = 5;
// A countdown is rendered this long after it moves on, so that the texts show the new value.
constexpr double countdownMargin = 0.5;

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

} // namespace

BarSettings barSettings(const Settings& settings) {
    return {read(settings, setting::showFable), read(settings, setting::showBudget),
            read(settings, setting::showOtherLimit)};
}

Forecast forecastFromHistory(History& history, const QString& account, const Usage& usage,
                             Date at) {
    // The forecast must not depend on the order in which a reading is stored and applied.
    return forecast(history.readings(Date{at.secondsSince1970 - paceLookbackSeconds}, at, account),
                    readingOf(at, usage));
}

std::vector<Account> configuredAccounts(const Settings& settings) {
    return parseAccounts(read(settings, setting::accounts), QDir::homePath());
}

double refreshPeriod(std::int64_t storedInterval) {
    // Clamped in the integer domain so that values beyond a double's exact range cannot matter.
    return static_cast<double>(setting::interval.clamp(storedInterval));
}

AppDelegate::AppDelegate(Services services, std::optional<QString> onlyAccount, QObject* parent)
    : QObject(parent), services_(services), item_(services.app.makeStatusItem()),
      defaults_(services.defaults), onlyAccount_(std::move(onlyAccount)) {
    requireMainThread("AppDelegate");
}

void AppDelegate::loadAccounts() {
    std::vector<Account> wanted = configuredAccounts(defaults_);
    if (onlyAccount_) {
        const std::optional<Account> only = accountNamed(wanted, *onlyAccount_);
        wanted = {only.value_or(Account{})};
    }
    std::vector<AccountState> states;
    for (const Account& account : wanted) {
        AccountState* known = stateOf(account.name);
        AccountState state = known && known->account == account ? *known : AccountState{};
        state.account = account;
        states.push_back(std::move(state));
    }
    accounts_ = std::move(states);
}

void AppDelegate::storeAccounts(const std::vector<Account>& accounts) {
    write(defaults_, setting::accounts, accountsText(accounts, QDir::homePath()));
    QStringList names;
    for (const Account& account : accounts)
        names << (account.isDefault() ? QStringLiteral("(default)") : account.name);
    services_.log.info("accounts = %{public}s", {names.join(QStringLiteral(", "))});
    loadAccounts();
}

AccountState* AppDelegate::stateOf(const QString& account) {
    for (AccountState& state : accounts_) {
        if (state.account.name == account)
            return &state;
    }
    return nullptr;
}

QStringList AppDelegate::configFolders() const {
    QStringList folders;
    for (const AccountState& state : accounts_)
        folders << state.account.configDir;
    return folders;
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
    loadAccounts();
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
    services_.fetcher.follow([this, alive](const QString& account, const Outcome& outcome) {
        if (!alive.expired())
            adopt(account, outcome);
    });
    claudeRunning_ = services_.workspace.runningCount(claudeID()) > 0;
    services_.log.info("start, watching %{public}s, running: %{bool,public}d",
                       {claudeID(), claudeRunning_});
    reschedule();
    render();
}

QString AppDelegate::claudeID() const {
    if (!claudeID_) {
        const std::optional<QString> stored = read(defaults_, setting::watchBundleID);
        // An empty text names no application; it would match nothing that can be watched.
        claudeID_ =
            stored && !stored->isEmpty() ? *stored : QString::fromLatin1(claudeDesktopIdentifier);
    }
    return *claudeID_;
}

bool AppDelegate::paused() const {
    return read(defaults_, setting::onlyWhileClaude) && !claudeRunning_;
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
    const double seconds = refreshPeriod(read(defaults_, setting::interval));
    std::weak_ptr<const bool> alive = alive_;
    timer_ = services_.timers.scheduleRepeating(seconds, timerTolerance, [this, alive] {
        if (!alive.expired())
            tick();
    });
}

void AppDelegate::tick() {
    requireMainThread("tick");
    refresh(refreshPeriod(read(defaults_, setting::interval)));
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
    // Each account on its own; the source asks the tool for one at a time.
    pending_ = static_cast<int>(accounts_.size());
    for (const AccountState& state : std::vector<AccountState>(accounts_)) {
        services_.fetcher.fetchUsage(
            state.account, maxAgeSeconds,
            [this, alive, name = state.account.name](const Outcome& outcome) {
                if (!alive.expired())
                    fetched(name, outcome);
            });
    }
}

void AppDelegate::fetched(const QString& account, const Outcome& outcome) {
    requireMainThread("fetch completion");
    if (--pending_ <= 0) {
        pending_ = 0;
        busy_ = false;
    }
    AccountState* state = stateOf(account);
    // Already shown when another process stored it while this fetch waited for that one; an
    // account removed meanwhile has nothing to show.
    if (!state || (state->last && *state->last == outcome)) {
        changed();
        return;
    }
    apply(*state, outcome);
}

void AppDelegate::adopt(const QString& account, const Outcome& outcome) {
    requireMainThread("shared outcome");
    AccountState* state = stateOf(account);
    if (!state || (state->last && state->last->at == outcome.at))
        return;
    apply(*state, outcome);
}

void AppDelegate::apply(AccountState& state, const Outcome& outcome) {
    const UsageResult& result = outcome.result;
    state.usage.reset();
    state.problem.reset();
    switch (result.kind()) {
    case UsageResult::Case::ok:
        state.usage = result.usage();
        state.updated = outcome.at;
        state.failedAt.reset();
        state.forecast =
            forecastFromHistory(services_.history, state.account.name, *state.usage, outcome.at);
        break;
    case UsageResult::Case::notFound:
    case UsageResult::Case::signedOut:
        state.problem = problemText(result.kind());
        break;
    case UsageResult::Case::failed:
        state.failedAt = outcome.at;
        break;
    }
    state.last = outcome;
    if (!state.usage)
        state.forecast = {};
    if (state.problem) {
        if (state.account.isDefault())
            services_.log.info("%{public}s", {*state.problem});
        else
            services_.log.info("%{public}s: %{public}s", {state.account.name, *state.problem});
    }
    const QString name = state.account.name;
    render();
    emit outcomeApplied(name, result, outcome.at);
}

void AppDelegate::followCountdowns(Date now) {
    if (countdown_) {
        countdown_->invalidate();
        countdown_.reset();
    }
    // The first change from now, and the first a minute on (the soonest one shown).
    const Date gap{now.secondsSince1970 + countdownGapSeconds};
    std::optional<Date> soonest;
    std::optional<Date> shown;
    const auto earliest = [](std::optional<Date>& kept, std::optional<Date> change) {
        if (change && (!kept || change->secondsSince1970 < kept->secondsSince1970))
            kept = change;
    };
    for (const AccountState& state : accounts_) {
        earliest(soonest, nextTextChange(state.usage, state.forecast, now));
        earliest(shown, nextTextChange(state.usage, state.forecast, gap));
    }
    if (!soonest)
        return;
    // A change before the gap's end with none after it (a reset) shows at the gap's end.
    const double delay = shown ? *shown - now + countdownMargin : countdownGapSeconds;
    std::weak_ptr<const bool> alive = alive_;
    // Fires once: the render it makes schedules the next one.
    countdown_ = services_.timers.scheduleRepeating(delay, countdownMargin, [this, alive] {
        if (!alive.expired())
            render();
    });
}

RefreshStatus AppDelegate::refreshStatus(const AccountState& state) const {
    RefreshStatus status{paused(),      state.updated, state.failedAt,
                         state.problem, std::nullopt,  std::nullopt};
    if (state.last) {
        status.outcome = state.last->result.kind();
        status.outcomeAt = state.last->at;
    }
    return status;
}

BarReadout AppDelegate::readout(const BarSettings& settings, Date now) const {
    std::vector<BarReadout> parts;
    for (const AccountState& state : accounts_) {
        BarReadout part =
            barReadout(state.usage, refreshStatus(state), settings, now, state.forecast);
        part.account = state.account.name;
        parts.push_back(std::move(part));
    }
    const std::optional<QString> shown = read(defaults_, setting::panelAccount);
    return combinedReadout(std::move(parts), settings, now,
                           shown && !shown->isEmpty() ? shown : std::nullopt);
}

void AppDelegate::render() {
    requireMainThread("render");
    const Date now = services_.clock.now();
    const BarSettings settings = barSettings(defaults_);
    const BarReadout shown = readout(settings, now);
    StatusView view;
    view.title = shown.text;
    view.guide = labelGuide(shown.text);
    view.dimmed = paused();
    view.session = shown.percentage;
    view.details = shown.details;
    const QStringList nearFull =
        limitsNearFull(shown, settings, parseNotifyAt(read(defaults_, setting::notifyAt)), now);
    view.attention = !nearFull.isEmpty();
    view.spoken = spokenReadout(shown, settings, nearFull, now);
    if (item_->hasButton())
        item_->setView(view);
    const QString full = view.dimmed ? view.title + QStringLiteral(" (paused)") : view.title;
    if (full != lastBar_)
        services_.log.info("bar: %{public}s", {full});
    lastBar_ = full;
    changed();
    followCountdowns(now);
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
    // Per account: the limits, the daily budget and, after a separator, the status line; with
    // several accounts each has its name first.
    const Date now = services_.clock.now();
    const bool several = accounts_.size() > 1 || !accounts_.front().account.isDefault();
    for (const AccountState& state : accounts_) {
        QStringList lines = readoutLines(state.usage, refreshStatus(state), now, state.forecast);
        if (several)
            lines.prepend(state.account.name);
        addMenuLines(menu, lines, several);
    }

    MenuItem refresh =
        command(QStringLiteral("Refresh now"), MenuAction::tick, QStringLiteral("r"));
    refresh.enabled = !isPaused && !busy_;
    menu.push_back(refresh);

    MenuItem every;
    every.kind = MenuItem::Kind::submenu;
    every.title = QStringLiteral("Refresh every");
    const std::int64_t interval = read(defaults_, setting::interval);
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
    statusLine.checked = services_.statusLine.shown(configFolders());
    menu.push_back(statusLine);

    // Accounts: which one the bar text shows, adding the logins not followed yet, removing.
    if (accounts_.size() > 1) {
        MenuItem shows;
        shows.kind = MenuItem::Kind::submenu;
        shows.title = QStringLiteral("Menu bar shows");
        const QString panel = read(defaults_, setting::panelAccount).value_or(QString());
        MenuItem all = command(QStringLiteral("All accounts"), MenuAction::setPanelAccount);
        all.toggle = MenuItem::Toggle::radio;
        all.representedObject = QString();
        all.checked = std::none_of(accounts_.begin(), accounts_.end(),
                                   [&](const AccountState& s) { return s.account.name == panel; });
        shows.submenu.push_back(all);
        for (const AccountState& state : accounts_) {
            MenuItem one = command(state.account.name, MenuAction::setPanelAccount);
            one.toggle = MenuItem::Toggle::radio;
            one.representedObject = state.account.name;
            one.checked = panel == state.account.name;
            shows.submenu.push_back(one);
        }
        menu.push_back(shows);
    }
    MenuItem add;
    add.kind = MenuItem::Kind::submenu;
    add.title = QStringLiteral("Add account\u2026");
    const QString home = QDir::homePath();
    for (const QString& folder : services_.logins.loginFolders()) {
        const bool followed =
            std::any_of(accounts_.begin(), accounts_.end(), [&](const AccountState& state) {
                return state.account.configDir == folder;
            });
        if (followed)
            continue;
        QString shown = folder;
        if (shown.startsWith(home + u'/'))
            shown = u'~' + shown.mid(home.size());
        MenuItem candidate = command(shown, MenuAction::addAccount);
        candidate.representedObject = folder;
        add.submenu.push_back(candidate);
    }
    add.submenu.push_back(
        command(QStringLiteral("Other folder\u2026"), MenuAction::chooseAccountFolder));
    menu.push_back(add);
    if (!onlyAccount_ && !accounts_.front().account.isDefault()) {
        MenuItem remove;
        remove.kind = MenuItem::Kind::submenu;
        remove.title = QStringLiteral("Remove account");
        for (const AccountState& state : accounts_) {
            MenuItem one = command(state.account.name, MenuAction::removeAccount);
            one.representedObject = state.account.name;
            remove.submenu.push_back(one);
        }
        menu.push_back(remove);
    }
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
    case MenuAction::addAccount:
        addAccount(sender);
        break;
    case MenuAction::chooseAccountFolder:
        chooseAccountFolder();
        break;
    case MenuAction::removeAccount:
        removeAccount(sender);
        break;
    case MenuAction::setPanelAccount:
        setPanelAccount(sender);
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
    write(defaults_, setting::interval, sender.tag);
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
    const QStringList folders = configFolders();
    const bool on = !services_.statusLine.shown(folders);
    if (const std::optional<QString> failure = services_.statusLine.show(folders, on))
        services_.log.error("status line: %{public}s", {*failure});
    else
        services_.log.info("status line: %{public}s",
                           {on ? QStringLiteral("on") : QStringLiteral("off")});
    changed();
}

void AppDelegate::addAccount(const MenuItem& sender) {
    requireMainThread("addAccount");
    if (!sender.representedObject || sender.representedObject->isEmpty())
        return;
    std::vector<Account> accounts;
    for (const AccountState& state : accounts_) {
        if (state.account.isDefault()) {
            // The default account keeps its place beside the new one, under a name of its own.
            const QString dir = defaultClaudeConfigDir();
            accounts.push_back(Account{suggestedAccountName(dir, accounts), dir});
        } else {
            accounts.push_back(state.account);
        }
    }
    QString folder = *sender.representedObject;
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    if (std::any_of(accounts.begin(), accounts.end(),
                    [&](const Account& account) { return account.configDir == folder; }))
        return;
    accounts.push_back(Account{suggestedAccountName(folder, accounts), folder});
    storeAccounts(accounts);
    reschedule();
    render();
}

void AppDelegate::chooseAccountFolder() {
    requireMainThread("chooseAccountFolder");
    const std::optional<QString> folder =
        services_.app.chooseFolder(QStringLiteral("Claude Code configuration folder"));
    if (!folder)
        return;
    MenuItem chosen;
    chosen.representedObject = *folder;
    addAccount(chosen);
}

void AppDelegate::removeAccount(const MenuItem& sender) {
    requireMainThread("removeAccount");
    if (!sender.representedObject)
        return;
    std::vector<Account> accounts;
    for (const AccountState& state : accounts_) {
        if (state.account.name != *sender.representedObject && !state.account.isDefault())
            accounts.push_back(state.account);
    }
    if (read(defaults_, setting::panelAccount) == sender.representedObject)
        write(defaults_, setting::panelAccount, QString());
    storeAccounts(accounts);
    render();
}

void AppDelegate::setPanelAccount(const MenuItem& sender) {
    requireMainThread("setPanelAccount");
    write(defaults_, setting::panelAccount, sender.representedObject.value_or(QString()));
    render();
}

void AppDelegate::addMenuLines(Menu& menu, const QStringList& lines, bool header) const {
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool status = i == lines.size() - 1;
        if (status)
            menu.push_back(separator());
        const bool title = header && i == 0;
        menu.push_back(
            line(status || title ? MenuItem::Kind::status : MenuItem::Kind::info, lines[i]));
    }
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
