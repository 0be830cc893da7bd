#pragma once

#include "platform/StoreWatch.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QFileSystemWatcher;

namespace meterling {

/// A StoreWatch on a file: announcing touches it (made, with its folder, as needed); following
/// watches it with inotify. Announcements that arrive within a tenth of a second reach the
/// callback once. Nothing is watched until follow() is called, so a process that only
/// announces pays for no watch.
class StampFile final : public QObject, public StoreWatch {
    Q_OBJECT
public:
    explicit StampFile(QString path, QObject* parent = nullptr);
    void announce() override;
    void follow(std::function<void()> changed) override;

private:
    bool touch();

    QString path_;
    std::function<void()> changed_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer settle_;
};

} // namespace meterling
