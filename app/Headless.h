#pragma once

#include "platform/Application.h"
#include "usage/BarReadout.h"

namespace meterling {

/// The application without a display: its status item only keeps what it is given, so the
/// controller runs unchanged while another view (a terminal line) follows its state.
class HeadlessApplication final : public Application {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override;
    std::unique_ptr<Window> makeHistoryWindow() override;
    std::optional<QString> shortVersion() const override;
    bool runsFromInstallLocation() const override { return false; }
    void activate() override {}
    void terminate() override;
};

/// Whether a graphical session is there to show a tray icon in.
bool hasGraphicalSession();

/// Runs the controller without a tray, writing its readout to standard output as one line,
/// flushed, each time it changes; ends when standard output goes away. Returns the exit status.
int runHeadless(int& argc, char** argv, ReadoutFormat format);

} // namespace meterling
