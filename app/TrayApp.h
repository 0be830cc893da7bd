#pragma once

#include "platform/Application.h"

namespace meterling {

/// The application on a Linux desktop: a tray icon as status item, a Qt About window.
class DesktopApplication final : public Application {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override;
    std::optional<QString> shortVersion() const override;
    /// True when the running executable is the one installed under the configured prefix.
    bool runsFromInstallLocation() const override;
    void activate() override {}
    void terminate() override;
};

/// Runs the tray application until it quits; one per user session. Returns the exit status.
int runTray(int& argc, char** argv);

} // namespace meterling
