#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace meterling {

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
