#pragma once

#include "platform/Application.h"
#include "platform/History.h"
#include "platform/Settings.h"
#include "usage/Behaviors.h"

#include <functional>

namespace meterling {

/// The application on a Linux desktop: a tray icon as status item, a Qt About window and
/// history window.
class DesktopApplication final : public Application {
public:
    /// `openHistory` opens a history connection for the history window's reads; the window
    /// offers the accounts `settings` lists. `settings` must outlive the application.
    DesktopApplication(std::function<std::unique_ptr<History>()> openHistory,
                       const Settings& settings);
    /// `read` reads the report of what uses the limits for the history window (on its worker
    /// thread).
    void
    setBehaviorsReader(std::function<std::optional<BehaviorsReport>(const QString& account)> read) {
        readBehaviors_ = std::move(read);
    }
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override;
    std::unique_ptr<Window> makeHistoryWindow() override;
    std::optional<QString> shortVersion() const override;
    /// True when the running executable is the one installed under the configured prefix.
    bool runsFromInstallLocation() const override;
    void activate() override {}
    std::optional<QString> chooseFolder(const QString& title) override;
    void terminate() override;

private:
    std::function<std::unique_ptr<History>()> openHistory_;
    const Settings& settings_;
    std::function<std::optional<BehaviorsReport>(const QString& account)> readBehaviors_;
};

/// Runs the tray application until it quits; one per user session. Returns the exit status.
int runTray(int& argc, char** argv);

/// Shows the "Usage History" window on its own (for panel widgets that have no window of
/// their own) until it is closed or a termination signal arrives. Returns the exit status.
int runHistoryWindow(int& argc, char** argv);

} // namespace meterling
