#include "app/SharedReading.h"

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

bool SharedReading::takes(const std::optional<Outcome>& stored) const {
    const Date now = clock_.now();
    // Its own outcome is what this object fetched at the last tick: the next tick fetches
    // anew. An outcome from the future (a clock set back since) is no outcome at all.
    if (!stored || stored->at == ownAt_ || !isFresh(stored->at, now, 1e300))
        return false;
    if (stored->wholeAt) {
        // A reading completed from Claude Code's status line: its session and week are fresh,
        // its other figures as old as the whole reading they come from. It stands in for a
        // fetch while that one is not much older than the age asked for, so that the other
        // figures are read anew now and then even while the status line keeps it fresh.
        return isFresh(stored->at, now, maxAge_) &&
               isFresh(*stored->wholeAt, now, partialReadingSpan * maxAge_);
    }
    // Stored since this request began: the outcome of the fetch it waited for.
    if (stored->at.secondsSince1970 > since_.secondsSince1970)
        return true;
    return isFresh(stored->at, now, maxAge_);
}

void SharedReading::fetchUsage(double maxAgeSeconds, std::function<void(Outcome)> done) {
    waiting_.push_back(std::move(done));
    if (waiting_.size() > 1)
        return;
    maxAge_ = maxAgeSeconds;
    since_ = clock_.now();
    if (maxAge_ > 0) {
        if (const std::optional<Outcome> stored = store_.latestOutcome(options_.account);
            takes(stored)) {
            answerLater(*stored);
            return;
        }
    }
    lockDeadline_.setRemainingTime(options_.lockWaitMs);
    tryLock();
}

void SharedReading::tryLock() {
    if (lock_.tryLock()) {
        lockPoll_.stop();
        locked(true);
    } else if (lockDeadline_.hasExpired()) {
        lockPoll_.stop();
        log_.info("another Meterling has been asking Claude Code for %{public}d s; asking it too",
                  {options_.lockWaitMs / 1000});
        locked(false);
    } else if (!lockPoll_.isActive()) {
        lockPoll_.start();
    }
}

void SharedReading::locked(bool holding) {
    if (const std::optional<Outcome> stored = store_.latestOutcome(options_.account);
        takes(stored)) {
        if (holding)
            lock_.unlock();
        answerLater(*stored);
        return;
    }
    tool_.fetchUsage([this, holding](UsageResult result) {
        const Outcome outcome{std::move(result), clock_.now()};
        if (outcome.result.kind() != UsageResult::Case::notFound) {
            store_.storeOutcome(options_.account, outcome);
            ownAt_ = outcome.at;
            watch_.announce();
        }
        if (holding)
            lock_.unlock();
        finish(outcome);
    });
}

void SharedReading::answerLater(const Outcome& outcome) {
    // As a fetch does: never before the call that asked returns.
    QTimer::singleShot(0, this, [this, outcome] { finish(outcome); });
}

void SharedReading::finish(const Outcome& outcome) {
    seenAt_ = outcome.at;
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& done : waiting)
        done(outcome);
}

void SharedReading::follow(std::function<void(Outcome)> newer) {
    newer_ = std::move(newer);
    watch_.follow([this] { storeChanged(); });
}

void SharedReading::storeChanged() {
    const std::optional<Outcome> stored = store_.latestOutcome(options_.account);
    // The store holds the newest outcome: one not seen yet is newer than the one shown.
    if (!stored || stored->at == ownAt_ || stored->at == seenAt_)
        return;
    seenAt_ = stored->at;
    if (newer_)
        newer_(*stored);
}

} // namespace meterling
