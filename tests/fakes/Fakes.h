#pragma once

// Test doubles of the platform services: each records what it was asked and lets the test
// drive what it reports. Header-only; one instance of each per test rig.

#include "platform/AppWatcher.h"
#include "platform/Application.h"
#include "platform/ClaudeStatusLine.h"
#include "platform/Clock.h"
#include "platform/FetchLock.h"
#include "platform/FileProbe.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/LoginItem.h"
#include "platform/Menu.h"
#include "platform/Notifier.h"
#include "platform/Settings.h"
#include "platform/StatusItem.h"
#include "platform/StoreWatch.h"
#include "platform/UsageFetcher.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace meterling::fakes {

/// Records every log line with its level.
class FakeLog : public Log {
public:
    struct Line {
        LogLevel level;
        QString message;
    };
    std::vector<Line> lines;

    void write(LogLevel level, const QString& message) override {
        lines.push_back({level, message});
    }
    /// The messages from line `from` on, in order.
    QStringList messages(std::size_t from = 0) const {
        QStringList out;
        for (std::size_t i = from; i < lines.size(); ++i)
            out << lines[i].message;
        return out;
    }
};

/// An in-memory settings store with registered fallbacks that are never written to it; made,
/// as every store is, with the settings table's.
class FakeSettings : public Settings {
public:
    QVariantMap stored;
    QVariantMap registered = registeredDefaults();
    /// How often each key was read.
    mutable QMap<QString, int> reads;

    void registerDefaults(const QVariantMap& defaults) override {
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            registered.insert(it.key(), it.value());
    }
    bool boolForKey(const QString& key) const override {
        const QVariant value = lookup(key);
        return value.isValid() && value.toBool();
    }
    std::int64_t integerForKey(const QString& key) const override {
        const QVariant value = lookup(key);
        return value.isValid() ? value.toLongLong() : 0;
    }
    std::optional<QString> stringForKey(const QString& key) const override {
        const QVariant value = lookup(key);
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value.toString();
    }
    void setBool(const QString& key, bool value) override { stored.insert(key, value); }
    void setString(const QString& key, const QString& value) override { stored.insert(key, value); }
    void setInteger(const QString& key, std::int64_t value) override {
        stored.insert(key, QVariant::fromValue<qlonglong>(value));
    }
    /// What follow() was given; the test runs it after changing `stored` as a hand edit would.
    std::function<void()> follower;
    void follow(std::function<void()> changed) override { follower = std::move(changed); }

private:
    QVariant lookup(const QString& key) const {
        ++reads[key];
        if (stored.contains(key))
            return stored.value(key);
        return registered.value(key);
    }
};

/// A clock that stands still until the test moves it.
class FakeClock : public Clock {
public:
    Date current{1'750'000'000};

    Date now() const override { return current; }
    void advance(double seconds) { current.secondsSince1970 += seconds; }
};

/// What became of one scheduled timer; outlives the timer object the controller holds.
struct TimerRecord {
    double period = 0;
    double tolerance = 0;
    std::function<void()> fire;
    bool invalidated = false;
    bool destroyed = false;

    bool live() const { return !invalidated && !destroyed; }
};

/// Makes timers that fire only when the test says so.
class FakeTimerFactory : public TimerFactory {
public:
    std::vector<std::shared_ptr<TimerRecord>> made;

    std::unique_ptr<RepeatingTimer> scheduleRepeating(double seconds, double toleranceSeconds,
                                                      std::function<void()> fire) override {
        auto record = std::make_shared<TimerRecord>();
        record->period = seconds;
        record->tolerance = toleranceSeconds;
        record->fire = std::move(fire);
        made.push_back(record);
        return std::make_unique<Timer>(record);
    }
    /// The timers that could still fire.
    std::vector<std::shared_ptr<TimerRecord>> live() const {
        std::vector<std::shared_ptr<TimerRecord>> out;
        for (const auto& record : made) {
            if (record->live())
                out.push_back(record);
        }
        return out;
    }
    /// The one live timer with this period, or null when there is none.
    std::shared_ptr<TimerRecord> liveWithPeriod(double period) const {
        for (const auto& record : made) {
            if (record->live() && record->period == period)
                return record;
        }
        return nullptr;
    }

private:
    class Timer : public RepeatingTimer {
    public:
        explicit Timer(std::shared_ptr<TimerRecord> record) : record_(std::move(record)) {}
        ~Timer() override { record_->destroyed = true; }
        void invalidate() override { record_->invalidated = true; }

    private:
        std::shared_ptr<TimerRecord> record_;
    };
};

/// Records what the controller shows on the status item. Like a host that shows its menu
/// without asking first, it rebuilds `shown` at every refresh.
class FakeStatusItem : public StatusItem {
public:
    bool button = true;
    std::vector<StatusView> views;
    QStringList titles;
    QList<bool> dimming;
    int fontSets = 0;
    MenuDelegate* delegate = nullptr;
    int refreshes = 0;
    Menu shown;

    bool hasButton() const override { return button; }
    void setMonospacedDigitFont() override { ++fontSets; }
    void setView(const StatusView& view) override {
        views.push_back(view);
        titles << view.title;
        dimming.push_back(view.dimmed);
    }
    void setMenu(MenuDelegate* menuDelegate) override { delegate = menuDelegate; }
    void menuNeedsRefresh() override {
        ++refreshes;
        if (delegate != nullptr)
            delegate->menuNeedsUpdate(shown);
    }
};

/// Answers running counts from a table and hands notifications to the observer on demand.
class FakeAppWatcher : public AppWatcher {
public:
    QMap<QString, int> running;
    QStringList observed;
    int countQueries = 0;
    std::function<void(const AppNotification&)> handler;

    void observe(const QString& bundleIdentifier,
                 std::function<void(const AppNotification&)> onChange) override {
        observed << bundleIdentifier;
        handler = std::move(onChange);
    }
    int runningCount(const QString& bundleIdentifier) override {
        ++countQueries;
        return running.value(bundleIdentifier);
    }
    void send(AppNotification::Name name, std::optional<QString> bundleIdentifier) {
        if (handler)
            handler(AppNotification{name, std::move(bundleIdentifier)});
    }
};

/// Keeps each fetch pending until the test completes it; an outcome is taken at the clock's
/// time when completed. `offer` plays another process storing an outcome.
class FakeFetcher : public UsageSource {
public:
    explicit FakeFetcher(const Clock& clock) : clock_(clock) {}

    struct Pending {
        Account account;
        std::function<void(Outcome)> done;
    };
    std::deque<Pending> pending;
    /// The max age of each fetch asked for, in order.
    std::vector<double> maxAges;
    /// The age of the report of what uses the limits each fetch asked for, in order.
    std::vector<double> behaviorsAges;
    /// The account of each fetch asked for, in order.
    QStringList accounts;
    int started = 0;
    std::function<void(const QString&, const Outcome&)> follower;

    using UsageSource::fetchUsage;
    void fetchUsage(const Account& account, double maxAgeSeconds, double behaviorsAgeSeconds,
                    std::function<void(Outcome)> done) override {
        ++started;
        maxAges.push_back(maxAgeSeconds);
        behaviorsAges.push_back(behaviorsAgeSeconds);
        accounts << account.name;
        pending.push_back({account, std::move(done)});
    }
    void follow(std::function<void(const QString&, const Outcome&)> newer) override {
        follower = std::move(newer);
    }
    /// What other processes stored, by the name each account is stored under.
    std::map<QString, Outcome> storedOutcomes;
    std::optional<Outcome> stored(const Account& account) override {
        const std::optional<QString> key = account.storedName();
        const auto found = key ? storedOutcomes.find(*key) : storedOutcomes.end();
        return found == storedOutcomes.end() ? std::nullopt : std::optional(found->second);
    }
    /// Completes the oldest pending fetch with `result`; false when none is pending.
    bool complete(const UsageResult& result) { return complete(Outcome{result, clock_.now()}); }
    /// Completes the oldest pending fetch with `outcome`; false when none is pending.
    bool complete(const Outcome& outcome) {
        if (pending.empty())
            return false;
        auto done = std::move(pending.front().done);
        pending.pop_front();
        done(outcome);
        return true;
    }
    /// Hands `outcome` of `account` to the follower, as another process's; false when none
    /// follows.
    bool offer(const Outcome& outcome, const QString& account) {
        if (!follower)
            return false;
        follower(account, outcome);
        return true;
    }

private:
    const Clock& clock_;
};

/// A login item whose status, failures and status changes the test scripts.
class FakeLoginItem : public LoginItem {
public:
    Status current = notRegistered;
    std::optional<Status> afterRegister;
    std::optional<Status> afterUnregister;
    std::optional<QString> registerError;
    std::optional<QString> unregisterError;
    QStringList calls;

    Status status() override { return current; }
    std::optional<QString> registerApp() override {
        calls << QStringLiteral("register");
        if (afterRegister)
            current = *afterRegister;
        return registerError;
    }
    std::optional<QString> unregisterApp() override {
        calls << QStringLiteral("unregister");
        if (afterUnregister)
            current = *afterUnregister;
        return unregisterError;
    }
    void openSystemSettingsLoginItems() override { calls << QStringLiteral("openSettings"); }
};

/// A history in memory; `readingsCalls` counts the reads.
class FakeHistory : public History {
public:
    std::vector<Reading> stored;
    int readingsCalls = 0;

    /// The account of each stored reading.
    QStringList storedAccounts;

    void record(Date at, const Usage& usage, const QString& account) override {
        stored.push_back(readingOf(at, usage));
        storedAccounts << account;
    }
    std::vector<Reading> readings(Date from, Date to, const QString& account) override {
        ++readingsCalls;
        std::vector<Reading> result;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const Reading& reading = stored[i];
            if (reading.at.secondsSince1970 >= from.secondsSince1970 &&
                reading.at.secondsSince1970 <= to.secondsSince1970 &&
                storedAccounts.value(qsizetype(i)) == account)
                result.push_back(reading);
        }
        return result;
    }
};

/// Records the application-level calls, window calls included, as one event list.
class FakeApplication : public Application {
public:
    bool itemHasButton = true;
    bool installed = true;
    std::optional<QString> version = QStringLiteral("1.2.3");
    QStringList events;
    std::vector<AboutView> views;
    FakeStatusItem* item = nullptr;

    std::unique_ptr<StatusItem> makeStatusItem() override {
        auto made = std::make_unique<FakeStatusItem>();
        made->button = itemHasButton;
        item = made.get();
        events << QStringLiteral("makeStatusItem");
        return made;
    }
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override {
        views.push_back(view);
        events << QStringLiteral("makeAboutWindow");
        return std::make_unique<FakeWindow>(events);
    }
    std::unique_ptr<Window> makeHistoryWindow() override {
        events << QStringLiteral("makeHistoryWindow");
        return std::make_unique<FakeWindow>(events);
    }
    std::optional<QString> shortVersion() const override { return version; }
    bool runsFromInstallLocation() const override { return installed; }
    void activate() override { events << QStringLiteral("activate"); }
    /// What chooseFolder answers.
    std::optional<QString> chosenFolder;
    std::optional<QString> chooseFolder(const QString&) override {
        events << QStringLiteral("chooseFolder");
        return chosenFolder;
    }
    void terminate() override { events << QStringLiteral("terminate"); }

private:
    class FakeWindow : public Window {
    public:
        explicit FakeWindow(QStringList& events) : events_(events) {}
        void center() override { events_ << QStringLiteral("center"); }
        void makeKeyAndOrderFront() override { events_ << QStringLiteral("show"); }

    private:
        QStringList& events_;
    };
};

/// Records every notification and withdrawal, in order, as text: "notify <key>: <summary> |
/// <body>" and "withdraw <key>".
class FakeNotifier : public Notifier {
public:
    QStringList calls;

    void notify(const Notification& n) override {
        calls << QStringLiteral("notify %1: %2 | %3").arg(n.key, n.summary, n.body);
    }
    void withdraw(const QString& key) override { calls << QStringLiteral("withdraw ") + key; }
};

/// An alert ledger in memory: claims are kept for the life of the object.
class FakeAlertLedger : public AlertLedger {
public:
    std::set<std::tuple<AlertKey, double, int>> claimed;

    bool claimAlert(const AlertKey& key, Date windowResetsAt, int threshold) override {
        return claimed.insert({key, windowResetsAt.secondsSince1970, threshold}).second;
    }
    std::optional<Date> lastAlertedWindow(const AlertKey& key) override {
        std::optional<Date> last;
        for (const auto& [claimedKey, window, threshold] : claimed) {
            if (claimedKey == key && (!last || window > last->secondsSince1970))
                last = Date{window};
        }
        return last;
    }
};

/// Meterling's entry in Claude Code's status line, in memory; `refusal` makes show() fail.
class FakeClaudeStatusLine : public ClaudeStatusLine {
public:
    bool on = false;
    std::optional<QString> refusal;
    QStringList calls;

    /// The folders of the last call.
    QStringList folders;

    bool shown(const QStringList& configDirs) override {
        folders = configDirs;
        return on;
    }
    std::optional<QString> show(const QStringList& configDirs, bool wanted) override {
        folders = configDirs;
        calls << (wanted ? QStringLiteral("on") : QStringLiteral("off"));
        if (!refusal)
            on = wanted;
        return refusal;
    }
};

/// The Claude Code logins the test lists.
class FakeClaudeLogins : public ClaudeLogins {
public:
    QStringList folders;
    QStringList loginFolders() override { return folders; }
};

/// The tool: each fetch pending until the test completes it, and each scan of what uses the
/// limits asked for pending until the test ends it.
class FakeTool : public UsageFetcher {
public:
    std::deque<std::function<void(UsageResult)>> pending;
    std::deque<std::function<void(std::optional<Behaviors>)>> scans;
    QStringList accounts;
    int started = 0;
    /// How many fetches asked for a scan.
    int scansAsked = 0;

    using UsageFetcher::fetchUsage;
    void fetchUsage(const Account& account, std::function<void(UsageResult)> done,
                    std::function<void(std::optional<Behaviors>)> scanned) override {
        ++started;
        accounts << account.name;
        pending.push_back(std::move(done));
        if (scanned) {
            ++scansAsked;
            scans.push_back(std::move(scanned));
        }
    }
    /// Completes the oldest pending fetch; false when none is pending.
    bool complete(const UsageResult& result) {
        if (pending.empty())
            return false;
        auto done = std::move(pending.front());
        pending.pop_front();
        done(result);
        return true;
    }
    /// Ends the oldest scan asked for with `behaviors`; false when none is pending.
    bool scan(const std::optional<Behaviors>& behaviors) {
        if (scans.empty())
            return false;
        auto scanned = std::move(scans.front());
        scans.pop_front();
        scanned(behaviors);
        return true;
    }
};

/// The shared outcomes in memory, as a store file holds them for several processes.
class FakeOutcomeStore : public OutcomeStore {
public:
    std::map<QString, Outcome> latest;
    /// Per account: the newest report of what uses the limits, and when a scan was last claimed.
    std::map<QString, BehaviorsReport> reports;
    std::map<QString, Date> askedAt;
    int stores = 0;

    std::optional<Outcome> latestOutcome(const QString& account) override {
        const auto found = latest.find(account);
        if (found == latest.end())
            return std::nullopt;
        Outcome outcome = found->second;
        outcome.behaviors = reportOf(account);
        return outcome;
    }
    std::vector<std::pair<QString, Outcome>> latestOutcomes() override {
        std::vector<std::pair<QString, Outcome>> all;
        for (const auto& [account, outcome] : latest)
            all.emplace_back(account, *latestOutcome(account));
        return all;
    }
    bool storeOutcome(const QString& account, const Outcome& outcome) override {
        ++stores;
        Outcome kept = outcome;
        kept.behaviors.reset();
        latest.insert_or_assign(account, kept);
        return true;
    }
    bool storeBehaviors(const QString& account, const BehaviorsReport& report) override {
        reports.insert_or_assign(account, report);
        return true;
    }
    bool behaviorsDue(const QString& account, Date now, double minAgeSeconds) override {
        const std::optional<BehaviorsReport> report = reportOf(account);
        const auto asked = askedAt.find(account);
        return scanDue(report ? std::optional(report->at) : std::nullopt,
                       asked == askedAt.end() ? std::nullopt : std::optional(asked->second), now,
                       minAgeSeconds);
    }
    bool claimBehaviors(const QString& account, Date now, double minAgeSeconds) override {
        if (!behaviorsDue(account, now, minAgeSeconds))
            return false;
        askedAt.insert_or_assign(account, now);
        return true;
    }
    std::optional<BehaviorsReport> reportOf(const QString& account) const {
        const auto found = reports.find(account);
        return found == reports.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<Outcome> storePartialReading(const QString& account, Date at,
                                               const Usage& partial) override {
        std::optional<Outcome> completed = completedReading(partial, at, latestOutcome(account));
        if (completed)
            storeOutcome(account, *completed);
        return completed;
    }
};

/// Fetch locks in line that several fake processes share: which object holds each (null: none;
/// the line itself: a process the test plays) and its holder mark, a count of its takes.
struct FakeLockLine {
    explicit FakeLockLine(int places)
        : holders(std::size_t(places), nullptr), marks(std::size_t(places), 0) {}
    std::vector<const void*> holders;
    std::vector<int> marks;

    /// A process the test plays takes the lock at `place`, or takes it anew: it moves on.
    void holdElsewhere(int place) {
        holders[std::size_t(place)] = this;
        ++marks[std::size_t(place)];
    }
    /// The lock at `place` comes free, as when its holder ends.
    void free(int place) { holders[std::size_t(place)] = nullptr; }
};

/// One process's fetch locks, on a line of its own or one shared with other processes.
class FakeFetchLock : public FetchLock {
public:
    explicit FakeFetchLock(std::shared_ptr<FakeLockLine> shared = std::make_shared<FakeLockLine>(2))
        : line(std::move(shared)) {}

    std::shared_ptr<FakeLockLine> line;
    /// The lock this object holds.
    std::optional<int> held;
    /// How often it took a lock, and how often it tried to.
    int takes = 0;
    int tries = 0;

    int places() const override { return int(line->holders.size()); }
    bool tryLock(int place) override {
        ++tries;
        if (held == place)
            return true;
        unlock();
        const void*& holder = line->holders[std::size_t(place)];
        if (holder)
            return false;
        holder = this;
        ++line->marks[std::size_t(place)];
        ++takes;
        held = place;
        return true;
    }
    void unlock() override {
        if (held)
            line->free(*held);
        held.reset();
    }
    QByteArray holderMark(int place) override {
        return QByteArray::number(line->marks[std::size_t(place)]);
    }
};

/// Counts announcements; `changed()` plays one arriving from any process.
class FakeStoreWatch : public StoreWatch {
public:
    int announced = 0;
    std::function<void()> follower;

    void announce() override { ++announced; }
    void follow(std::function<void()> changed) override { follower = std::move(changed); }
    void changed() {
        if (follower)
            follower();
    }
};

/// A file system in memory, as the tool's lookup sees it; records each question asked, in order:
/// "stat PATH", "list PATH", "read PATH".
class FakeFileProbe : public FileProbe {
public:
    std::set<QByteArray> executables;
    std::map<QByteArray, QByteArrayList> folders;
    std::map<QByteArray, QByteArray> files;
    mutable QByteArrayList asked;

    bool isExecutableFile(const QByteArray& path) const override {
        asked << "stat " + path;
        return executables.count(path) > 0;
    }
    QByteArrayList folderEntries(const QByteArray& path) const override {
        asked << "list " + path;
        const auto found = folders.find(path);
        return found == folders.end() ? QByteArrayList() : found->second;
    }
    std::optional<QByteArray> fileStart(const QByteArray& path, qsizetype maxBytes) const override {
        asked << "read " + path;
        const auto found = files.find(path);
        return found == files.end()
                   ? std::nullopt
                   : std::optional(found->second.first(std::min(maxBytes, found->second.size())));
    }
};

} // namespace meterling::fakes
