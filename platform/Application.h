#pragma once

#include "platform/StatusItem.h"

#include <QString>
#include <memory>

namespace meterling {

/// What the About window shows besides its fixed texts.
struct AboutView {
    /// The application's short version, or "-" when it is unknown.
    QString version;
};

/// A window that is made once and then shown and hidden.
class Window {
public:
    virtual ~Window() = default;
    /// Places the window in the middle of the screen.
    virtual void center() = 0;
    /// Shows the window in front and gives it the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
};

/// The running application and the things it makes on the platform.
class Application {
public:
    virtual ~Application() = default;
    /// A new status item in the status bar, of variable width.
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
    /// A new, not yet shown, fixed-size About window showing `view`.
    virtual std::unique_ptr<Window> makeAboutWindow(const AboutView& view) = 0;
    /// A new, not yet shown, window of usage-history charts; it reads the history afresh each
    /// time it is brought to the front, without blocking the caller.
    virtual std::unique_ptr<Window> makeHistoryWindow() = 0;
    /// The application's short version, if known.
    virtual std::optional<QString> shortVersion() const = 0;
    /// Whether the running executable is the installed one (not a build tree).
    virtual bool runsFromInstallLocation() const = 0;
    /// Makes the application the active one, so that its window comes to the front.
    virtual void activate() = 0;
    /// Asks the user for a folder (a dialog titled `title`); none when cancelled or where no
    /// dialog can be shown.
    virtual std::optional<QString> chooseFolder(const QString& title) = 0;
    /// Ends the application's event loop.
    virtual void terminate() = 0;
};

} // namespace meterling
