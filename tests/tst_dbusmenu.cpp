/*
 * Checks a menu served over D-Bus on two levels: first the plain functions that turn menu items
 * into rows, ids and changes, then an exporter on the session bus. A test edits the MenuState
 * inside StateDelegate, statusMenu builds the menu from it when the exporter asks, and a second
 * bus connection, host_, reads the result as a desktop host would. Signals that reach the host
 * collect in log_, so the tests count what was sent as well as what it says. A state edit shows on
 * the bus only after something makes the exporter rebuild, such as refresh, update or a host's
 * call.
 */
#include "dbus/BusPeer.h"
#include "platform/dbus/DBusMenu.h"
#include "platform/dbus/DBusTypes.h"
#include "platform/dbus/MenuLayout.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QSet>
#include <QTest>

using namespace meterling;
using meterling::test::BusPeer;
using meterling::test::SignalLog;

namespace {

// What the menu shows; each field moves one or more rows.
struct MenuState {
    // The middle dot between the parts matters: the accessible text is expected to have a comma in
    // its place.
    QString session = QStringLiteral("Session 42% \u00B7 resets in 2h 5m");
    bool fableLine = true;
    // In seconds. It has to equal one of the values 150, 300 or 600 in statusMenu for a radio row
    // to be checked; 300 checks "5 minutes".
    std::int64_t interval = 300;
    bool onlyWhileClaude = false;
    bool busy = false;
};

MenuItem row(MenuItem::Kind kind, const QString& title) {
    MenuItem item;
    item.kind = kind;
    item.title = title;
    return item;
}

// Without a key the item keeps an empty keyEquivalent, for which the rows are expected to carry no
// shortcut property.
MenuItem command(const QString& title, MenuAction action, const QString& key = {}) {
    MenuItem item = row(MenuItem::Kind::command, title);
    item.action = action;
    item.keyEquivalent = key;
    return item;
}

// The status menu as the controller lays it out, in small.
Menu statusMenu(const MenuState& s) {
    Menu menu;
    menu.push_back(row(MenuItem::Kind::info, s.session));
    menu.push_back(row(MenuItem::Kind::info, QStringLiteral("Week 40%")));
    // Leaving this row out moves each later row up one place, from index 3 to 2 and so on. Tests
    // that pick rows by fixed index need it present; tests of stable ids take it away.
    if (s.fableLine)
        menu.push_back(row(MenuItem::Kind::info, QStringLiteral("Fable 3%")));
    menu.push_back(row(MenuItem::Kind::separator, {}));
    menu.push_back(row(MenuItem::Kind::status, QStringLiteral("Updated 10:00")));
    MenuItem refresh =
        command(QStringLiteral("Refresh now"), MenuAction::tick, QStringLiteral("r"));
    // Busy changes only this flag, so the row stays in place and a single property differs.
    refresh.enabled = !s.busy;
    menu.push_back(refresh);
    MenuItem every = row(MenuItem::Kind::submenu, QStringLiteral("Refresh every"));
    for (const auto& [seconds, title] : {std::pair{150, "150 seconds"}, std::pair{300, "5 minutes"},
                                         std::pair{600, "10 minutes"}}) {
        MenuItem choice = command(QString::fromUtf8(title), MenuAction::setInterval);
        choice.toggle = MenuItem::Toggle::radio;
        choice.tag = seconds;
        // The comparison is exact: 300 checks the second choice alone, and a value outside the
        // three would leave all of them unchecked.
        choice.checked = s.interval == seconds;
        every.submenu.push_back(choice);
    }
    menu.push_back(every);
    menu.push_back(row(MenuItem::Kind::separator, {}));
    // Only the second switch follows the state; "Show Fable in menu bar" stays checked even when
    // the Fable line is absent.
    for (const auto& [key, title, on] :
         {std::tuple{"showFable", "Show Fable in menu bar", true},
          std::tuple{"onlyWhileClaude", "Only refresh while Claude is open", s.onlyWhileClaude}}) {
        MenuItem toggle = command(QString::fromUtf8(title), MenuAction::toggleSetting);
        toggle.toggle = MenuItem::Toggle::checkmark;
        toggle.checked = on;
        // Both switches share the action toggleSetting, so this key is what tells the receiver
        // which one was clicked.
        toggle.representedObject = QString::fromUtf8(key);
        menu.push_back(toggle);
    }
    menu.push_back(command(QStringLiteral("Quit"), MenuAction::terminate, QStringLiteral("q")));
    return menu;
}

// The id of the row whose label starts with `label`; -1 when there is none.
int idOf(const MenuRows& rows, const QString& label) {
    // Labels are compared as the rows carry them, that is with underscores doubled. A separator
    // has no label and reads as an empty string, so no non-empty prefix matches it.
    for (const auto& [id, r] : rows)
        if (r.properties.value(QStringLiteral("label")).toString().startsWith(label))
            return id;
    return -1;
}

// "label:property" for every changed property, to compare changes by what a reader sees.
QSet<QString> changedNames(const MenuRows& rows, const MenuChanges& changes) {
    // The labels come from the given rows, so these must be the rows after the change: each
    // changed id has to be among them, and a changed label is named by its new text. A set is used
    // because the order of the updates does not matter.
    QSet<QString> names;
    for (const auto& [id, properties] : changes.updated)
        for (const QString& key : properties.keys())
            names.insert(rows.at(id).properties.value(QStringLiteral("label")).toString() + u':' +
                         key);
    return names;
}

// Stands in for the controller. Tests write to state directly, and the exporter learns of it only
// when it next calls menuNeedsUpdate.
class StateDelegate : public MenuDelegate {
public:
    MenuState state;
    // Counts rebuilds, which shows that a call asked for a fresh menu even when nothing in the
    // menu differed.
    int builds = 0;
    // Copies of the clicked items in order of arrival, so they stay readable after the menu they
    // came from is rebuilt.
    std::vector<MenuItem> performed;

    void menuNeedsUpdate(Menu& menu) override {
        ++builds;
        // Replaces the whole menu instead of appending, so rows from an earlier build do not pile
        // up.
        menu = statusMenu(state);
    }
    void perform(const MenuItem& sender) override { performed.push_back(sender); }
};

const QString menuPath = QStringLiteral("/MenuBar");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

} // namespace

class TestDBusMenu : public QObject {
    Q_OBJECT

private slots:
    void rowProperties_data();
    void rowProperties();
    void changes_data();
    void changes();
    void idsStayForTheLifeOfTheBook();

    void init();
    void cleanup();
    void servesLayoutAndProperties();
    void aboutToShowWithoutChangesIsSilent();
    void stateChangesSendOnlyWhatChanged();
    void changedTextsWaitUntilAHostAsks();
    void clickOnAnIdReadEarlierActs();

private:
    // Calls through the host's own connection, so arguments and replies are marshalled over the
    // bus as for a real host.
    QDBusMessage call(const QString& method, const QVariantList& args = {}) {
        return host_->call(service(), menuPath, menuInterface, method, args);
    }
    // The unique name of this process's connection, on which the exporter is registered; no
    // well-known name has to be claimed for the tests.
    QString service() const { return QDBusConnection::sessionBus().baseService(); }
    // Asks for the whole tree: parent 0 is the root, depth -1 means all levels, and an empty name
    // list means all properties. If the reply does not have exactly two arguments, as with an
    // error, the result is an empty item and revision is left untouched.
    DBusMenuLayoutItem layout(uint* revision = nullptr) {
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        if (reply.arguments().size() != 2)
            return {};
        if (revision != nullptr)
            *revision = reply.arguments().at(0).toUInt();
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1));
    }

    std::unique_ptr<BusPeer> host_;
    std::unique_ptr<DBusMenuExporter> menu_;
    // The exporter gets the address of this member. It stays valid from test to test because init
    // assigns a new value to it and does not replace the object.
    StateDelegate delegate_;
    SignalLog log_;
};

void TestDBusMenu::rowProperties_data() {
    QTest::addColumn<MenuItem>("item");
    QTest::addColumn<QVariantMap>("expected");
    QTest::newRow("info line: readable, enabled")
        << row(MenuItem::Kind::info, QStringLiteral("Week 40%"))
        << QVariantMap{{"label", "Week 40%"}, {"accessible-desc", "Week 40%"}, {"enabled", true}};
    // The item's enabled flag is left at its default here, as in the info row above, so the false
    // comes from the kind alone.
    QTest::newRow("status line: disabled")
        << row(MenuItem::Kind::status, QStringLiteral("Updating\u2026"))
        << QVariantMap{{"label", QStringLiteral("Updating\u2026")},
                       {"accessible-desc", QStringLiteral("Updating\u2026")},
                       {"enabled", false}};
    QTest::newRow("parts read with pauses")
        << row(MenuItem::Kind::info, QStringLiteral("Session 42% \u00B7 resets in 2h 5m"))
        << QVariantMap{{"label", QStringLiteral("Session 42% \u00B7 resets in 2h 5m")},
                       {"accessible-desc", "Session 42%, resets in 2h 5m"},
                       {"enabled", true}};
    MenuItem choice = command(QStringLiteral("5 minutes"), MenuAction::setInterval);
    choice.toggle = MenuItem::Toggle::radio;
    choice.checked = true;
    QTest::newRow("interval: radio") << choice
                                     << QVariantMap{{"label", "5 minutes"},
                                                    {"accessible-desc", "5 minutes"},
                                                    {"enabled", true},
                                                    {"toggle-type", "radio"},
                                                    {"toggle-state", 1}};
    // An unchecked switch is still expected to send toggle-state 0, since leaving the property out
    // would not tell the host that it is off.
    MenuItem toggle = command(QStringLiteral("Launch at login"), MenuAction::toggleLogin);
    toggle.toggle = MenuItem::Toggle::checkmark;
    toggle.enabled = false;
    QTest::newRow("switch off: checkmark") << toggle
                                           << QVariantMap{{"label", "Launch at login"},
                                                          {"accessible-desc", "Launch at login"},
                                                          {"enabled", false},
                                                          {"toggle-type", "checkmark"},
                                                          {"toggle-state", 0}};
    // A shortcut is a list of key combinations, each itself a list of modifiers and a key, hence
    // the nested list around Control and r.
    QTest::newRow("shortcut")
        << command(QStringLiteral("Refresh now"), MenuAction::tick, QStringLiteral("r"))
        << QVariantMap{{"label", "Refresh now"},
                       {"accessible-desc", "Refresh now"},
                       {"enabled", true},
                       {"shortcut", QVariant::fromValue(QList<QStringList>{{"Control", "r"}})}};
    // The key is an upper-case Q and no shortcut is expected, while the lower-case r above gives
    // one.
    QTest::newRow("no shortcut for a key that is not a letter")
        << command(QStringLiteral("Quit"), MenuAction::terminate, QStringLiteral("Q"))
        << QVariantMap{{"label", "Quit"}, {"accessible-desc", "Quit"}, {"enabled", true}};
    // In this protocol a single underscore in a label marks the access key, so a literal one has
    // to be doubled. The accessible text has no such rule and keeps the plain string.
    QTest::newRow("underscore shows as one, and is read as one")
        << row(MenuItem::Kind::info, QStringLiteral("my_team_budget"))
        << QVariantMap{{"label", "my__team__budget"},
                       {"accessible-desc", "my_team_budget"},
                       {"enabled", true}};
    QTest::newRow("submenu") << row(MenuItem::Kind::submenu, QStringLiteral("Refresh every"))
                             << QVariantMap{{"label", "Refresh every"},
                                            {"accessible-desc", "Refresh every"},
                                            {"enabled", true},
                                            {"children-display", "submenu"}};
    QTest::newRow("separator") << row(MenuItem::Kind::separator, {})
                               << QVariantMap{{"type", "separator"}};
}

void TestDBusMenu::rowProperties() {
    QFETCH(MenuItem, item);
    QFETCH(QVariantMap, expected);
    // The maps are compared whole, so a property too many fails just as a missing one does. The
    // namespace is spelled out because the test method of the same name hides the function.
    QCOMPARE(meterling::rowProperties(item), expected);
}

void TestDBusMenu::changes_data() {
    // The number picks the case in the switch of changes(); 0 matches none and leaves the state as
    // it was.
    QTest::addColumn<int>("change");
    QTest::addColumn<bool>("layoutChanged");
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("same rows") << 0 << false << QStringList{};
    QTest::newRow("a reset time moves on")
        << 1 << false
        << QStringList{QStringLiteral("Session 42% \u00B7 resets in 2h 4m:label"),
                       QStringLiteral("Session 42% \u00B7 resets in 2h 4m:accessible-desc")};
    // Going from 300 to 600 turns "5 minutes" from 1 to 0 and "10 minutes" from 0 to 1. "150
    // seconds" is 0 both times and must not be listed.
    QTest::newRow("another interval")
        << 2 << false << QStringList{"5 minutes:toggle-state", "10 minutes:toggle-state"};
    QTest::newRow("busy") << 3 << false << QStringList{"Refresh now:enabled"};
    QTest::newRow("a line goes") << 4 << true << QStringList{};
}

void TestDBusMenu::changes() {
    QFETCH(int, change);
    QFETCH(bool, layoutChanged);
    QFETCH(QStringList, changed);
    MenuState state;
    // Both builds share one book, since rows can be compared by id only if the same row gets the
    // same id in each.
    MenuIdBook ids;
    const MenuRows before = menuRows(statusMenu(state), ids);
    switch (change) {
    case 1:
        state.session = QStringLiteral("Session 42% \u00B7 resets in 2h 4m");
        break;
    case 2:
        state.interval = 600;
        break;
    case 3:
        state.busy = true;
        break;
    case 4:
        state.fableLine = false;
        break;
    }
    const MenuRows after = menuRows(statusMenu(state), ids);
    // The removed row must show up as a new child list of its parent, the root with id 0, and not
    // as an update of the rows that moved up.
    const MenuChanges found = menuChanges(before, after);
    QCOMPARE(found.layoutChanged(), layoutChanged);
    if (layoutChanged)
        QCOMPARE(found.relaidParents, std::vector<int>{0});
    QCOMPARE(changedNames(after, found), QSet<QString>(changed.begin(), changed.end()));
    // Holds for the lost row too: that is reported through relaidParents, not here.
    QVERIFY(found.removed.empty());
}

void TestDBusMenu::idsStayForTheLifeOfTheBook() {
    MenuIdBook ids;
    MenuState first;
    // Differs from the first in every way that could upset an id: a row is gone, a label is new,
    // and two checked states have moved.
    MenuState second;
    second.fableLine = false;
    second.interval = 150;
    second.onlyWhileClaude = true;
    second.session = QStringLiteral("Session -");
    const MenuRows a = menuRows(statusMenu(first), ids);
    const MenuRows b = menuRows(statusMenu(second), ids);
    const MenuRows again = menuRows(statusMenu(first), ids);

    // Ids by position in the first menu: the same rows, the same ids, every time.
    const auto flat = [](const MenuRows& rows) {
        std::vector<int> order;
        for (const auto& [id, r] : rows)
            for (int child : r.children)
                order.push_back(child);
        return order;
    };
    QCOMPARE(flat(again), flat(a));
    QCOMPARE(a.size(), again.size());
    for (const auto& [id, r] : b) {
        QVERIFY2(a.count(id) == 1, qPrintable(QStringLiteral("new id %1 for a kept row").arg(id)));
        // An id that is merely known is not enough: it could have been handed to another row. Kind
        // and action must match as well.
        QCOMPARE(r.item.kind, a.at(id).item.kind);
        QCOMPARE(r.item.action, a.at(id).item.action);
    }
    QCOMPARE(b.size() + 1, a.size());
    QCOMPARE(idOf(b, QStringLiteral("Session")), idOf(a, QStringLiteral("Session")));
    // This switch sits below the missing line and so moves from index 9 to 8, yet keeps its id.
    QCOMPARE(idOf(b, QStringLiteral("Only refresh")), idOf(a, QStringLiteral("Only refresh")));
}

// Qt Test runs this before each test function and each data row, so without a bus address the
// tests of the plain functions are skipped as well.
void TestDBusMenu::init() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    delegate_ = StateDelegate();
    log_.messages.clear();
    host_ = std::make_unique<BusPeer>(QStringLiteral("host"));
    menu_ = std::make_unique<DBusMenuExporter>(QDBusConnection::sessionBus(), menuPath);
    QVERIFY(menu_->isRegistered());
    menu_->setDelegate(&delegate_);
    // Listening comes last, after the log is cleared and the delegate set, because the tests count
    // signals from an empty log.
    QVERIFY(host_->listen(service(), menuPath, menuInterface,
                          {"ItemsPropertiesUpdated", "LayoutUpdated"}, log_));
}

void TestDBusMenu::cleanup() {
    // Both go before the next init resets delegate_, so an exporter from one test does not see the
    // state of another.
    menu_.reset();
    host_.reset();
}

void TestDBusMenu::servesLayoutAndProperties() {
    uint revision = 0;
    const DBusMenuLayoutItem root = layout(&revision);
    QCOMPARE(revision, menu_->revision());
    const Menu model = statusMenu(delegate_.state);
    QCOMPARE(root.children.size(), qsizetype(model.size()));
    // Index 6 follows from statusMenu with the Fable line present: session 0, week 1, Fable 2,
    // separator 3, status 4, refresh 5, submenu 6.
    const DBusMenuLayoutItem& every = root.children.at(6);
    QCOMPARE(every.properties.value("label").toString(), QStringLiteral("Refresh every"));
    QCOMPARE(every.children.size(), 3);
    QCOMPARE(every.children.at(1).properties.value("toggle-type").toString(),
             QStringLiteral("radio"));
    QCOMPARE(every.children.at(1).properties.value("toggle-state").toInt(), 1);
    // The shortcut arrives as aas.
    const DBusMenuLayoutItem& refresh = root.children.at(5);
    // Qt hands over a nested array inside a variant as an undecoded QDBusArgument, so it has to be
    // cast explicitly.
    const auto shortcut =
        qdbus_cast<QList<QStringList>>(refresh.properties.value("shortcut").value<QDBusArgument>());
    QCOMPARE(shortcut, (QList<QStringList>{{"Control", "r"}}));

    // A depth of 0 leaves the children out; asked-for names pick properties.
    const QDBusMessage shallow =
        call(QStringLiteral("GetLayout"), {every.id, 0, QStringList{QStringLiteral("label")}});
    const auto top = qdbus_cast<DBusMenuLayoutItem>(shallow.arguments().at(1));
    QCOMPARE(top.children.size(), 0);
    QCOMPARE(top.properties, (QVariantMap{{"label", "Refresh every"}}));

    const QDBusMessage group = call(QStringLiteral("GetGroupProperties"),
                                    {QVariant::fromValue(QList<int>{root.children.at(0).id}),
                                     QStringList{QStringLiteral("enabled")}});
    const auto items = qdbus_cast<DBusMenuItemList>(group.arguments().at(0));
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.at(0).properties, (QVariantMap{{"enabled", true}}));

    const QDBusMessage label =
        call(QStringLiteral("GetProperty"), {root.children.at(1).id, QStringLiteral("label")});
    // The reply holds a D-Bus variant, which has to be unwrapped before the string can be read.
    QCOMPARE(label.arguments().at(0).value<QDBusVariant>().variant().toString(),
             QStringLiteral("Week 40%"));
    // No row has the id 4242. Asking for its layout must give an error, not an empty item.
    QCOMPARE(call(QStringLiteral("GetLayout"), {4242, -1, QStringList()}).type(),
             QDBusMessage::ErrorMessage);

    QCOMPARE(host_->property(service(), menuPath, menuInterface, "Version").toUInt(), 3u);
    QCOMPARE(host_->property(service(), menuPath, menuInterface, "TextDirection").toString(),
             QStringLiteral("ltr"));
    QCOMPARE(host_->property(service(), menuPath, menuInterface, "Status").toString(),
             QStringLiteral("normal"));
}

void TestDBusMenu::aboutToShowWithoutChangesIsSilent() {
    const DBusMenuLayoutItem before = layout();
    // Taken after the first layout read, as that read may rebuild the menu itself and would spoil
    // the count.
    const int builds = delegate_.builds;
    const QDBusMessage reply = call(QStringLiteral("AboutToShow"), {0});
    QCOMPARE(reply.arguments().value(0).toBool(), false);
    QCOMPARE(delegate_.builds, builds + 1);
    menu_->refresh();
    // A count of zero proves nothing while a signal could still be under way, so the host is
    // flushed before the log is checked.
    host_->flush(service());
    QCOMPARE(log_.messages.size(), 0);
    QCOMPARE(layout().children.size(), before.children.size());

    // A row that came or went since the last build makes AboutToShow ask for the layout.
    delegate_.state.fableLine = false;
    // The reply has two lists: the ids whose layout should be read again, and the ids that are not
    // known.
    const QDBusMessage group =
        call(QStringLiteral("AboutToShowGroup"), {QVariant::fromValue(QList<int>{0, 4242})});
    QCOMPARE(qdbus_cast<QList<int>>(group.arguments().at(0)), QList<int>{0});
    QCOMPARE(qdbus_cast<QList<int>>(group.arguments().at(1)), QList<int>{4242});
}

void TestDBusMenu::stateChangesSendOnlyWhatChanged() {
    const int sessionId = idOf(menu_->rows(), QStringLiteral("Session"));
    delegate_.state.session = QStringLiteral("Session 42% \u00B7 resets in 2h 4m");
    menu_->refresh();
    QTRY_COMPARE(log_.messages.size(), 1);
    const QDBusMessage update = log_.messages.at(0);
    QCOMPARE(update.member(), QStringLiteral("ItemsPropertiesUpdated"));
    const auto updated = qdbus_cast<DBusMenuItemList>(update.arguments().at(0));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.at(0).id, sessionId);
    // QVariantMap keeps its keys sorted, hence accessible-desc before label.
    QCOMPARE(updated.at(0).properties.keys(), (QStringList{"accessible-desc", "label"}));
    QCOMPARE(qdbus_cast<DBusMenuItemKeysList>(update.arguments().at(1)).size(), 0);

    uint before = 0;
    layout(&before);
    delegate_.state.fableLine = false;
    menu_->refresh();
    QTRY_COMPARE(log_.named("LayoutUpdated").size(), 1);
    uint after = 0;
    const DBusMenuLayoutItem root = layout(&after);
    // One step for one lost row: the text change sent earlier in this test is already behind the
    // first reading. The signal must name this same revision and the root as the parent to reread.
    QCOMPARE(after, before + 1);
    QCOMPARE(log_.named("LayoutUpdated").at(0).arguments().at(0).toUInt(), after);
    QCOMPARE(log_.named("LayoutUpdated").at(0).arguments().at(1).toInt(), 0);
    QCOMPARE(root.children.size(), qsizetype(statusMenu(delegate_.state).size()));
    // One property update and one layout update in all, so the lost row brought no property signal
    // and reading the layout sent nothing more.
    QCOMPARE(log_.messages.size(), 2);
}

// The menu's texts move on every minute (the countdowns): hosts hear of them when they are about
// to show the menu, not every minute; of a row added or removed at once; and of everything at
// once while a host says it shows the menu.
void TestDBusMenu::changedTextsWaitUntilAHostAsks() {
    const int sessionId = idOf(menu_->rows(), QStringLiteral("Session"));
    const QString moved = QStringLiteral("Session 42% \u00B7 resets in 2h 4m");
    delegate_.state.session = moved;
    // Unlike refresh, which the test before this one uses to send a changed text at once, update
    // holds it back.
    menu_->update();
    host_->flush(service());
    QCOMPARE(log_.messages.size(), 0);

    // A host reads the layout as it opens the menu: it gets the current texts, and hears of
    // them before its answer.
    const DBusMenuLayoutItem root = layout();
    QCOMPARE(root.children.at(0).properties.value("label").toString(), moved);
    host_->flush(service());
    QCOMPARE(log_.named("ItemsPropertiesUpdated").size(), 1);
    QCOMPARE(qdbus_cast<DBusMenuItemList>(log_.messages.at(0).arguments().at(0)).at(0).id,
             sessionId);

    // A host opens the menu: while it shows it, every change goes out at once.
    log_.messages.clear();
    // The event's data argument is a D-Bus variant, so the empty string is wrapped in QDBusVariant
    // first; a bare string would change the call's signature.
    const QVariant noData = QVariant::fromValue(QDBusVariant(QString()));
    call(QStringLiteral("Event"), {0, QStringLiteral("opened"), noData, 0u});
    QVERIFY(menu_->isShown());
    delegate_.state.busy = true;
    menu_->update();
    QTRY_COMPARE(log_.named("ItemsPropertiesUpdated").size(), 1);
    // Closed again: quiet again.
    const DBusMenuEventList closed{{0, QStringLiteral("closed"), QDBusVariant(QString()), 0}};
    call(QStringLiteral("EventGroup"), {QVariant::fromValue(closed)});
    QVERIFY(!menu_->isShown());
    delegate_.state.busy = false;
    menu_->update();
    host_->flush(service());
    // The one message is the update sent while the menu was open. The log was not cleared since,
    // so a second would mean the new enabled state went out after closing.
    QCOMPARE(log_.messages.size(), 1);

    // A row that goes is told at once, with what waited.
    delegate_.state.fableLine = false;
    menu_->update();
    QTRY_COMPARE(log_.named("LayoutUpdated").size(), 1);
    // The first came while the menu was open; the second carries the enabled state of "Refresh
    // now" that was held back after closing.
    QCOMPARE(log_.named("ItemsPropertiesUpdated").size(), 2);
    QCOMPARE(layout().children.size(), qsizetype(statusMenu(delegate_.state).size()));
}

void TestDBusMenu::clickOnAnIdReadEarlierActs() {
    const DBusMenuLayoutItem root = layout();
    // Looks in the layout the host has read, not in the exporter's rows, so the ids are the ones a
    // host would still hold after the menu changes.
    const auto idFor = [&root](const QString& label) {
        for (const DBusMenuLayoutItem& child : root.children)
            if (child.properties.value("label").toString().startsWith(label))
                return child.id;
        return -1;
    };
    const int toggle = idFor(QStringLiteral("Only refresh"));
    const int info = idFor(QStringLiteral("Week"));
    const int status = idFor(QStringLiteral("Updated"));
    // Rules out both -1 for a label not found and 0, the id of the root.
    QVERIFY(toggle > 0 && info > 0 && status > 0);

    // The menu changes under the host: a row above goes, another one's text changes.
    delegate_.state.fableLine = false;
    delegate_.state.onlyWhileClaude = true;
    // Makes the exporter rebuild, so the clicks below meet the new rows while their ids come from
    // the old layout.
    call(QStringLiteral("AboutToShow"), {0});

    const QVariant noData = QVariant::fromValue(QDBusVariant(QString()));
    // The rows without an action are clicked first: had one of them acted, it would be the first
    // entry in performed and not the switch. Their clicks still get a normal reply.
    for (int id : {info, status, toggle})
        QCOMPARE(call(QStringLiteral("Event"), {id, QStringLiteral("clicked"), noData, 0u}).type(),
                 QDBusMessage::ReplyMessage);
    QTRY_COMPARE(delegate_.performed.size(), std::size_t(1));
    QCOMPARE(delegate_.performed.at(0).representedObject, QStringLiteral("onlyWhileClaude"));
    QCOMPARE(delegate_.performed.at(0).action, MenuAction::toggleSetting);

    const DBusMenuEventList events{{toggle, QStringLiteral("clicked"), QDBusVariant(QString()), 0},
                                   {4242, QStringLiteral("clicked"), QDBusVariant(QString()), 0}};
    const QDBusMessage group = call(QStringLiteral("EventGroup"), {QVariant::fromValue(events)});
    // One unknown id does not stop the group: it is reported back, and the click on the known row
    // still acts, which brings performed to 2. The same id in a single Event is an error.
    QCOMPARE(qdbus_cast<QList<int>>(group.arguments().at(0)), QList<int>{4242});
    QTRY_COMPARE(delegate_.performed.size(), std::size_t(2));
    QCOMPARE(call(QStringLiteral("Event"), {4242, QStringLiteral("clicked"), noData, 0u}).type(),
             QDBusMessage::ErrorMessage);
}

QTEST_GUILESS_MAIN(TestDBusMenu)
#include "tst_dbusmenu.moc"
