/*
 * Builds a small fixed-size window of labels from the version and the credits, and places and
 * shows it on request. Addresses pass through setLinkText(), which makes a link only of those
 * isWebAddress() accepts, so an empty or malformed one leaves plain text. The constructor settles
 * the final size, which center() relies on when it is called before the window is first shown.
 */
#include "platform/widgets/AboutWindow.h"

#include "Version.h"
#include "platform/MainThread.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QUrl>

namespace meterling {

AboutCredits builtCredits() {
    return {QString::fromUtf8(build::authorName), QString::fromUtf8(build::authorURL),
            QString::fromUtf8(build::websiteURL)};
}

bool isWebAddress(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

void setLinkText(QLabel* label, const QString& text, const QString& address) {
    if (!isWebAddress(address)) {
        // Set before the text, as a label by default guesses whether its text is markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setOpenExternalLinks(false);
        return;
    }
    // The address is encoded as a URL first and then escaped as HTML, so an `&` in a query becomes
    // `&amp;` in the markup. One arg() call fills both places, so that `%20` in the address is not
    // taken for a placeholder.
    const QString href = QUrl(address, QUrl::StrictMode).toString(QUrl::FullyEncoded);
    label->setTextFormat(Qt::RichText);
    label->setText(
        QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped()));
    label->setOpenExternalLinks(true);
    // Links answer to mouse and keyboard, but the text cannot be selected.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setToolTip(href);
}

namespace {

QLabel* makeLabel(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

AboutWindow::AboutWindow(const AboutView& view, const AboutCredits& credits, const QIcon& icon,
                         QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    // Window managers on Linux show this title in the title bar; there is no way to hide it.
    setWindowTitle(QStringLiteral("About Meterling"));
    // A tray application has no other window: closing this one must not end it.
    setAttribute(Qt::WA_QuitOnClose, false);

    auto* iconLabel = makeLabel("icon", this);
    iconLabel->setFixedSize(96, 96);
    iconLabel->setScaledContents(true);
    const QIcon shown = icon.isNull() ? QIcon(drawnAppIcon(256)) : icon;
    // Asks for enough pixels for the screen: at a ratio of 2 that is up to 192 by 192, shown in
    // the 96 by 96 label.
    iconLabel->setPixmap(shown.pixmap(QSize(96, 96), devicePixelRatioF()));

    auto* title = makeLabel("title", this);
    title->setText(QStringLiteral("Meterling"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // A font sized in pixels reports a point size of -1, so the pixel size is scaled instead: 10
    // points become 14, and 13 pixels become 18.
    if (titleFont.pointSizeF() > 0)
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    else
        titleFont.setPixelSize(qRound(titleFont.pixelSize() * 1.4));
    title->setFont(titleFont);

    auto* by = makeLabel("by", this);
    by->setText(QStringLiteral("By"));
    auto* author = makeLabel("author", this);
    setLinkText(author, credits.authorName, credits.authorURL);

    auto* version = makeLabel("version", this);
    version->setTextFormat(Qt::PlainText);
    version->setText(QStringLiteral("Version ") + view.version);

    auto* website = makeLabel("website", this);
    setLinkText(website, QStringLiteral("Website"), credits.websiteURL);

    auto* credit = new QHBoxLayout;
    credit->setSpacing(4);
    credit->addWidget(by, 0, Qt::AlignVCenter);
    credit->addWidget(author, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(title, 0, Qt::AlignHCenter);
    texts->addLayout(credit);
    // addLayout() takes no alignment, so the row is centred in a separate step.
    texts->setAlignment(credit, Qt::AlignHCenter);
    texts->addWidget(version, 0, Qt::AlignHCenter);
    texts->addWidget(website, 0, Qt::AlignHCenter);

    auto* outer = new QHBoxLayout(this);
    outer->setSpacing(24);
    outer->setContentsMargins(32, 16, 32, 16);
    outer->addWidget(iconLabel, 0, Qt::AlignVCenter);
    outer->addLayout(texts);
    outer->setAlignment(texts, Qt::AlignVCenter);
    // Fixed at the size the content asks for, also when fonts change later.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // Applies the fixed size now rather than at the first show, so that frameGeometry() is already
    // right for center().
    outer->activate();
}

void AboutWindow::center() {
    requireMainThread("AboutWindow::center");
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The available area leaves out panels. A 400 by 160 frame in an area of 1920 by 1040 at the
    // origin goes to (760, 440).
    move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, frameGeometry().size(),
                             screen->availableGeometry())
             .topLeft());
}

void AboutWindow::makeKeyAndOrderFront() {
    requireMainThread("AboutWindow::makeKeyAndOrderFront");
    // show() alone would keep a minimised window minimised.
    if (isMinimized())
        showNormal();
    else
        show();
    // Raising changes the stacking order and activating asks for the keyboard focus; a window
    // already open behind others needs both.
    raise();
    activateWindow();
}

} // namespace meterling
