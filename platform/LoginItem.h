#pragma once

#include <QString>
#include <optional>

namespace meterling {

/// Whether the application is launched when the user logs in.
class LoginItem {
public:
    /// The registration status, with the values of the macOS login-item service.
    enum Status { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

    virtual ~LoginItem() = default;
    /// The current status, read afresh.
    virtual Status status() = 0;
    /// Registers the application; an error description on failure.
    virtual std::optional<QString> registerApp() = 0;
    /// Unregisters the application; an error description on failure.
    virtual std::optional<QString> unregisterApp() = 0;
    /// Shows the user where login items are approved.
    virtual void openSystemSettingsLoginItems() = 0;
};

} // namespace meterling
