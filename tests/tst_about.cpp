/*
 * Builds the About window with chosen texts and addresses and checks what a user would see and
 * click. The tests find the window's labels by object name, and a helper reads a label back into
 * its visible text and link target, so expectations are not tied to the HTML behind them. Clicks
 * are followed through QDesktopServices, whose handlers are process-wide and are replaced by a
 * recorder for one test. The remaining tests cover geometry, hiding and showing again, position
 * and the icon.
 */
#include "platform/widgets/AboutWindow.h"
#include "platform/widgets/AppIcon.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace meterling;

namespace {

// Collects the addresses the window hands to the desktop's default handler.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by name through the meta-object system, so it must stay an
    // invokable slot taking one QUrl, and its name must match the string given to setUrlHandler.
    void open(const QUrl& url) { opened << url; }
};

// Searches children at any depth. The result is null when no label has that name, so the names
// used in the tests must match the object names the window sets.
QLabel* label(const QWidget& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name));
}

// What the label shows, and the destination of its link (empty when it shows no link).
struct Shown {
    QString text;
    QString href;
};

Shown shown(const QLabel* label) {
    // Plain text is returned as it stands, since setHtml would turn a literal tag or entity in it
    // into markup.
    if (label->textFormat() == Qt::PlainText)
        return {label->text(), {}};
    QTextDocument document;
    document.setHtml(label->text());
    Shown result{document.toPlainText(), {}};
    // A link is a character format on a run of text, so finding it means walking the fragments of
    // each block. With several anchored fragments the address of the last one is kept.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                result.href = it.fragment().charFormat().anchorHref();
        }
    }
    return result;
}

const AboutCredits credits{"Ann Author", "https://ann.example.org/",
                           "https://meterling.example.org"};

} // namespace

class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void showsTextsAndLinks_data();
    void showsTextsAndLinks();
    void clickingLinksOpensThem();
    void layoutIsFixedAtContentSize();
    void closingHidesWithoutQuitting();
    void centersOnceAndKeepsUserPosition();
    void icons();
};

void TestAbout::showsTextsAndLinks_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("authorName");
    QTest::addColumn<QString>("authorURL");
    QTest::addColumn<QString>("websiteURL");
    QTest::addColumn<QString>("authorHref"); // empty: shown as plain text
    QTest::addColumn<QString>("websiteHref");
    // The query has an ampersand, percent-encoded quotes and single quotes. The address must
    // survive being put into the label's HTML: the ampersand may not start an entity, and %22 may
    // not be decoded to a quote.
    QTest::newRow("built") << "0.1.0"
                           << "Ann Author"
                           << "https://ann.example.org/"
                           << "http://meterling.example.org/a?b=1&c=%222%22&d='x'"
                           << "https://ann.example.org/"
                           << "http://meterling.example.org/a?b=1&c=%222%22&d='x'";
    QTest::newRow("unknown version") << "-"
                                     << "Ann"
                                     << "https://a.example"
                                     << "https://w.example"
                                     << "https://a.example"
                                     << "https://w.example";
    // The name is shown inside a link here, so it goes through rich text. Its tags, ampersand and
    // quotes must come back as literal characters, and the href must be the author's address, not
    // the one inside the name.
    QTest::newRow("markup in the name stays text")
        << "1.0"
        << "<b>Ann</b> & \"Co\" <a href='https://evil.example'>x</a>"
        << "https://a.example"
        << "https://w.example"
        << "https://a.example"
        << "https://w.example";
    // Both addresses have a scheme, but neither is http or https, so the texts are expected
    // without a link.
    QTest::newRow("not web addresses") << "1.0"
                                       << "Ann"
                                       << "javascript:alert(1)"
                                       << "ftp://files.example"
                                       << ""
                                       << "";
    // The first address has a scheme and an empty host, the second is a bare host that would parse
    // as a relative path. Neither may become a link.
    QTest::newRow("no host, no scheme") << "1.0"
                                        << "Ann"
                                        << "https://"
                                        << "meterling.example.org"
                                        << ""
                                        << "";
    // A raw double quote would end the href attribute and let the rest of the address act as
    // markup, so such an address is expected to give no link at all.
    QTest::newRow("raw quote") << "1.0"
                               << "Ann"
                               << "https://a.example/\"><b>x</b>"
                               << "https://w.example/\" onclick=\"x"
                               << ""
                               << "";
    QTest::newRow("empty, spaces") << "1.0"
                                   << "Ann"
                                   << ""
                                   << "https://bad host.example"
                                   << ""
                                   << "";
}

void TestAbout::showsTextsAndLinks() {
    QFETCH(QString, version);
    QFETCH(QString, authorName);
    QFETCH(QString, authorURL);
    QFETCH(QString, websiteURL);
    QFETCH(QString, authorHref);
    QFETCH(QString, websiteHref);
    AboutWindow window(AboutView{version}, AboutCredits{authorName, authorURL, websiteURL});
    QCOMPARE(window.windowTitle(), QStringLiteral("About Meterling"));
    QCOMPARE(shown(label(window, "title")).text, QStringLiteral("Meterling"));
    QVERIFY(label(window, "title")->font().bold());
    // The title's size is measured against the window's own font, so the check holds for any
    // desktop font setting: with a 10 point font the title needs at least 13 points.
    QVERIFY(label(window, "title")->font().pointSizeF() >= 1.3 * window.font().pointSizeF());
    QCOMPARE(shown(label(window, "by")).text, QStringLiteral("By"));
    QCOMPARE(shown(label(window, "version")).text, QStringLiteral("Version ") + version);

    const Shown author = shown(label(window, "author"));
    // The visible name must be the same whether or not the address was good enough for a link.
    QCOMPARE(author.text, authorName);
    QCOMPARE(author.href, authorHref);
    const Shown website = shown(label(window, "website"));
    QCOMPARE(website.text, QStringLiteral("Website"));
    QCOMPARE(website.href, websiteHref);
}

void TestAbout::clickingLinksOpensThem() {
    UrlRecorder recorder;
    // Handlers are set per scheme, so both are needed: without the one for http, a click on such a
    // link would reach the desktop's real browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &recorder, "open");
    // The second round uses addresses without a scheme, so the same clicks must then open nothing.
    for (const bool valid : {true, false}) {
        const AboutCredits shownCredits =
            valid ? credits : AboutCredits{"Ann", "ann.example.org", "www.example.org"};
        AboutWindow window(AboutView{"1.0"}, shownCredits);
        window.makeKeyAndOrderFront();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        recorder.opened.clear();
        for (const char* name : {"author", "website"}) {
            QLabel* link = label(window, name);
            // The click goes to the middle of the label, so it hits the link only if the link's
            // text covers that point.
            QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
        }
        // The order matters in the comparison: author first, then website, as the labels are
        // clicked above.
        const QList<QUrl> expected =
            valid ? QList<QUrl>{QUrl(credits.authorURL), QUrl(credits.websiteURL)} : QList<QUrl>{};
        QCOMPARE(recorder.opened, expected);
    }
    // The recorder is a local object, so the process-wide handlers are taken back before it goes
    // out of scope.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

void TestAbout::layoutIsFixedAtContentSize() {
    AboutWindow window(AboutView{"0.1.0"}, credits);
    QCOMPARE(window.size(), window.sizeHint());
    // Minimum and maximum equal to the size hint leave the user no room to resize the window.
    QCOMPARE(window.minimumSize(), window.sizeHint());
    QCOMPARE(window.maximumSize(), window.sizeHint());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint) && flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint) &&
            !flags.testFlag(Qt::WindowMaximizeButtonHint));

    // Icon 96 by 96 at the left margin of 32, the text column 24 further on and 32 from the
    // right, 16 above and below the taller of the two.
    const QRect icon = label(window, "icon")->geometry();
    QCOMPARE(icon.size(), QSize(96, 96));
    QCOMPARE(icon.left(), 32);
    const QRect column = window.layout()->itemAt(1)->geometry();
    QCOMPARE(column.left(), 32 + 96 + 24);
    // QRect::right() is left + width - 1, the last column inside the rectangle, so the window's
    // last column is width - 1 and the difference is the margin itself.
    QCOMPARE(window.width() - 1 - column.right(), 32);
    QCOMPARE(window.height(), qMax(96, column.height()) + 2 * 16);
    QCOMPARE(icon.center().y(), column.center().y());
    for (const char* name : {"title", "version", "website"}) {
        const QRect text = label(window, name)->geometry();
        // Centers are whole pixels, so a label and a column of odd and even widths can differ by
        // one although the label is centered.
        QVERIFY2(qAbs(text.center().x() - column.center().x()) <= 1, name);
    }
    // QRect::bottom() is the last row inside the rectangle, so touching labels already differ by
    // 1; a gap of 8 therefore measures 9. The same holds for right() and the gap of 4 below.
    QCOMPARE(label(window, "version")->geometry().top() - label(window, "by")->geometry().bottom(),
             1 + 8);
    QCOMPARE(label(window, "author")->geometry().left() - label(window, "by")->geometry().right(),
             1 + 4);
}

void TestAbout::closingHidesWithoutQuitting() {
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    // The QPointer turns null if the window is deleted, which is how the test would notice a
    // window that deletes itself on closing.
    QPointer<AboutWindow> window = new AboutWindow(AboutView{"1.0"}, credits);
    window->makeKeyAndOrderFront();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Closing the only window inside the event loop is what would end a tray application.
    QTimer::singleShot(0, window, [&] {
        window->close();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    // A deletion asked for with deleteLater() would still be waiting in the queue; running it now
    // makes the null check below meaningful.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!window.isNull());
    QVERIFY(window->isHidden());
    QCOMPARE(lastClosed.count(), 0);
    window->makeKeyAndOrderFront();
    QVERIFY(window->isVisible());
    delete window;
}

void TestAbout::centersOnceAndKeepsUserPosition() {
    AboutWindow window(AboutView{"1.0"}, credits);
    // Centering happens before the window is first shown. The later calls to show it must not
    // center it again.
    window.center();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(qAbs(window.frameGeometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(window.frameGeometry().center().y() - area.center().y()) <= 1);
    window.makeKeyAndOrderFront();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Taken from the available area and not from the screen's origin, so that a panel at the top
    // or left does not push the window elsewhere.
    const QPoint moved = area.topLeft() + QPoint(40, 30);
    window.move(moved);
    window.close();
    window.makeKeyAndOrderFront();
    QVERIFY(window.isVisible());
    QCOMPARE(window.pos(), moved);
}

void TestAbout::icons() {
    // The built-in images are linked in, so the installed icon is what the window shows.
    QList<QSize> sizes = appIcon().availableSizes();
    QCOMPARE(sizes, QList<QSize>({QSize(48, 48), QSize(128, 128), QSize(256, 256)}));

    // Without an icon the window draws the gauge: its dark face, with transparent corners.
    AboutWindow window(AboutView{"1.0"}, credits, QIcon());
    const QImage image = label(window, "icon")->pixmap().toImage();
    QVERIFY(!image.isNull());
    // Takes positions as fractions of the image, so the checks don't depend on the pixmap's pixel
    // size. For an image 96 pixels wide and high, (0.5, 0.15) is pixel (48, 14) and (0.01, 0.01)
    // is pixel (0, 0). Fractions must stay below 1.
    const auto at = [&](double x, double y) {
        return image.pixelColor(int(x * image.width()), int(y * image.height()));
    };
    QCOMPARE(at(0.5, 0.15), QColor(0x1f, 0x2a, 0x44));
    QCOMPARE(at(0.01, 0.01).alpha(), 0);
    QCOMPARE(at(0.5, 0.61), QColor(Qt::white)); // the needle's hub
}

QTEST_MAIN(TestAbout)
#include "tst_about.moc"
