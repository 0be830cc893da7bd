// Desktop notifications as a loadable module, so that `--watch` loads the D-Bus libraries only
// when it is asked to notify, and `--print` never.

#include "platform/dbus/DesktopNotifications.h"
#include "platform/linux/NotificationIdFile.h"
#include "platform/linux/XdgDirs.h"

extern "C" __attribute__((visibility("default"))) meterling::Notifier*
meterling_make_notifier(meterling::Log* log) {
    return new meterling::DesktopNotifications(
        *log, QDBusConnection::sessionBus(),
        std::make_unique<meterling::NotificationIdFile>(
            meterling::NotificationIdFile::inRuntimeDir(meterling::xdgRuntimeDir()), *log));
}
