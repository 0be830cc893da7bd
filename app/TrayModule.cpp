// The tray application as a loadable module, so that the readouts for terminals start without
// loading the GUI libraries.

#include "app/TrayApp.h"

extern "C" __attribute__((visibility("default"))) int meterling_run_tray(int* argc, char** argv) {
    return meterling::runTray(*argc, argv);
}

extern "C" __attribute__((visibility("default"))) int meterling_run_history_window(int* argc,
                                                                                   char** argv) {
    return meterling::runHistoryWindow(*argc, argv);
}
