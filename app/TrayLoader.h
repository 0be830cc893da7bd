#pragma once

#include "platform/Log.h"
#include "platform/Notifier.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace meterling {

/// The places the module file `name` is looked for, in order, for the executable at
/// `executable`: beside it (a build tree), then in the library folder of its installation.
QStringList moduleCandidates(const QString& executable, const QString& name);

/// The address of `symbol` in the first of the module's places that loads and has it; the
/// module stays loaded until the process ends. Null when none does; `errors` then says why.
void* moduleEntry(const char* module, const char* symbol, QString& errors);

/// What the tray module runs.
enum class TrayEntry {
    tray,          ///< the tray application
    historyWindow, ///< the "Usage History" window alone, until it is closed
};

/// Loads the tray module and runs `entry` from it. When the module cannot be loaded, says why
/// on standard error and returns a non-zero status.
int runTrayModule(int& argc, char** argv, TrayEntry entry = TrayEntry::tray);

/// Desktop notifications from the notifications module, logging to `log`; null, with the
/// reason on standard error and in the log, when the module cannot be loaded.
std::unique_ptr<Notifier> loadNotifier(Log& log);

} // namespace meterling
