#pragma once

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/Notifier.h"
#include "usage/BarReadout.h"

#include <functional>
#include <memory>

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
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
    void terminate() override;
};

/// Whether a graphical session is there to show a tray icon in.
bool hasGraphicalSession();

/// Makes the desktop notifier, logging to the log it is given; may give none.
using NotifierFactory = std::function<std::unique_ptr<Notifier>(Log&)>;

/// Runs the controller without a tray, writing its readout to standard output as one line,
/// flushed, each time it changes; ends when standard output goes away. With `makeNotifier` it
/// also gives desktop notifications through the notifier made, as the tray does. Returns the
/// exit status.
/// With `account`, it follows that configured account alone.
int runHeadless(int& argc, char** argv, ReadoutFormat format, const NotifierFactory& makeNotifier,
                const std::optional<QString>& account);

} // namespace meterling
