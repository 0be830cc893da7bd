#pragma once

#include "platform/Log.h"
#include "platform/NotificationIds.h"

#include <QHash>
#include <QString>

namespace meterling {

/// NotificationIds in a small file, one "key=id" line per notification shown, read afresh at
/// each use. A change is made under an exclusive flock(2) on the file beside it named
/// `<file>.lock`, from reading the ids to replacing the file, so that no process's change is
/// lost to another's; the file is replaced whole (written beside it, then renamed), so that a
/// reader never sees half of it. Without a file, or when it cannot be written (logged once),
/// the ids are kept in this object alone.
class NotificationIdFile final : public NotificationIds {
public:
    /// The file in the runtime folder `runtimeDir`: `<runtimeDir>/Meterling/notifications`;
    /// empty when `runtimeDir` is.
    static QString inRuntimeDir(const QString& runtimeDir);

    /// Keeps the ids in `path` (its folder made when missing); empty: in this object alone.
    /// `log` must outlive this object.
    NotificationIdFile(QString path, Log& log);

    uint shownId(const QString& key) override;
    void remember(const QString& key, std::optional<uint> id) override;

private:
    QHash<QString, uint> read() const;
    void logOnce(const QString& failure);

    QString path_;
    Log& log_;
    QHash<QString, uint> kept_;
    bool failureLogged_ = false;
};

} // namespace meterling
