#pragma once

#include <QCoreApplication>
#include <QThread>
#include <QtGlobal>

namespace meterling {

/// Ends the program with a message when called off the main thread: controller, menu and window
/// code is confined to it, and a call from elsewhere is a programming error.
inline void requireMainThread(const char* where) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread())
        qFatal("%s called off the main thread", where);
}

} // namespace meterling
