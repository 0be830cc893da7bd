#pragma once

#include "platform/Application.h"
#include "platform/widgets/AppIcon.h"

#include <QIcon>
#include <QWidget>

class QLabel;

namespace meterling {

/// The author credit and web site the About window links to.
struct AboutCredits {
    QString authorName;
    QString authorURL;
    QString websiteURL;
};

/// The credits this copy of Meterling was built with.
AboutCredits builtCredits();

/// Whether `address` is an absolute http or https URL with a host, and so shown as a link.
bool isWebAddress(const QString& address);

/// Shows `text` in `label`: as a link to `address` that opens with the desktop's default handler
/// when the address is a web address, otherwise as plain text. The text is never read as markup.
void setLinkText(QLabel* label, const QString& text, const QString& address);

/// The About window: the icon at 96 by 96 beside "Meterling", "By" and the author link, the
/// version and the "Website" link. Fixed at the size of its content, titled and closable only;
/// closing hides it, and it never ends the application.
class AboutWindow : public QWidget, public Window {
    Q_OBJECT
public:
    /// A window, not yet shown, for `view`; a null `icon` is replaced by the drawn one.
    explicit AboutWindow(const AboutView& view, const AboutCredits& credits = builtCredits(),
                         const QIcon& icon = appIcon(), QWidget* parent = nullptr);

    /// Places the window in the middle of the primary screen's available area.
    void center() override;
    /// Shows the window (restoring it when minimised), raises it and activates it.
    void makeKeyAndOrderFront() override;
};

} // namespace meterling
