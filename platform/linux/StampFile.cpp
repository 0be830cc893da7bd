/*
 * Signals between processes through a file's timestamp: touch() updates it, and the watcher that
 * follow() sets up starts a short timer that runs the callback.
 */
#include "platform/linux/StampFile.h"

#include "platform/linux/UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterling {

StampFile::StampFile(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
    settle_.setSingleShot(true);
    settle_.setInterval(100);
    connect(&settle_, &QTimer::timeout, this, [this] {
        if (changed_)
            changed_();
    });
}

bool StampFile::touch() {
    const QByteArray path = QFile::encodeName(path_);
    // Null times mean now. This fails when the file is missing, and then it is created below.
    if (::utimensat(AT_FDCWD, path.constData(), nullptr, 0) == 0)
        return true;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    return UniqueFd(::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)).valid();
}

void StampFile::announce() {
    touch();
}

void StampFile::follow(std::function<void()> changed) {
    // Replaced even when already watching, so a later call swaps the callback.
    changed_ = std::move(changed);
    if (watcher_)
        return;
    // The file must be there to be watched; it is never replaced, only touched.
    if (!QFileInfo::exists(path_) && !touch())
        return;
    watcher_ = new QFileSystemWatcher(QStringList{path_}, this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] {
        // A running timer is not restarted: changes at 0, 40 and 90 ms give one call at about 100
        // ms, and a steady stream cannot postpone it.
        if (!settle_.isActive())
            settle_.start();
    });
}

} // namespace meterling
