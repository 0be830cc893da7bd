#pragma once

#include "platform/linux/UniqueFd.h"

#include <QString>

namespace meterling {

/// Holds the per-user lock that allows one tray instance per session. The lock is a
/// flock(2) on a file in the user's runtime folder, so it goes away with the process, even
/// after a crash.
class SingleInstance {
public:
    /// Takes the lock file at `lockPath`; empty means the default place.
    explicit SingleInstance(QString lockPath = {});
    /// Releases the lock and removes the lock file, so that nothing is left behind.
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    /// Tries to take the lock; false when another process holds it. A lock file that cannot
    /// be opened at all does not stop the application: it then runs unguarded and this
    /// returns true.
    bool acquire();
    /// Where the lock lives.
    const QString& lockPath() const { return path_; }

    /// $XDG_RUNTIME_DIR/<app id>.lock, else the same file in Qt's private per-user runtime
    /// folder.
    static QString defaultLockPath();

private:
    QString path_;
    UniqueFd fd_;
};

} // namespace meterling
