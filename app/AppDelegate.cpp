/*
 * Keeps what is known of each followed account and turns it into the status item's view. Timer,
 * menu and settings changes all lead to refresh(), which runs one round of fetches at a time and
 * none while paused. Answers return through fetched(), and outcomes stored by other processes
 * through adopt(); both pass new ones to apply(), which updates the state, renders and then
 * announces the outcome. Each render also sets the timer for the next countdown change. Everything
 * runs on the main thread, and callbacks given to the services check `alive_` before touching the
 * controller.
 */
#include "app/AppDelegate.h"

#include "app/HistoryForecast.h"
#include "app/SettingsReaders.h"
#include "app/StatusMenuDelegate.h"
#include "claude/ClaudeTool.h"
#include "platform/MainThread.h"
#include "usage/Alerts.h"
#include "usage/Countdown.h"
#include "usage/Readout.h"
#include "usage/SettingsTable.h"
#include "usage/Spoken.h"

#include <algorithm>
#include <utility>

namespace meterling {

namespace {

constexpr double timerTolerance = 5;
// A countdown is rendered this long after it moves on, so that the texts show the new value.
constexpr double countdownMargin = 0.5;

} // namespace

// The menu is given a controller whose later members, the accounts among them, do not exist yet,
// so its constructor must not call back into it.
AppDelegate::AppDelegate(Services services, std::optional<QString> onlyAccount, QObject* parent)
    : QObject(parent), services_(services),
      menu_(std::make_unique<StatusMenuDelegate>(*this, services)),
      item_(services.app.makeStatusItem()), defaults_(services.defaults),
      onlyAccount_(std::move(onlyAccount)) {
    requireMainThread("AppDelegate");
}

// Rebuilds the list from the settings, carrying over the state of each account that is still the
// same. Pointers and references into `accounts_` are invalid afterwards.
bool AppDelegate::loadAccounts() {
    AccountsSetting setting = accountsSetting(defaults_);
    if (setting.problems != accountsProblems_) {
        // Only problems missing from the previous list are logged: going from A to A and B logs B
        // alone, while A is logged again if it went away and came back.
        for (const QString& problem : setting.problems) {
            if (!accountsProblems_.contains(problem))
                services_.log.error("%{public}s", {problem});
        }
        accountsProblems_ = setting.problems;
    }
    std::vector<Account> wanted = std::move(setting.accounts);
    if (onlyAccount_) {
        // One the setting no longer lists stays followed as it was: another account's figures
        // must not take its place.
        const std::optional<Account> only = accountNamed(wanted, *onlyAccount_);
        // `accounts_.front()` is evaluated even when the name is found. That works on the first
        // load too, because the list starts out with one default entry.
        wanted = {only.value_or(accounts_.front().account)};
    }
    std::vector<AccountState> states;
    for (const Account& account : wanted) {
        AccountState* known = stateOf(account.name);
        // A name alone is not enough to keep the state: an account that kept its name but no
        // longer compares equal starts empty, so it never shows figures read for its former self.
        AccountState state = known && known->account == account ? *known : AccountState{};
        state.account = account;
        states.push_back(std::move(state));
    }
    // Compared before the old list is replaced, pair by pair, so a new order counts as a change
    // just as an added or removed account does.
    const bool changed = !std::equal(
        states.begin(), states.end(), accounts_.begin(), accounts_.end(),
        [](const AccountState& a, const AccountState& b) { return a.account == b.account; });
    accounts_ = std::move(states);
    return changed;
}

void AppDelegate::settingsChanged() {
    requireMainThread("settingsChanged");
    // Copied first, since loadAccounts() overwrites the member.
    const QStringList problems = accountsProblems_;
    if (loadAccounts()) {
        // The accounts that stay are answered from what is stored while it is fresh.
        refreshAgain_ = busy_;
        // Does nothing while a refresh is under way; `refreshAgain_` then makes fetched() start
        // another after the last answer of that one.
        tick();
        render();
    } else if (problems != accountsProblems_) {
        // The same accounts with other problem texts need no fetch and no new bar text, only views
        // that read the state again.
        changed();
    }
}

// The pointer holds only until `accounts_` is next replaced; null means the account is not
// followed.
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

// Only the timers need stopping by hand. `alive_` is the last member and so the first destroyed,
// after which callbacks still to come find it expired.
AppDelegate::~AppDelegate() {
    if (timer_)
        timer_->invalidate();
    if (countdown_)
        countdown_->invalidate();
}

void AppDelegate::applicationDidFinishLaunching() {
    requireMainThread("applicationDidFinishLaunching");
    loadAccounts();
    if (item_->hasButton())
        item_->setMonospacedDigitFont();
    item_->setMenu(menu_.get());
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
    defaults_.follow([this, alive] {
        if (!alive.expired())
            settingsChanged();
    });
    // Counted after observe() has been called, so that a launch between the two steps is not
    // missed.
    claudeRunning_ = services_.workspace.runningCount(claudeID()) > 0;
    services_.log.info("start, watching %{public}s, running: %{bool,public}d",
                       {claudeID(), claudeRunning_});
    // Paused, nothing is fetched until the watched application runs: what any process stored
    // last shows meanwhile (stale, as paused figures are). Not announced as a new outcome: an
    // old reading is no news to notify of.
    if (paused()) {
        for (AccountState& state : accounts_) {
            if (const std::optional<Outcome> stored = services_.fetcher.stored(state.account))
                show(state, *stored);
        }
    }
    // Unless paused this already starts the first fetches; the render that follows gives the item
    // a view in either case, before any answer is needed.
    reschedule();
    render();
}

// Cached at the first call, so the identifier given to the watcher and the one appsChanged()
// compares with stay the same even if the setting changes later.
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
    // The timer serves only the later refreshes, so the first is made here. With a period of 300
    // seconds, an outcome up to that age answers it without asking the tool.
    tick();
    const double seconds = refreshPeriod(defaults_);
    std::weak_ptr<const bool> alive = alive_;
    timer_ = services_.timers.scheduleRepeating(seconds, timerTolerance, [this, alive] {
        if (!alive.expired())
            tick();
    });
}

void AppDelegate::tick() {
    requireMainThread("tick");
    refresh(refreshPeriod(defaults_));
}

void AppDelegate::refreshNow() {
    requireMainThread("refreshNow");
    refresh(0);
}

double AppDelegate::behaviorsAge() const {
    return static_cast<double>(read(defaults_, setting::behaviorsInterval));
}

void AppDelegate::refreshBehaviors() {
    requireMainThread("refreshBehaviors");
    const double age = behaviorsAge();
    const Date now = services_.clock.now();
    // One account with a missing or outdated report is enough, and accounts without a stored name
    // are not considered. An interval of 0 turns this off. With 3600, a report taken 4000 seconds
    // ago makes a refresh due.
    const bool due =
        age > 0 && std::any_of(accounts_.begin(), accounts_.end(), [&](const AccountState& state) {
            const std::optional<BehaviorsReport> report = state.behaviors();
            return state.account.storedName() && (!report || !isFresh(report->at, now, age));
        });
    if (due)
        tick();
}

void AppDelegate::refresh(double maxAgeSeconds) {
    if (busy_)
        return;
    if (paused())
        return;
    // Set before the views are told and before any fetch starts, so that they show the refresh and
    // a request made meanwhile is dropped.
    busy_ = true;
    changed();
    std::weak_ptr<const bool> alive = alive_;
    // Each account on its own; the source asks the tool for one at a time.
    pending_ = static_cast<int>(accounts_.size());
    const double behaviors = behaviorsAge();
    // Loops over a copy, because an answer that comes during the loop can reach code that replaces
    // `accounts_`. For the same reason the callback keeps the account's name and not a pointer to
    // its state.
    for (const AccountState& state : std::vector<AccountState>(accounts_)) {
        services_.fetcher.fetchUsage(
            state.account, maxAgeSeconds, behaviors,
            [this, alive, name = state.account.name](const Outcome& outcome) {
                if (!alive.expired())
                    fetched(name, outcome);
            });
    }
}

void AppDelegate::fetched(const QString& account, const Outcome& outcome) {
    requireMainThread("fetch completion");
    bool again = false;
    // Counted before looking at the account, so that the answer for a removed one still ends the
    // refresh. With three accounts the count goes 2, 1, 0, and only the third answer clears
    // `busy_`.
    if (--pending_ <= 0) {
        pending_ = 0;
        busy_ = false;
        again = std::exchange(refreshAgain_, false);
    }
    // Looked up only now, as the accounts may have changed since the fetch began. Even with
    // nothing new to apply, the views are told, because `busy_` may just have been cleared.
    AccountState* state = stateOf(account);
    // Already shown when another process stored it while this fetch waited for that one (its
    // report may be newer); an account removed meanwhile has nothing to show.
    if (!state || showsAlready(*state, outcome))
        changed();
    else
        apply(*state, outcome);
    // Accounts that came while this refresh was under way are asked for now.
    if (again)
        tick();
}

void AppDelegate::adopt(const QString& stored, const Outcome& outcome) {
    requireMainThread("shared outcome");
    // Other processes' outcomes come under the stored name, not the configured one; an account
    // that has no stored name matches none.
    const auto kept =
        std::find_if(accounts_.begin(), accounts_.end(),
                     [&](const AccountState& one) { return one.account.storedName() == stored; });
    AccountState* state = kept == accounts_.end() ? nullptr : &*kept;
    // Another process's outcome is known by when it was taken.
    if (!state || showsAlready(*state, outcome) || (state->last && state->last->at == outcome.at))
        return;
    apply(*state, outcome);
}

bool AppDelegate::showsAlready(AccountState& state, const Outcome& outcome) {
    if (!state.last)
        return false;
    // Puts the new report into a copy of the shown outcome, so that the comparison covers
    // everything except the report.
    Outcome withReport = *state.last;
    withReport.behaviors = outcome.behaviors;
    if (!(withReport == outcome))
        return false;
    // The outcome shown, with a newer report of what uses the limits: only the report changes.
    if (state.last->behaviors != outcome.behaviors) {
        // Not a plain test: the newer report is taken over and rendered here. No outcomeApplied()
        // follows, so the same reading is not announced twice.
        state.last->behaviors = outcome.behaviors;
        render();
    }
    return true;
}

void AppDelegate::apply(AccountState& state, const Outcome& outcome) {
    show(state, outcome);
    // Copied because render() emits stateChanged(), and a receiver that reloads the accounts would
    // leave `state` dangling.
    const Account account = state.account;
    render();
    emit outcomeApplied(account, outcome.result, outcome.at);
}

void AppDelegate::show(AccountState& state, const Outcome& outcome) {
    const UsageResult& result = outcome.result;
    // Cleared for every kind of outcome, so a failed fetch drops the figures as well. `updated` is
    // left alone and still tells when the last reading was taken.
    state.usage.reset();
    state.problem.reset();
    state.problemDetails.clear();
    switch (result.kind()) {
    case UsageResult::Case::ok:
        state.usage = result.usage();
        state.updated = outcome.at;
        state.failedAt.reset();
        state.forecast =
            forecastFromHistory(services_.history, state.account, *state.usage, outcome.at);
        break;
    case UsageResult::Case::notFound:
    // `failedAt` is neither set nor cleared here: only a failed fetch sets it and only a reading
    // clears it.
    case UsageResult::Case::signedOut:
        state.problem = problemText(result.kind());
        state.problemDetails = problemDetails(result);
        break;
    case UsageResult::Case::failed:
        state.failedAt = outcome.at;
        break;
    }
    state.last = outcome;
    if (!state.usage)
        state.forecast = {};
    if (state.problem) {
        const QString message = problemMessage(*state.problem, state.problemDetails);
        if (state.account.isDefault())
            services_.log.info("%{public}s", {message});
        else
            services_.log.info("%{public}s: %{public}s", {state.account.name, message});
    }
}

void AppDelegate::followCountdowns(Date now) {
    if (countdown_) {
        countdown_->invalidate();
        countdown_.reset();
    }
    // The first change from now, and the first a minute on (the soonest one shown).
    const Date gap{now.secondsSince1970 + countdownGapSeconds};
    // With a gap of 60 seconds, changes due in 20 and 80 seconds give `soonest` 20 and `shown` 80,
    // so the render comes after 80.5. If the one at 20 is the last, it comes after 60.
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
    // Nothing counts down, so no timer is needed until another render finds something that does.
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
    // Filled by position, so the order must follow the fields of RefreshStatus. The two empty
    // values, the last outcome's kind and time, stay empty until an account has had one.
    RefreshStatus status{paused(),      state.updated, state.failedAt,
                         state.problem, std::nullopt,  std::nullopt};
    if (state.last) {
        status.outcome = state.last->result.kind();
        status.outcomeAt = state.last->at;
    }
    status.problemDetails = state.problemDetails;
    return status;
}

BarReadout AppDelegate::readout(const BarSettings& settings, Date now) const {
    std::vector<BarReadout> parts;
    for (const AccountState& state : accounts_) {
        BarReadout part = withBehaviors(
            barReadout(state.usage, refreshStatus(state), settings, now, state.forecast),
            state.behaviors(), now);
        part.account = state.account.name;
        parts.push_back(std::move(part));
    }
    // The panel's account is chosen among those followed now, so the setting is resolved against
    // this list on each call.
    std::vector<Account> followed;
    for (const AccountState& state : accounts_)
        followed.push_back(state.account);
    return combinedReadout(std::move(parts), settings, now, panelAccount(defaults_, followed));
}

void AppDelegate::render() {
    requireMainThread("render");
    // One time serves the texts, the attention mark and the countdown timer, so that they cannot
    // disagree within a render.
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
    // The suffix is only for the log and the comparison: going from "42%" to a paused "42%" is
    // logged although the title stays the same.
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
    // Any notification of the watched application other than a launch counts as its end.
    claudeRunning_ = notification.name == AppNotification::Name::didLaunch;
    services_.log.info("claude %{public}s",
                       {claudeRunning_ ? QStringLiteral("launched") : QStringLiteral("quit")});
    // The timer is replaced only when the pause condition flips. With "onlyWhileClaude" off, a
    // launch or quit leaves the refresh rhythm as it is.
    if (wasPaused != paused())
        reschedule();
    render();
}

void AppDelegate::changed() {
    item_->menuNeedsRefresh();
    emit stateChanged();
}

} // namespace meterling
