#pragma once

#include "platform/Clock.h"
#include "platform/FetchLock.h"
#include "platform/History.h"
#include "platform/Log.h"
#include "platform/StoreWatch.h"
#include "platform/UsageFetcher.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace meterling {

/// Knobs of a shared reading. The program uses the defaults; tests narrow them.
struct SharedReadingOptions {
    /// How long the holder of a fetch lock may go without moving on (taking the lock anew, as it
    /// does for each fetch) before the processes waiting for it stop waiting for it and take
    /// the next lock in line: a fetch's own limit (30 s, 2 s to end the tool, 1 s to drain its
    /// output) and a little more.
    int lockWaitMs = 35'000;
    /// How often the locks are tried while other processes hold them.
    int lockPollMs = 50;
    /// The steady clock (milliseconds; it never jumps) that waiting is measured on.
    std::function<qint64()> steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
};

/// The outcomes every Meterling process of the user shares, one per account: a fetch is
/// answered from the store while the account's newest stored outcome is fresh enough, and
/// otherwise asks the tool, one process and one account at a time (the others wait for its
/// outcome and take it, also while the holder goes on with other accounts). A holder that does
/// not move on for lockWaitMs is waited for no longer: the waiters take the next lock in line,
/// so that one of them asks in its place; where every lock is held so, the tool is asked
/// anyway. Each outcome this object takes is stored for the others (but "Claude
/// Code not found", which needs no tool to find out) and announced; outcomes the others store
/// reach the follower. Outcomes are kept under the account's stored name (Account::storedName);
/// an account kept nowhere only asks the tool, under the lock (and never for what uses its
/// limits). The report of what uses an account's limits is asked for by the process that holds
/// the lock and claims the scan in the store, once the figures have been stored and handed on;
/// it is stored when it comes and reaches the follower, a scan that gives none keeps the last
/// one. Everything runs on the main thread.
class SharedReading final : public QObject, public UsageSource {
    Q_OBJECT
public:
    /// All must outlive this object.
    SharedReading(UsageFetcher& tool, OutcomeStore& store, FetchLock& lock, StoreWatch& watch,
                  const Clock& clock, Log& log, SharedReadingOptions options = {},
                  QObject* parent = nullptr);

    using UsageSource::fetchUsage;
    /// A stored outcome of the account younger than `maxAgeSeconds` that this object did not
    /// take itself answers at once, unless a scan of what uses its limits is due; else a lock is
    /// taken (waiting while another process fetches), and an outcome stored meanwhile answers
    /// unless this object claims the scan; else the tool is asked, for the scan too when it was
    /// claimed.
    void fetchUsage(const Account& account, double maxAgeSeconds, double behaviorsAgeSeconds,
                    std::function<void(Outcome)> done) override;
    void follow(std::function<void(const QString& account, const Outcome&)> newer) override;
    std::optional<Outcome> stored(const Account& account) override;

private:
    struct Request {
        Account account;
        double maxAge = 0;
        double behaviorsAge = 0;
        std::function<void(Outcome)> done;
    };

    void next();
    bool takes(const QString& key, const std::optional<Outcome>& stored) const;
    void tryLock();
    bool answeredFromStore();
    bool behaviorsDue(const QString& key);
    void locked(bool holding);
    void answerLater(const Outcome& outcome);
    void finish(const Outcome& outcome);
    void scanned(const QString& key, const std::optional<Behaviors>& behaviors);
    void storeChanged();

    UsageFetcher& tool_;
    OutcomeStore& store_;
    FetchLock& lock_;
    StoreWatch& watch_;
    const Clock& clock_;
    Log& log_;
    SharedReadingOptions options_;
    std::deque<Request> requests_;
    bool running_ = false;
    Date since_;
    // What this object saw of each lock while it waited: the holder's mark, and since when (on
    // the steady clock) the same mark has stood. Kept while requests follow one another.
    struct Sighting {
        QByteArray mark;
        qint64 since = 0;
    };
    std::vector<std::optional<Sighting>> sightings_;
    // How many locks the current request has stopped waiting for (each is logged once).
    int passedOver_ = 0;
    QTimer lockPoll_;
    // Per stored name: the outcome this object stored last (not taken as another process's at the
    // next tick), and the one handed on last, to a caller or to the follower.
    QHash<QString, Date> ownAt_;
    QHash<QString, Date> seenAt_;
    // Per stored name: when the report of what uses the limits handed on last was taken.
    QHash<QString, Date> seenBehaviorsAt_;
    std::function<void(const QString&, const Outcome&)> newer_;
};

} // namespace meterling
