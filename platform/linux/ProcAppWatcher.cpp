#include "platform/linux/ProcAppWatcher.h"

#include "platform/linux/Procfs.h"

#include <QRegularExpression>
#include <QSet>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace meterling {

namespace {

QString readLink(const QByteArray& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.constData(), buffer, sizeof buffer);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buffer))
        return {};
    QString target = QString::fromLocal8Bit(buffer, n);
    // An executable replaced while running (an update) still names the same application.
    if (target.endsWith(QLatin1String(" (deleted)")))
        target.chop(10);
    return target;
}

QByteArray procPath(pid_t pid, const char* file) {
    return "/proc/" + QByteArray::number(pid) + '/' + file;
}

QString baseName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

std::vector<pid_t> listPids() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr)
        return pids;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] < '1' || name[0] > '9')
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name, &end, 10);
        if (*end == '\0')
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return pids;
}

} // namespace

QString flatpakIdFromCgroup(const QString& cgroup) {
    static const QRegularExpression scope(QStringLiteral("/app-flatpak-([^/]+)-[0-9]+\\.scope"));
    const QRegularExpressionMatch match = scope.match(cgroup);
    return match.hasMatch() ? match.captured(1) : QString();
}

bool matchesApplication(const QString& id, const ProcessInfo& p, const QString& selfExe,
                        const KnownApplication& known) {
    if (known.matches && id == known.id)
        return known.matches(p, selfExe);
    if (id.isEmpty())
        return false;
    // comm holds only the first 15 bytes of the name, so longer names are matched on exe only.
    return baseName(p.exe) == id || (id.toUtf8().size() <= 15 && p.comm == id) ||
           p.desktopId == id || p.flatpakId == id;
}

bool needsLaunchInfo(const QString& id, const KnownApplication& known) {
    return !known.matches || id != known.id;
}

std::optional<ProcessInfo> readProcess(pid_t pid, bool launchInfo) {
    struct stat st {};
    if (::stat(procPath(pid, "").constData(), &st) != 0 || st.st_uid != ::geteuid())
        return std::nullopt;
    const std::optional<ProcStat> stat = readProcStat(pid);
    if (!stat || stat->ended())
        return std::nullopt;

    ProcessInfo p;
    p.pid = pid;
    p.ppid = stat->ppid;
    p.startTime = stat->startTime;
    // The name in stat is the one /proc/<pid>/comm gives, so one read serves both.
    p.comm = QString::fromLocal8Bit(stat->name);
    p.exe = readLink(procPath(pid, "exe"));
    const QByteArray cmdline = readProcFile(procPath(pid, "cmdline"));
    for (const QByteArray& arg : cmdline.split('\0'))
        p.args.append(QString::fromLocal8Bit(arg));
    if (!p.args.isEmpty() && p.args.last().isEmpty())
        p.args.removeLast();

    if (!launchInfo)
        return p;
    QByteArray desktopFile;
    QByteArray desktopPid;
    for (const QByteArray& var : readProcFile(procPath(pid, "environ"), 256 * 1024).split('\0')) {
        if (var.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            desktopFile = var.mid(26);
        else if (var.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID="))
            desktopPid = var.mid(30);
    }
    // The variables are inherited by every child; only the launched process itself counts.
    if (!desktopFile.isEmpty() && desktopPid.toLongLong() == pid) {
        p.desktopId = baseName(QString::fromLocal8Bit(desktopFile));
        if (p.desktopId.endsWith(QLatin1String(".desktop")))
            p.desktopId.chop(8);
    }
    p.flatpakId =
        flatpakIdFromCgroup(QString::fromLocal8Bit(readProcFile(procPath(pid, "cgroup"))));
    return p;
}

namespace {

bool matchesRunningApplication(const QString& id, ProcessInfo& p, const QString& selfExe,
                               const KnownApplication& known) {
    // The parent's executable can only rule a match out, so it is read only for a process that
    // matches without it: most new processes never need it.
    if (!matchesApplication(id, p, selfExe, known))
        return false;
    if (p.parentExe.isEmpty() && p.ppid > 0)
        p.parentExe = readLink(procPath(p.ppid, "exe"));
    return matchesApplication(id, p, selfExe, known);
}

} // namespace

ProcAppWatcher::ProcAppWatcher(int scanIntervalMs, KnownApplication known, QObject* parent)
    : QObject(parent), selfExe_(readLink("/proc/self/exe")), known_(std::move(known)) {
    timer_.setInterval(scanIntervalMs);
    timer_.setTimerType(scanIntervalMs >= 1000 ? Qt::VeryCoarseTimer : Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { scan(-1); });
}

ProcAppWatcher::~ProcAppWatcher() {
    // The notifiers stop before their pidfds close with followed_.
    for (const auto& [pid, f] : followed_) {
        if (f.notifier != nullptr)
            f.notifier->setEnabled(false);
    }
}

void ProcAppWatcher::observe(const QString& bundleIdentifier,
                             std::function<void(const AppNotification&)> handler) {
    observers_.push_back({bundleIdentifier, std::move(handler)});
    launchInfo_ = launchInfo_ || needsLaunchInfo(bundleIdentifier, known_);
    // Every process has to be classified for the new identifier: start afresh, without
    // announcing what already runs for it.
    seen_.clear();
    young_.clear();
    scan(static_cast<int>(observers_.size()) - 1);
    timer_.start();
}

int ProcAppWatcher::runningCount(const QString& bundleIdentifier) {
    return static_cast<int>(runningInstances(bundleIdentifier).size());
}

std::vector<pid_t> ProcAppWatcher::runningInstances(const QString& bundleIdentifier) const {
    QHash<pid_t, std::pair<pid_t, bool>> processes; // pid -> (ppid, matches)
    for (const pid_t pid : listPids()) {
        if (std::optional<ProcessInfo> p =
                readProcess(pid, needsLaunchInfo(bundleIdentifier, known_))) {
            const bool matches = matchesRunningApplication(bundleIdentifier, *p, selfExe_, known_);
            processes.insert(pid, {p->ppid, matches});
        }
    }
    std::vector<pid_t> instances;
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        const auto parent = processes.constFind(it.value().first);
        if (it.value().second && !(parent != processes.cend() && parent.value().second))
            instances.push_back(it.key());
    }
    return instances;
}

ProcAppWatcher::Seen ProcAppWatcher::classify(pid_t pid) const {
    Seen seen;
    seen.matches.assign(observers_.size(), false);
    if (std::optional<ProcessInfo> p = readProcess(pid, launchInfo_)) {
        seen.ppid = p->ppid;
        seen.startTime = p->startTime;
        for (std::size_t i = 0; i < observers_.size(); ++i)
            seen.matches[i] = matchesRunningApplication(observers_[i].id, *p, selfExe_, known_);
    }
    return seen;
}

bool ProcAppWatcher::isInstance(pid_t pid, const Seen& seen, std::size_t observer) const {
    if (!seen.matches[observer] || seen.exited)
        return false;
    // A helper or child of a matching process belongs to that instance.
    const auto parent = seen_.constFind(seen.ppid);
    return pid != seen.ppid && !(parent != seen_.cend() && parent->matches[observer]);
}

void ProcAppWatcher::scan(int silentObserver) {
    // Listing /proc is most of a scan's cost. No pid handed out since the last full scan means
    // no new process; ends are seen by the pidfds, unless some instance has none.
    const QByteArray lastPid = readProcFile("/proc/sys/kernel/ns_last_pid", 32).trimmed();
    const bool allByPidfd =
        std::all_of(followed_.cbegin(), followed_.cend(),
                    [](const auto& entry) { return entry.second.pidfd.valid(); });
    if (silentObserver < 0 && !lastPid.isEmpty() && lastPid == lastPid_ && young_.empty() &&
        allByPidfd)
        return;
    lastPid_ = lastPid;

    std::vector<Event> events;
    const std::vector<pid_t> pids = listPids();
    const QSet<pid_t> current(pids.cbegin(), pids.cend());

    // Instances followed without a pidfd end when the scan finds them gone.
    std::vector<pid_t> followedPids;
    for (const auto& [pid, f] : followed_) {
        if (!f.pidfd.valid())
            followedPids.push_back(pid);
    }
    for (const pid_t pid : followedPids) {
        const Followed& f = followed_.at(pid);
        const std::optional<ProcStat> stat =
            current.contains(pid) ? readProcStat(pid) : std::nullopt;
        if (!stat || stat->state == 'Z' || stat->startTime != f.startTime)
            ended(pid, events);
    }

    // Forget what is gone; an ended instance's pid that now names a new process is looked at
    // again (only ended instances are checked, so the scan stays cheap).
    for (auto it = seen_.begin(); it != seen_.end();) {
        bool forget = !current.contains(it.key());
        if (!forget && it->exited) {
            const std::optional<ProcStat> stat = readProcStat(it.key());
            forget = !stat || stat->startTime != it->startTime;
        }
        it = forget ? seen_.erase(it) : std::next(it);
    }

    std::vector<pid_t> fresh;
    for (const pid_t pid : pids) {
        if (!seen_.contains(pid))
            fresh.push_back(pid);
    }
    // A process caught between fork and exec still runs its parent's program: the processes
    // first seen by the previous scan are read once more.
    std::vector<pid_t> toEvaluate;
    for (const pid_t pid : young_) {
        const auto it = seen_.find(pid);
        if (it == seen_.end() || it->exited)
            continue;
        Seen again = classify(pid);
        if (again.startTime == it->startTime && again.matches != it->matches) {
            *it = std::move(again);
            toEvaluate.push_back(pid);
        }
    }
    for (const pid_t pid : fresh)
        seen_.insert(pid, classify(pid));
    toEvaluate.insert(toEvaluate.end(), fresh.cbegin(), fresh.cend());
    young_ = std::move(fresh);

    for (const pid_t pid : toEvaluate) {
        const Seen& seen = seen_[pid];
        std::vector<int> of;
        for (std::size_t i = 0; i < observers_.size(); ++i) {
            if (isInstance(pid, seen, i))
                of.push_back(static_cast<int>(i));
        }
        if (!of.empty())
            follow(pid, seen.startTime, of, silentObserver, events);
    }
    deliver(events);
}

void ProcAppWatcher::follow(pid_t pid, unsigned long long startTime,
                            const std::vector<int>& observers, int silentObserver,
                            std::vector<Event>& events) {
    auto existing = followed_.find(pid);
    if (existing == followed_.end()) {
        Followed f;
        f.startTime = startTime;
        UniqueFd pidfd = openPidfd(pid);
        if (!pidfd.valid() && errno == ESRCH)
            return; // gone before it could be followed: neither launch nor exit is reported
        f.pidfd = std::move(pidfd);
        if (f.pidfd.valid()) {
            // The pid might have been reused between reading /proc and opening the pidfd.
            const std::optional<ProcStat> stat = readProcStat(pid);
            if (!stat || stat->startTime != startTime)
                return;
            f.notifier = new QSocketNotifier(f.pidfd.get(), QSocketNotifier::Read, this);
            connect(f.notifier, &QSocketNotifier::activated, this, [this, pid] {
                std::vector<Event> ends;
                ended(pid, ends);
                deliver(ends);
            });
        }
        existing = followed_.emplace(pid, std::move(f)).first;
    }
    for (const int observer : observers) {
        std::vector<int>& of = existing->second.observers;
        if (std::find(of.cbegin(), of.cend(), observer) != of.cend())
            continue;
        of.push_back(observer);
        if (observer != silentObserver)
            events.push_back({observer, AppNotification::Name::didLaunch});
    }
}

void ProcAppWatcher::ended(pid_t pid, std::vector<Event>& events) {
    const auto it = followed_.find(pid);
    if (it == followed_.end())
        return;
    const Followed f = std::move(it->second);
    followed_.erase(it);
    if (f.notifier != nullptr) {
        f.notifier->setEnabled(false);
        f.notifier->deleteLater();
    }
    // Until it is reaped the pid stays in /proc; keep it known so it is not taken as new.
    const auto seen = seen_.find(pid);
    if (seen != seen_.end())
        seen->exited = true;
    for (const int observer : f.observers)
        events.push_back({observer, AppNotification::Name::didTerminate});
}

void ProcAppWatcher::deliver(const std::vector<Event>& events) {
    for (const Event& e : events) {
        // A handler may observe more applications, which grows observers_: copy first.
        const Observer observer = observers_[static_cast<std::size_t>(e.observer)];
        observer.handler(AppNotification{e.name, observer.id});
    }
}

} // namespace meterling
