#include "app/SharedReading.h"

#include <QPointer>

namespace meterling {

namespace {

// How many times the age asked for the whole reading behind a completed one may be.
constexpr double partialReadingSpan = 4;

} // namespace

SharedReading::SharedReading(UsageFetcher& tool, OutcomeStore& store, FetchLock& lock,
                             StoreWatch& watch, const Clock& clock, Log& log,
                             SharedReadingOptions options, QObject* parent)
    : QObject(parent), tool_(tool), store_(store), lock_(lock), watch_(watch), clock_(clock),
      log_(log), options_(std::move(options)) {
    lockPoll_.setInterval(options_.lockPollMs);
    connect(&lockPoll_, &QTimer::timeout, this, &SharedReading::tryLock);
}

bool SharedReading::takes(const QString& key, const std::optional<Outcome>& stored) const {
    const Date now = clock_.now();
    const Request& request = requests_.front();
    const auto own = ownAt_.constFind(key);
    // Its own outcome is what this object fetched at the last tick: the next tick fetches
    // anew. An outcome from the future (a clock set back since) is no outcome at all.
    if (!stored || (own != ownAt_.constEnd() && stored->at == *own) ||
        !isFresh(stored->at, now, 1e300))
        return false;
    if (stored->wholeAt) {
        // A reading completed from Claude Code's status line: its session and week are fresh,
        // its other figures as old as the whole reading they come from. It stands in for a
        // fetch while that one is not much older than the age asked for, so that the other
        // figures are read anew now and then even while the status line keeps it fresh.
        return isFresh(stored->at, now, request.maxAge) &&
               isFresh(*stored->wholeAt, now, partialReadingSpan * request.maxAge);
    }
    // Stored since this request began: the outcome of the fetch it waited for.
    if (stored->at.secondsSince1970 > since_.secondsSince1970)
        return true;
    return isFresh(stored->at, now, request.maxAge);
}

void SharedReading::fetchUsage(const Account& account, double maxAgeSeconds,
                               double behaviorsAgeSeconds, std::function<void(Outcome)> done) {
    requests_.push_back(Request{account, maxAgeSeconds, behaviorsAgeSeconds, std::move(done)});
    if (!running_)
        next();
}

void SharedReading::next() {
    if (requests_.empty()) {
        // Idle: what was seen of the locks will be out of date when the next request comes.
        sightings_.clear();
        return;
    }
    running_ = true;
    since_ = clock_.now();
    passedOver_ = 0;
    const Request& request = requests_.front();
    // An account kept nowhere is neither answered from the store nor stored.
    const std::optional<QString> key = request.account.storedName();
    if (key && request.maxAge > 0) {
        if (const std::optional<Outcome> stored = store_.latestOutcome(*key);
            takes(*key, stored) && !behaviorsDue(*key)) {
            answerLater(*stored);
            return;
        }
    }
    tryLock();
}

void SharedReading::tryLock() {
    const qint64 now = options_.steadyMs();
    const int places = lock_.places();
    sightings_.resize(std::size_t(places));
    for (int place = 0; place < places; ++place) {
        if (lock_.tryLock(place)) {
            lockPoll_.stop();
            sightings_[std::size_t(place)].reset();
            locked(true);
            return;
        }
        const QByteArray mark = lock_.holderMark(place);
        std::optional<Sighting>& seen = sightings_[std::size_t(place)];
        if (!seen || seen->mark != mark) {
            const bool movedOn = seen.has_value();
            seen = Sighting{mark, now};
            // On to its next fetch: the one before may be the outcome this request waits for.
            if (movedOn && answeredFromStore()) {
                lockPoll_.stop();
                return;
            }
            break;
        }
        if (now - seen->since < options_.lockWaitMs)
            break;
        if (place + 1 == places) {
            lockPoll_.stop();
            log_.info("every fetch lock is held by a Meterling that has not moved on for "
                      "%{public}d s; asking Claude Code anyway",
                      {options_.lockWaitMs / 1000});
            locked(false);
            return;
        }
        if (place >= passedOver_) {
            passedOver_ = place + 1;
            log_.info("another Meterling has held the fetch lock for %{public}d s without moving "
                      "on; no longer waiting for it",
                      {options_.lockWaitMs / 1000});
        }
    }
    if (!lockPoll_.isActive())
        lockPoll_.start();
}

bool SharedReading::behaviorsDue(const QString& key) {
    const Request& request = requests_.front();
    return request.behaviorsAge > 0 && store_.behaviorsDue(key, clock_.now(), request.behaviorsAge);
}

bool SharedReading::answeredFromStore() {
    // An account kept nowhere is never answered from the store.
    const std::optional<QString> key = requests_.front().account.storedName();
    const std::optional<Outcome> stored = key ? store_.latestOutcome(*key) : std::nullopt;
    // A report of what uses the limits that is due needs the tool, fresh figures or not.
    if (!key || !takes(*key, stored) || behaviorsDue(*key))
        return false;
    answerLater(*stored);
    return true;
}

void SharedReading::locked(bool holding) {
    const Request& request = requests_.front();
    const Account account = request.account;
    const std::optional<QString> key = account.storedName();
    const bool scan = key && request.behaviorsAge > 0 &&
                      store_.claimBehaviors(*key, clock_.now(), request.behaviorsAge);
    if (!scan && answeredFromStore()) {
        if (holding)
            lock_.unlock();
        return;
    }
    std::function<void(std::optional<Behaviors>)> scanDone;
    if (scan)
        scanDone = [self = QPointer<SharedReading>(this),
                    key = *key](const std::optional<Behaviors>& behaviors) {
            if (self)
                self->scanned(key, behaviors);
        };
    // Until a new report comes, the outcome shows the one stored.
    const std::optional<Outcome> stored = key ? store_.latestOutcome(*key) : std::nullopt;
    const std::optional<BehaviorsReport> known = stored ? stored->behaviors : std::nullopt;
    tool_.fetchUsage(
        account,
        [this, holding, key, known](UsageResult result) {
            Outcome outcome{std::move(result), clock_.now()};
            outcome.behaviors = known;
            if (key && outcome.result.kind() != UsageResult::Case::notFound) {
                store_.storeOutcome(*key, outcome);
                ownAt_.insert(*key, outcome.at);
                watch_.announce();
            }
            if (holding)
                lock_.unlock();
            finish(outcome);
        },
        std::move(scanDone));
}

void SharedReading::scanned(const QString& key, const std::optional<Behaviors>& behaviors) {
    if (!behaviors) {
        log_.info("no new report of what uses the limits; the last one stays");
        return;
    }
    const BehaviorsReport report{*behaviors, clock_.now()};
    seenBehaviorsAt_.insert(key, report.at);
    if (store_.storeBehaviors(key, report))
        watch_.announce();
    // This process's own views show it also when it could not be stored.
    std::optional<Outcome> latest = store_.latestOutcome(key);
    if (!latest)
        return;
    latest->behaviors = report;
    seenAt_.insert(key, latest->at);
    if (newer_)
        newer_(key, *latest);
}

void SharedReading::answerLater(const Outcome& outcome) {
    // As a fetch does: never before the call that asked returns.
    QTimer::singleShot(0, this, [this, outcome] { finish(outcome); });
}

void SharedReading::finish(const Outcome& outcome) {
    Request request = std::move(requests_.front());
    requests_.pop_front();
    if (const std::optional<QString> key = request.account.storedName()) {
        seenAt_.insert(*key, outcome.at);
        if (outcome.behaviors)
            seenBehaviorsAt_.insert(*key, outcome.behaviors->at);
    }
    running_ = false;
    request.done(outcome);
    if (!running_)
        next();
}

void SharedReading::follow(std::function<void(const QString&, const Outcome&)> newer) {
    newer_ = std::move(newer);
    watch_.follow([this] { storeChanged(); });
}

std::optional<Outcome> SharedReading::stored(const Account& account) {
    const std::optional<QString> key = account.storedName();
    return key ? store_.latestOutcome(*key) : std::nullopt;
}

void SharedReading::storeChanged() {
    for (const auto& [account, stored] : store_.latestOutcomes()) {
        // The store holds each account's newest outcome: one not seen yet is newer than the
        // one shown. So is a report of what uses the limits.
        const auto own = ownAt_.constFind(account);
        const auto seen = seenAt_.constFind(account);
        const bool outcomeSeen = (own != ownAt_.constEnd() && stored.at == *own) ||
                                 (seen != seenAt_.constEnd() && stored.at == *seen);
        const auto report = seenBehaviorsAt_.constFind(account);
        const bool reportSeen = !stored.behaviors || (report != seenBehaviorsAt_.constEnd() &&
                                                      stored.behaviors->at == *report);
        if (outcomeSeen && reportSeen)
            continue;
        seenAt_.insert(account, stored.at);
        if (stored.behaviors)
            seenBehaviorsAt_.insert(account, stored.behaviors->at);
        if (newer_)
            newer_(account, stored);
    }
}

} // namespace meterling
