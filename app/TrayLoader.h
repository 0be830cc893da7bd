#pragma once

#include <QString>
#include <QStringList>

namespace meterling {

/// The places the tray module is looked for, in order, for the executable at `executable`:
/// beside it (a build tree), then in the library folder of its installation.
QStringList trayModuleCandidates(const QString& executable);

/// Loads the tray module and runs the tray application from it. When the module cannot be
/// loaded, says why on standard error and returns a non-zero status.
int runTrayModule(int& argc, char** argv);

} // namespace meterling
