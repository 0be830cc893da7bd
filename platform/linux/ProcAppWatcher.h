#pragma once

#include "platform/AppWatcher.h"
#include "platform/linux/UniqueFd.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

class QSocketNotifier;

namespace meterling {

/// Whether process `p` belongs to the application `id`: by `known`'s test when `id` is its
/// identifier, else by executable or process name, desktop file id or Flatpak id. A process
/// also matches when it is a helper of a matching parent; ProcAppWatcher counts only matching
/// processes whose parent does not match.
bool matchesApplication(const QString& id, const ProcessInfo& p, const QString& selfExe,
                        const KnownApplication& known = {});

/// Reads what matchesApplication needs of process `pid`, except parentExe, which the watcher
/// reads only for a process that matches without it; nullopt when the process is gone, a
/// zombie, or runs as another user. Without `launchInfo` the costlier desktopId and flatpakId
/// (from its environment and cgroup) stay empty: the Claude identifier does not use them.
std::optional<ProcessInfo> readProcess(pid_t pid, bool launchInfo = true);

/// Whether matching `id` needs ProcessInfo's desktopId and flatpakId.
bool needsLaunchInfo(const QString& id, const KnownApplication& known = {});

/// The Flatpak application id in the text of a /proc/<pid>/cgroup file, if any.
QString flatpakIdFromCgroup(const QString& cgroup);

/// Follows applications through /proc: a cheap scan every `scanInterval` ms classifies only
/// the processes it has not seen before (and lists /proc only when a pid was handed out since), and
/// each running instance is followed to its exit by a pidfd (or, without pidfd_open, by the next
/// scan). Handlers run on the thread that owns the watcher, from its event loop.
class ProcAppWatcher final : public QObject, public AppWatcher {
    Q_OBJECT
public:
    /// A watcher that scans every `scanIntervalMs` milliseconds once something is observed,
    /// telling `known` by its own test.
    explicit ProcAppWatcher(int scanIntervalMs = 5000, KnownApplication known = {},
                            QObject* parent = nullptr);
    ~ProcAppWatcher() override;

    /// Instances already running are followed to their exit without a launch notification.
    void observe(const QString& bundleIdentifier,
                 std::function<void(const AppNotification&)> handler) override;
    /// Scans /proc now.
    int runningCount(const QString& bundleIdentifier) override;
    /// The process ids of the instances of `bundleIdentifier` running now, from a fresh scan.
    std::vector<pid_t> runningInstances(const QString& bundleIdentifier) const;

private:
    struct Observer {
        QString id;
        std::function<void(const AppNotification&)> handler;
    };
    struct Seen {
        pid_t ppid = 0;
        unsigned long long startTime = 0;
        std::vector<bool> matches; ///< per observer: the process matches its id
        bool exited = false;       ///< a followed instance that has ended (maybe not yet reaped)
    };
    struct Followed {
        unsigned long long startTime = 0;
        std::vector<int> observers; ///< indexes of the observers it is an instance of
        UniqueFd pidfd;             ///< invalid without pidfd_open: the scan sees the end
        QSocketNotifier* notifier = nullptr;
    };
    struct Event {
        int observer;
        AppNotification::Name name;
    };

    Seen classify(pid_t pid) const;
    bool isInstance(pid_t pid, const Seen& seen, std::size_t observer) const;
    void scan(int silentObserver);
    void follow(pid_t pid, unsigned long long startTime, const std::vector<int>& observers,
                int silentObserver, std::vector<Event>& events);
    void ended(pid_t pid, std::vector<Event>& events);
    void deliver(const std::vector<Event>& events);

    QTimer timer_;
    QString selfExe_;
    KnownApplication known_;
    std::vector<Observer> observers_;
    QHash<pid_t, Seen> seen_;
    std::unordered_map<pid_t, Followed> followed_;
    bool launchInfo_ = false;  ///< some observed identifier needs desktopId and flatpakId
    QByteArray lastPid_;       ///< the newest pid at the start of the last full scan
    std::vector<pid_t> young_; ///< first seen by the last scan; looked at once more
};

} // namespace meterling
