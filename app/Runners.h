#pragma once

#include "BarReadout.h"

namespace meterling {

/// Whether a graphical session is there to show a tray icon in.
bool hasGraphicalSession();

/// Runs the tray application until it quits; one per user session. Returns the exit status.
int runTray(int& argc, char** argv);

/// Runs the controller without a tray, writing its readout to standard output as one line,
/// flushed, each time it changes; ends when standard output goes away. Returns the exit status.
int runHeadless(int& argc, char** argv, ReadoutFormat format);

} // namespace meterling
