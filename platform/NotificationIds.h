#pragma once

#include <QString>
#include <optional>

namespace meterling {

/// Which notification of the desktop's notification service stands under each key (one per
/// limit, one for problems), shared by the user's processes, so that a restarted process (or
/// another one) replaces the notification shown before instead of stacking a new one. What the
/// notifications backend takes from the system backend.
class NotificationIds {
public:
    virtual ~NotificationIds() = default;
    /// The service's id of the notification shown under `key`, as any process kept it last; 0
    /// for none.
    virtual uint shownId(const QString& key) = 0;
    /// Keeps `id` as the one shown under `key`, or none. Every other key stays as the user's
    /// processes left it, also when several keep ids at once.
    virtual void remember(const QString& key, std::optional<uint> id) = 0;
};

} // namespace meterling
