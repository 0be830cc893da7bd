/*
 * Checks the tray picture pixel by pixel, then the Qt menu built from the Menu model, and last the
 * TrayStatusItem that joins the two. Pictures are compared with each other or probed at computed
 * points, so no reference images are needed. Menu tests share sampleMenu and address its entries
 * by position. The status item tests use FakeDelegate, whose `next` menu they change between calls
 * to see when the item asks for it again.
 */
#include "platform/widgets/TrayIcon.h"
#include "platform/widgets/TrayStatusItem.h"

#include <QStyleOptionMenuItem>
#include <QSystemTrayIcon>
#include <QtTest>

using namespace meterling;

namespace {

using Figure = std::optional<std::int64_t>;

// A pixel of the gauge's colour, as opposed to the grey track, the dark disc or white digits.
bool coloured(QRgb px) {
    const QColor c = QColor::fromRgba(px);
    // Grey and white have no saturation and a dark pixel falls short in value, so both fail here;
    // the alpha limit drops faint edge pixels.
    return qAlpha(px) > 128 && c.hsvSaturation() > 100 && c.value() > 100;
}

// Alpha is left out of the comparison, so a transparent black pixel counts as grey.
bool allGrey(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qRed(px) != qGreen(px) || qGreen(px) != qBlue(px))
                return false;
        }
    }
    return true;
}

// Sums up how solid a picture is in one number: a fully opaque one of 48 by 48 pixels gives 2304 *
// 255 = 587520.
qint64 totalAlpha(const QImage& image) {
    qint64 sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y));
    }
    return sum;
}

// Hands out a copy of `next` whenever it is asked for a menu, counts those requests in `updates`,
// and records performed items in order.
struct FakeDelegate : MenuDelegate {
    Menu next;
    int updates = 0;
    std::vector<MenuItem> performed;
    // Optional hook that lets a test act in the middle of perform, for example by refreshing the
    // menu.
    std::function<void()> onPerform;
    void menuNeedsUpdate(Menu& menu) override {
        ++updates;
        menu = next;
    }
    void perform(const MenuItem& sender) override {
        // The copy is stored before the hook runs, because the hook may rebuild the menu that
        // `sender` came from.
        performed.push_back(sender);
        if (onPerform)
            onPerform();
    }
};

MenuItem item(MenuItem::Kind kind, const QString& title) {
    MenuItem i;
    i.kind = kind;
    i.title = title;
    // Separators, info and status lines cannot be chosen, so they are disabled; commands and
    // submenus keep the default of MenuItem.
    if (kind != MenuItem::Kind::command && kind != MenuItem::Kind::submenu)
        i.enabled = false;
    return i;
}

MenuItem command(const QString& title, MenuAction action, bool checked = false, bool enabled = true,
                 const QString& key = {}) {
    MenuItem i = item(MenuItem::Kind::command, title);
    i.action = action;
    i.checked = checked;
    i.enabled = enabled;
    i.keyEquivalent = key;
    return i;
}

// A menu of every kind of item, shaped like the status menu.
Menu sampleMenu() {
    // The order below is relied on by index elsewhere: 0 is the info line, 2 the status line, 3
    // the disabled command, 4 the submenu, 5 the checkmark, 6 the entry without a key and 7 Quit.
    // A new entry is best put at the end, and the expected count of 8 has to follow.
    MenuItem every = item(MenuItem::Kind::submenu, "Refresh every");
    MenuItem fast = command("150 seconds", MenuAction::setInterval, true);
    fast.toggle = MenuItem::Toggle::radio;
    fast.tag = 150;
    MenuItem slow = command("10 minutes", MenuAction::setInterval);
    slow.toggle = MenuItem::Toggle::radio;
    slow.tag = 600;
    every.submenu = {fast, slow};
    MenuItem fable = command("Show Fable in menu bar", MenuAction::toggleSetting);
    fable.toggle = MenuItem::Toggle::checkmark;
    fable.representedObject = QStringLiteral("showFable");
    return {item(MenuItem::Kind::info, "Session 42% · resets in 1h 0m"),
            item(MenuItem::Kind::separator, ""),
            item(MenuItem::Kind::status, "Tools & more: Updating…"),
            command("Refresh now", MenuAction::tick, false, false, "r"),
            every,
            fable,
            command("About Meterling", MenuAction::showAbout),
            command("Quit", MenuAction::terminate, false, true, "q")};
}

// Makes initStyleOption callable from the test.
struct ProbeMenu : StatusMenu {
    using StatusMenu::initStyleOption;
};

} // namespace

class TestTrayIcon : public QObject {
    Q_OBJECT
private slots:
    void gaugeFillsClockwise_data();
    void gaugeFillsClockwise();
    void figuresChangeTheImage();
    void dimmedIsGreyAndFainter_data();
    void dimmedIsGreyAndFainter();
    void warningSignIsAShape_data();
    void warningSignIsAShape();
    void shortcuts_data();
    void shortcuts();
    void menuFromModel();
    void infoLinesReadAsText();
    void triggeringCallsPerform();
    void performMayRebuildTheMenu();
    void titleAndDimming();
    void menuRebuiltBeforeShowingAndOnRefresh();
};

// Probes the ring at 3, 6 and 9 o'clock: the arc runs clockwise from 12 o'clock.
void TestTrayIcon::gaugeFillsClockwise_data() {
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<bool>>("colouredAt3_6_9");
    QTest::newRow("unknown") << Figure() << 48 << QList<bool>{false, false, false};
    QTest::newRow("0") << Figure(0) << 48 << QList<bool>{false, false, false};
    // The probes sit at 25, 50 and 75 percent of the circle: 30 has passed the first, 60 the first
    // two, 80 all three.
    QTest::newRow("30") << Figure(30) << 48 << QList<bool>{true, false, false};
    QTest::newRow("60") << Figure(60) << 48 << QList<bool>{true, true, false};
    QTest::newRow("80") << Figure(80) << 48 << QList<bool>{true, true, true};
    QTest::newRow("80 at 22 px") << Figure(80) << 22 << QList<bool>{true, true, true};
    QTest::newRow("130 reads as full") << Figure(130) << 22 << QList<bool>{true, true, true};
    // Figures outside 0 to 100 are drawn as the nearer end of the range.
    QTest::newRow("-5 reads as empty") << Figure(-5) << 22 << QList<bool>{false, false, false};
}

void TestTrayIcon::gaugeFillsClockwise() {
    QFETCH(Figure, figure);
    QFETCH(int, size);
    QFETCH(QList<bool>, colouredAt3_6_9);
    const QImage image = trayIconImage(figure, false, size);
    QCOMPARE(image.size(), QSize(size, size));
    // The middle of the ring's stroke, just inside the rim.
    const int r = static_cast<int>(size / 2.0 - std::max(0.5, size / 22.0) - size * 0.07);
    const int c = size / 2;
    QCOMPARE(coloured(image.pixel(c + r, c)), colouredAt3_6_9[0]);
    QCOMPARE(coloured(image.pixel(c, c + r)), colouredAt3_6_9[1]);
    QCOMPARE(coloured(image.pixel(c - r, c)), colouredAt3_6_9[2]);
}

void TestTrayIcon::figuresChangeTheImage() {
    // The digits alone tell 42 from 43; the ring hardly differs.
    QVERIFY(trayIconImage(42, false, 22) != trayIconImage(43, false, 22));
    QVERIFY(trayIconImage(42, false, 22) != trayIconImage(std::nullopt, false, 22));
    // One digit against two, far apart on the ring as well.
    QVERIFY(trayIconImage(7, false, 22) != trayIconImage(77, false, 22));
    QCOMPARE(trayIconImage(130, false, 22), trayIconImage(100, false, 22));
    // The same input must give the same pixels, or the inequalities above would prove nothing.
    QCOMPARE(trayIconImage(42, false, 22), trayIconImage(42, false, 22));
}

void TestTrayIcon::dimmedIsGreyAndFainter_data() {
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<int>("size");
    QTest::newRow("16 px") << Figure(95) << 16;
    QTest::newRow("22 px") << Figure(42) << 22;
    QTest::newRow("48 px, unknown") << Figure() << 48;
}

void TestTrayIcon::dimmedIsGreyAndFainter() {
    QFETCH(Figure, figure);
    QFETCH(int, size);
    const QImage normal = trayIconImage(figure, false, size);
    const QImage dimmed = trayIconImage(figure, true, size);
    QVERIFY(normal != dimmed);
    QVERIFY(allGrey(dimmed));
    // The dimmed picture must have less than half the total alpha, so that it is visibly fainter
    // and not merely grey.
    QVERIFY(totalAlpha(dimmed) * 2 < totalAlpha(normal));
}

void TestTrayIcon::warningSignIsAShape_data() {
    QTest::addColumn<Figure>("figure");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("dimmed");
    QTest::newRow("16 px") << Figure(85) << 16 << false;
    QTest::newRow("22 px") << Figure(95) << 22 << false;
    QTest::newRow("24 px, dimmed") << Figure(88) << 24 << true;
    QTest::newRow("48 px") << Figure(100) << 48 << false;
}

// The sign fills the lower right corner that the round picture leaves empty, so that it shows
// without its colour (grey when dimmed, or to a reader who cannot tell the colours apart); the
// rest of the picture stays as it was.
void TestTrayIcon::warningSignIsAShape() {
    QFETCH(Figure, figure);
    QFETCH(int, size);
    QFETCH(bool, dimmed);
    const QImage plain = trayIconImage(figure, dimmed, size);
    const QImage warned = trayIconImage(figure, dimmed, size, true);
    // One pixel in from the edge, yet outside the circle: at 16 px the middle of pixel 14 lies 6.5
    // from the centre on both axes, about 9.2 away, while the radius is at most 8.
    const int corner = size - 2;
    QCOMPARE(qAlpha(plain.pixel(corner, corner)), 0);
    // A dimmed sign is fainter too, hence the lower limit.
    QVERIFY(qAlpha(warned.pixel(corner, corner)) > (dimmed ? 80 : 200));
    if (dimmed)
        QVERIFY(allGrey(warned));
    // Compares the top four tenths, above the sign: at 22 px 88 / 10 gives 8, so rows 0 to 7 must
    // match exactly.
    for (int y = 0; y < size * 4 / 10; ++y)
        for (int x = 0; x < size; ++x)
            QCOMPARE(warned.pixel(x, y), plain.pixel(x, y));
}

void TestTrayIcon::shortcuts_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QKeySequence>("expected");
    QTest::newRow("r") << "r" << QKeySequence(Qt::CTRL | Qt::Key_R);
    QTest::newRow("q") << "q" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("none") << "" << QKeySequence();
    // A capital letter is turned down, not read as Ctrl+R; the same goes for longer strings and
    // digits.
    QTest::newRow("upper case") << "R" << QKeySequence();
    QTest::newRow("two letters") << "rq" << QKeySequence();
    QTest::newRow("digit") << "1" << QKeySequence();
}

void TestTrayIcon::shortcuts() {
    QFETCH(QString, key);
    QFETCH(QKeySequence, expected);
    QCOMPARE(shortcutFor(key), expected);
}

void TestTrayIcon::menuFromModel() {
    StatusMenu menu;
    fillMenu(menu, sampleMenu(), [](const MenuItem&) {});
    // Filling again replaces, never appends.
    fillMenu(menu, sampleMenu(), [](const MenuItem&) {});
    // Two fills of eight entries must leave 8 actions, not 16.
    const QList<QAction*> a = menu.actions();
    QCOMPARE(a.size(), 8);

    QCOMPARE(a[0]->text(), QStringLiteral("Session 42% · resets in 1h 0m"));
    QVERIFY(!a[0]->isEnabled());
    QVERIFY(StatusMenu::isInfo(a[0]));
    QVERIFY(a[1]->isSeparator());
    QCOMPARE(a[2]->text(), QStringLiteral("Tools && more: Updating…")); // '&' is no mnemonic
    QVERIFY(!a[2]->isEnabled());
    // Info and status lines are both disabled actions; isInfo is what tells them apart, and
    // infoLinesReadAsText shows the effect on drawing.
    QVERIFY(!StatusMenu::isInfo(a[2]));

    QCOMPARE(a[3]->text(), QStringLiteral("Refresh now"));
    QVERIFY(!a[3]->isEnabled());
    QVERIFY(!a[3]->isCheckable());
    // The shortcut is set even though the entry is disabled at the moment.
    QCOMPARE(a[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QVERIFY(a[3]->isShortcutVisibleInContextMenu());

    // A submenu entry has to stay enabled, or the choices inside it could not be reached.
    QMenu* every = QMenu::menuInAction(a[4]);
    QVERIFY(every != nullptr);
    QCOMPARE(every->title(), QStringLiteral("Refresh every"));
    QVERIFY(a[4]->isEnabled());
    const QList<QAction*> intervals = every->actions();
    QCOMPARE(intervals.size(), 2);
    QCOMPARE(intervals[0]->text(), QStringLiteral("150 seconds"));
    // Both radio entries are checkable, but just the one with `checked` set in the model carries
    // the mark.
    QVERIFY(intervals[0]->isCheckable() && intervals[0]->isChecked());
    QVERIFY(intervals[1]->isCheckable() && !intervals[1]->isChecked());

    QCOMPARE(a[5]->text(), QStringLiteral("Show Fable in menu bar"));
    QVERIFY(a[5]->isCheckable() && !a[5]->isChecked() && a[5]->isEnabled());
    QVERIFY(!a[6]->isCheckable());
    QVERIFY(a[6]->shortcut().isEmpty());
    QCOMPARE(a[7]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void TestTrayIcon::infoLinesReadAsText() {
    // The style option is what a style paints from, so the look can be tested without showing the
    // menu.
    ProbeMenu menu;
    fillMenu(menu, sampleMenu(), [](const MenuItem&) {});
    QStyleOptionMenuItem info;
    menu.initStyleOption(&info, menu.actions()[0]);
    // The info line's action is disabled, so it cannot be chosen, yet it is painted in the normal
    // text colour. The status line below keeps the disabled look.
    QVERIFY(info.state & QStyle::State_Enabled);
    QVERIFY(info.palette.currentColorGroup() != QPalette::Disabled);
    QStyleOptionMenuItem status;
    menu.initStyleOption(&status, menu.actions()[2]);
    QVERIFY(!(status.state & QStyle::State_Enabled));
}

void TestTrayIcon::triggeringCallsPerform() {
    StatusMenu menu;
    const Menu model = sampleMenu();
    std::vector<MenuItem> performed;
    fillMenu(menu, model, [&](const MenuItem& i) { performed.push_back(i); });
    // An entry inside the submenu must reach the same callback as the top-level ones. trigger()
    // calls it directly, so the results can be read without running the event loop.
    QMenu::menuInAction(menu.actions()[4])->actions()[1]->trigger();
    menu.actions()[5]->trigger();
    menu.actions()[7]->trigger();
    QCOMPARE(performed.size(), 3u);
    // The callback gets the whole model item, including its tag and representedObject, not just
    // its title or action.
    QCOMPARE(performed[0], model[4].submenu[1]);
    QCOMPARE(performed[0].tag, 600);
    QCOMPARE(performed[1], model[5]);
    QCOMPARE(performed[1].representedObject, QStringLiteral("showFable"));
    QCOMPARE(performed[2], model[7]);
}

// An action may lead to a refresh of the menu it belongs to while its signal is being sent.
void TestTrayIcon::performMayRebuildTheMenu() {
    TrayStatusItem status(3000);
    FakeDelegate delegate;
    delegate.next = sampleMenu();
    status.setMenu(&delegate);
    delegate.onPerform = [&] {
        // The new menu has a single entry, so the action now being triggered is no longer part of
        // it.
        delegate.next = {command("Quit", MenuAction::terminate)};
        status.menuNeedsRefresh();
    };
    // setMenu has already filled the menu, so the entry is there without opening it. The QPointer
    // turns null once the action is deleted.
    QPointer<QAction> about = status.menu()->actions()[6];
    about->trigger();
    QCOMPARE(delegate.performed.size(), 1u);
    // The performed item is still the one that was triggered, although the menu has been replaced
    // meanwhile.
    QCOMPARE(delegate.performed[0].action, MenuAction::showAbout);
    QCOMPARE(status.menu()->actions().size(), 1);
    // The old action may outlive the rebuild, since it is still sending its signal then; the event
    // loop gets time to run until it is gone.
    QTRY_VERIFY(about.isNull());
}

void TestTrayIcon::titleAndDimming() {
    TrayStatusItem status(3000);
    QVERIFY(status.hasButton());
    // Reads the icon afresh at each call, at the size the tests above use for a small picture.
    const auto icon = [&] {
        return status.trayIcon()->icon().pixmap(22).toImage();
    };
    // Taken before a view is set: the item starts with the picture for an unknown figure, which
    // the last check compares with.
    const QImage unknown = icon();
    StatusView view{QStringLiteral("S 42% · W 40% · F 3% · L 20%"), 42, false, {}};
    status.setView(view);
    QCOMPARE(status.trayIcon()->toolTip(), QStringLiteral("S 42% · W 40% · F 3% · L 20%"));
    const QImage figure = icon();
    QVERIFY(figure != unknown);
    view.dimmed = true;
    status.setView(view);
    QVERIFY(allGrey(icon()));
    status.setView({QStringLiteral("S - · W -"), std::nullopt, true, {}});
    QCOMPARE(status.trayIcon()->toolTip(), QStringLiteral("S - · W -"));
    status.setView({QStringLiteral("S - · W -"), std::nullopt, false, {}});
    // Dimming leaves no trace: once it is off and there is no figure, the starting picture is
    // back.
    QCOMPARE(icon(), unknown);
}

void TestTrayIcon::menuRebuiltBeforeShowingAndOnRefresh() {
    TrayStatusItem status(3000);
    FakeDelegate delegate;
    delegate.next = sampleMenu();
    status.setMenu(&delegate);
    // The tray icon holds the same menu object that gets refilled, so a rebuild does not have to
    // set it again.
    QCOMPARE(status.trayIcon()->contextMenu(), status.menu());
    QCOMPARE(status.menu()->actions().size(), 8);

    delegate.next = {item(MenuItem::Kind::status, "Updated 10:00")};
    // The menu is closed here, so the refresh takes effect at once.
    status.menuNeedsRefresh();
    QCOMPARE(status.menu()->actions().size(), 1);
    QCOMPARE(status.menu()->actions()[0]->text(), QStringLiteral("Updated 10:00"));

    delegate.next = {item(MenuItem::Kind::status, "Updated 10:05")};
    // No refresh is requested after this change, so the new text can come in just through the
    // opening of the menu. The count may rise by more than one.
    const int before = delegate.updates;
    status.menu()->popup(QPoint(0, 0));
    QVERIFY(delegate.updates > before);
    QCOMPARE(status.menu()->actions()[0]->text(), QStringLiteral("Updated 10:05"));
    // An open menu is a snapshot: a refresh waits for the next opening.
    delegate.next = {item(MenuItem::Kind::status, "Updated 10:10")};
    status.menuNeedsRefresh();
    QCOMPARE(status.menu()->actions()[0]->text(), QStringLiteral("Updated 10:05"));
    status.menu()->close();
}

QTEST_MAIN(TestTrayIcon)
#include "tst_trayicon.moc"
