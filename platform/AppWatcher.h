#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace meterling {

/// What is known of one process (on Linux, read from /proc).
struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    /// When the process started, in clock ticks after boot: tells a reused pid apart.
    unsigned long long startTime = 0;
    /// The executable's name as the system keeps it (/proc/<pid>/comm: cut to 15 bytes).
    QString comm;
    /// The executable's path (the target of /proc/<pid>/exe); empty when unreadable.
    QString exe;
    /// The parent's executable's path; empty when unreadable.
    QString parentExe;
    /// The command line, argv[0] first.
    QStringList args;
    /// The .desktop id the process was launched from (GIO_LAUNCHED_DESKTOP_FILE without its
    /// folder and ".desktop"), only when GIO_LAUNCHED_DESKTOP_FILE_PID names this process.
    QString desktopId;
    /// The Flatpak application id of the process's systemd scope, if it runs in one.
    QString flatpakId;
};

/// An application the watcher tells by a test of its processes rather than by a name: its
/// identifier, and whether a process is one of its own (given this program's own executable
/// path as the watcher reads it, so that processes started by us can be told apart). Its
/// identifier needs no desktop file or Flatpak ids.
struct KnownApplication {
    QString id;
    std::function<bool(const ProcessInfo& p, const QString& selfExe)> matches;
};

/// One launch or termination of an application.
struct AppNotification {
    enum class Name { didLaunch, didTerminate };
    Name name = Name::didLaunch;
    /// The application's identifier; absent when the notification names no readable
    /// application.
    std::optional<QString> bundleIdentifier;
};

/// Follows applications as they launch and quit.
class AppWatcher {
public:
    virtual ~AppWatcher() = default;
    /// Calls `handler` on the main thread once for each launch and each termination of an
    /// instance of the application `bundleIdentifier`; it may report other applications too.
    virtual void observe(const QString& bundleIdentifier,
                         std::function<void(const AppNotification&)> handler) = 0;
    /// How many instances of the application `bundleIdentifier` run now.
    virtual int runningCount(const QString& bundleIdentifier) = 0;
};

} // namespace meterling
