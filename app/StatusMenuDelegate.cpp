/*
 * Builds the status menu and carries out what is chosen in it. On each opening, menuNeedsUpdate()
 * has state() gather a snapshot from the controller, the settings and the platform, and
 * statusMenuRows() turns that snapshot into rows without reading anything else that changes. A row
 * carries its own argument (a tag, a setting or a represented object), which perform() hands to
 * the matching action. The actions write the settings first and then tell the controller to
 * reload, reschedule or redraw, so the settings are what the next snapshot is read from.
 */
#include "app/StatusMenuDelegate.h"

#include "app/AppDelegate.h"
#include "app/SettingsReaders.h"
#include "claude/ClaudeTool.h"
#include "platform/MainThread.h"
#include "usage/Behaviors.h"
#include "usage/PrintableText.h"
#include "usage/Readout.h"

#include <QDir>

namespace meterling {

namespace {

// Leaves the toggle, tag, setting and represented object at their defaults. A caller whose action
// reads one of them must set it on the returned item.
MenuItem command(const QString& title, MenuAction action, const QString& key = {}) {
    MenuItem item;
    item.kind = MenuItem::Kind::command;
    item.title = title;
    item.action = action;
    item.keyEquivalent = key;
    return item;
}

// Disabled because the row is only text: there is nothing to choose in it.
MenuItem line(MenuItem::Kind kind, const QString& title) {
    MenuItem item;
    item.kind = kind;
    item.title = title;
    item.enabled = false;
    return item;
}

MenuItem separator() {
    MenuItem item;
    item.kind = MenuItem::Kind::separator;
    return item;
}

MenuItem submenu(const QString& title) {
    MenuItem item;
    item.kind = MenuItem::Kind::submenu;
    item.title = title;
    return item;
}

// One account's lines: its name first as a header when `header`, the status line after a
// separator, then what goes with its problem.
void addAccountLines(Menu& menu, const QStringList& lines, bool header,
                     const QStringList& problemDetails) {
    // The last line is taken to be the status line, so the order of `lines` matters. With a
    // header, the four lines name, a, b, s become name (status), a and b (info), a separator, then
    // s (status). An empty list adds no rows and no separator.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool status = i == lines.size() - 1;
        if (status)
            menu.push_back(separator());
        const bool title = header && i == 0;
        menu.push_back(
            line(status || title ? MenuItem::Kind::status : MenuItem::Kind::info, lines[i]));
    }
    for (const QString& detail : problemDetails)
        menu.push_back(line(MenuItem::Kind::info, detail));
}

} // namespace

// Needs at least one account, since front() is called without a check. A single account that is
// not the default one also counts as `several`, so its name is shown even though it stands alone.
Menu statusMenuRows(const MenuState& state) {
    Menu menu;
    // Per account: the limits, the daily budget and, after a separator, the status line; with
    // several accounts each has its name first.
    const bool several = state.accounts.size() > 1 || !state.accounts.front().account.isDefault();
    for (const MenuAccount& one : state.accounts) {
        QStringList lines = one.lines;
        if (several)
            lines.prepend(one.account.name);
        addAccountLines(menu, lines, several, one.problemDetails);
    }
    // Under the status lines: what keeps the accounts from being as the setting lists them.
    if (!state.accountsProblems.isEmpty())
        menu.push_back(separator());
    for (const QString& problem : state.accountsProblems)
        menu.push_back(line(MenuItem::Kind::status, problem));

    MenuItem refresh =
        command(QStringLiteral("Refresh now"), MenuAction::tick, QStringLiteral("r"));
    // Disabled while a fetch runs, so that a second one cannot be asked for from here, and while
    // refreshing is paused.
    refresh.enabled = !state.paused && !state.busy;
    menu.push_back(refresh);

    MenuItem every = submenu(QStringLiteral("Refresh every"));
    // The tag holds the seconds that setInterval() stores. A stored interval that matches none of
    // the choices leaves every radio item unchecked.
    for (const IntervalChoice& option : setting::intervalChoices) {
        MenuItem choice = command(QString::fromUtf8(option.title), MenuAction::setInterval);
        choice.toggle = MenuItem::Toggle::radio;
        choice.tag = option.seconds;
        choice.checked = state.interval == option.seconds;
        every.submenu.push_back(choice);
    }
    menu.push_back(every);
    menu.push_back(separator());

    for (std::size_t i = 0; i < std::size(menuSwitches); ++i) {
        MenuItem toggle =
            command(QString::fromUtf8(menuSwitches[i].title), MenuAction::toggleSetting);
        toggle.toggle = MenuItem::Toggle::checkmark;
        // Entry i of state.switches belongs to entry i of menuSwitches. The bounds check makes a
        // shorter list read as off instead of reading past its end.
        toggle.checked = i < state.switches.size() && state.switches[i];
        toggle.setting = menuSwitches[i].setting;
        menu.push_back(toggle);
    }

    MenuItem login = command(QStringLiteral("Launch at login"), MenuAction::toggleLogin);
    login.toggle = MenuItem::Toggle::checkmark;
    login.checked = state.launchesAtLogin;
    // Where the switch cannot be used, the row stays in place and still shows the current state,
    // but cannot be chosen.
    login.enabled = state.loginSwitchUsable;
    menu.push_back(login);
    MenuItem statusLine =
        command(QStringLiteral("Show in Claude Code's status line"), MenuAction::toggleStatusLine);
    statusLine.toggle = MenuItem::Toggle::checkmark;
    statusLine.checked = state.inStatusLine;
    menu.push_back(statusLine);

    // Accounts: which one the bar text shows, adding the logins not followed yet, removing.
    if (state.accounts.size() > 1) {
        MenuItem shows = submenu(QStringLiteral("Menu bar shows"));
        MenuItem all = command(QStringLiteral("All accounts"), MenuAction::setPanelAccount);
        all.toggle = MenuItem::Toggle::radio;
        all.representedObject = QString();
        // With no single account chosen, the comparisons below are false for every name, so this
        // is the one row marked.
        all.checked = !state.panelAccount;
        shows.submenu.push_back(all);
        for (const MenuAccount& one : state.accounts) {
            MenuItem choice = command(one.account.name, MenuAction::setPanelAccount);
            choice.toggle = MenuItem::Toggle::radio;
            choice.representedObject = one.account.name;
            choice.checked = state.panelAccount == one.account.name;
            shows.submenu.push_back(choice);
        }
        menu.push_back(shows);
    }
    MenuItem add = submenu(QStringLiteral("Add account\u2026"));
    for (const QString& folder : state.loginFolders) {
        // A folder's name is the file system's: any character may stand in it.
        MenuItem candidate =
            command(printableText(abbreviatedFolder(folder, state.home)), MenuAction::addAccount);
        // The action gets the folder as it was found. The title is made for display, shortened and
        // cleaned of unprintable characters, and could not be turned back into a path reliably.
        candidate.representedObject = folder;
        add.submenu.push_back(candidate);
    }
    // Added whatever loginFolders holds, so the submenu is never empty.
    add.submenu.push_back(
        command(QStringLiteral("Other folder\u2026"), MenuAction::chooseAccountFolder));
    menu.push_back(add);
    // The unnamed default account has no entry to remove. A single named account does, so the
    // submenu appears for it too.
    if (!state.accountsFixed && !state.accounts.front().account.isDefault()) {
        MenuItem remove = submenu(QStringLiteral("Remove account"));
        for (const MenuAccount& one : state.accounts) {
            MenuItem choice = command(one.account.name, MenuAction::removeAccount);
            choice.representedObject = one.account.name;
            remove.submenu.push_back(choice);
        }
        menu.push_back(remove);
    }
    menu.push_back(separator());

    menu.push_back(command(QStringLiteral("Usage History\u2026"), MenuAction::showHistory));
    menu.push_back(command(QStringLiteral("About Meterling"), MenuAction::showAbout));
    menu.push_back(command(QStringLiteral("Quit"), MenuAction::terminate, QStringLiteral("q")));
    return menu;
}

// The controller is held by reference and must outlive this object.
StatusMenuDelegate::StatusMenuDelegate(AppDelegate& controller, const Services& services)
    : controller_(controller), services_(services) {}

StatusMenuDelegate::~StatusMenuDelegate() = default;

// Works from one `now`, so that every account's lines are reckoned from the same instant.
MenuState StatusMenuDelegate::state() const {
    MenuState state;
    const Date now = services_.clock.now();
    for (const AccountState& one : controller_.accounts()) {
        const RefreshStatus status = controller_.refreshStatus(one);
        // While paused the status line says so, not the problem the details go with.
        state.accounts.push_back(
            {one.account,
             withBehaviorsLines(readoutLines(one.usage, status, now, one.forecast), one.behaviors(),
                                now, BehaviorsLines::mostlyAndRecommendation),
             status.paused ? QStringList() : status.problemDetails});
    }
    state.paused = controller_.paused();
    state.busy = controller_.busy();
    state.interval = read(services_.defaults, setting::interval);
    // Filled by walking menuSwitches itself, which gives the order statusMenuRows() relies on when
    // it pairs the two by index.
    for (const MenuSwitch& each : menuSwitches)
        state.switches.push_back(read(services_.defaults, each.setting));
    state.launchesAtLogin = services_.loginItem.status() == LoginItem::enabled;
    state.loginSwitchUsable = services_.app.runsFromInstallLocation();
    state.inStatusLine = services_.statusLine.shown(controller_.configFolders());
    // The plain account list serves twice: to settle which account the bar text shows, and to
    // leave out login folders that an account already follows.
    std::vector<Account> followed;
    for (const MenuAccount& one : state.accounts)
        followed.push_back(one.account);
    state.panelAccount = panelAccount(services_.defaults, followed);
    for (const QString& folder : services_.logins.loginFolders()) {
        if (!accountFollowing(followed, folder))
            state.loginFolders << folder;
    }
    state.accountsProblems = controller_.accountsProblems();
    state.home = QDir::homePath();
    state.accountsFixed = controller_.followsOneAccount();
    return state;
}

void StatusMenuDelegate::menuNeedsUpdate(Menu& menu) {
    requireMainThread("menuNeedsUpdate");
    // Replaces the whole menu, so references to its former items do not survive this call.
    menu = statusMenuRows(state());
}

void StatusMenuDelegate::perform(const MenuItem& chosen) {
    requireMainThread("perform");
    // The action may rebuild the menu that `chosen` lives in.
    const MenuItem sender = chosen;
    switch (sender.action) {
    // An item without an action is accepted and does nothing.
    case MenuAction::none:
        break;
    case MenuAction::tick:
        controller_.refreshNow();
        break;
    case MenuAction::setInterval:
        setInterval(sender);
        break;
    case MenuAction::toggleSetting:
        toggleSetting(sender);
        break;
    case MenuAction::toggleLogin:
        toggleLogin();
        break;
    case MenuAction::toggleStatusLine:
        toggleStatusLine();
        break;
    case MenuAction::addAccount:
        addAccount(sender);
        break;
    case MenuAction::chooseAccountFolder:
        chooseAccountFolder();
        break;
    case MenuAction::removeAccount:
        removeAccount(sender);
        break;
    case MenuAction::setPanelAccount:
        setPanelAccount(sender);
        break;
    case MenuAction::showHistory:
        showHistory();
        break;
    case MenuAction::showAbout:
        showAbout();
        break;
    case MenuAction::terminate:
        services_.app.terminate();
        break;
    }
}

void StatusMenuDelegate::setInterval(const MenuItem& sender) {
    requireMainThread("setInterval");
    // Stored before reschedule(), so that the new interval is already in the settings when the
    // timing is set up again.
    write(services_.defaults, setting::interval, sender.tag);
    controller_.reschedule();
    controller_.changed();
}

void StatusMenuDelegate::toggleSetting(const MenuItem& sender) {
    requireMainThread("toggleSetting");
    if (!sender.setting)
        return;
    const BoolSetting& flipped = *sender.setting;
    write(services_.defaults, flipped, !read(services_.defaults, flipped));
    // Reads the setting back after the write, so the log tells what the settings now hold and not
    // merely what was asked for.
    services_.log.info("%{public}s = %{bool,public}d",
                       {flipped.name(), read(services_.defaults, flipped)});
    // Of the switches, this is the one that decides when refreshes happen; for the others a redraw
    // is enough.
    if (flipped == setting::onlyWhileClaude)
        controller_.reschedule();
    controller_.render();
}

void StatusMenuDelegate::toggleLogin() {
    requireMainThread("toggleLogin");
    LoginItem& service = services_.loginItem;
    // Only the enabled state leads to unregistering. Every other state, one still waiting for
    // approval included, registers again.
    const std::optional<QString> failure =
        service.status() == LoginItem::enabled ? service.unregisterApp() : service.registerApp();
    if (failure)
        services_.log.error("launch at login: %{public}s", {*failure});
    // Asked again after the change, because registering may have left the item waiting for the
    // user's approval. This is checked even after a logged failure.
    if (service.status() == LoginItem::requiresApproval)
        service.openSystemSettingsLoginItems();
    controller_.changed();
}

void StatusMenuDelegate::toggleStatusLine() {
    requireMainThread("toggleStatusLine");
    const QStringList folders = controller_.configFolders();
    // The direction comes from what is shown now, not from the item's checkmark, which dates from
    // when the menu was opened.
    const bool on = !services_.statusLine.shown(folders);
    if (const std::optional<QString> failure = services_.statusLine.show(folders, on))
        services_.log.error("status line: %{public}s", {*failure});
    else
        services_.log.info("status line: %{public}s",
                           {on ? QStringLiteral("on") : QStringLiteral("off")});
    controller_.changed();
}

// Shared by adding and removing an account. The list is written before loadAccounts(), which makes
// the controller take it up; redrawing is left to the caller.
void StatusMenuDelegate::storeAccounts(const std::vector<Account>& accounts) {
    // The new list holds only the entries that could be kept: what the user wrote goes to the
    // log, so that none of it is lost.
    if (!controller_.accountsProblems().isEmpty())
        services_.log.info("accounts was %{public}s",
                           {read(services_.defaults, setting::accounts).value_or(QString())});
    write(services_.defaults, setting::accounts, accountsText(accounts, QDir::homePath()));
    QStringList names;
    for (const Account& account : accounts)
        names << (account.isDefault() ? QStringLiteral("(default)") : account.name);
    // The default account has no name of its own to log, so it appears as "(default)": the default
    // and one called work give "(default), work".
    services_.log.info("accounts = %{public}s", {names.join(QStringLiteral(", "))});
    controller_.loadAccounts();
}

// Serves the rows for found logins and the folder dialog alike. An item with no folder, or an
// empty one, is ignored.
void StatusMenuDelegate::addAccount(const MenuItem& sender) {
    requireMainThread("addAccount");
    if (!sender.representedObject || sender.representedObject->isEmpty())
        return;
    std::vector<Account> followed;
    for (const AccountState& state : controller_.accounts())
        followed.push_back(state.account);
    const std::vector<Account> accounts =
        withAccountAdded(followed, *sender.representedObject, defaultClaudeConfigDir(),
                         QDir::homePath(), canonicalFolder);
    // An unchanged list means there was nothing to add, so the settings are not written and the
    // accounts are not reloaded.
    if (accounts == followed)
        return;
    storeAccounts(accounts);
    controller_.reschedule();
    controller_.render();
}

void StatusMenuDelegate::chooseAccountFolder() {
    requireMainThread("chooseAccountFolder");
    const std::optional<QString> folder =
        services_.app.chooseFolder(QStringLiteral("Claude Code configuration folder"));
    if (!folder)
        return;
    // An item made up for the purpose, holding just the folder, so that a picked folder takes the
    // same path and checks as a listed one.
    MenuItem chosen;
    chosen.representedObject = *folder;
    addAccount(chosen);
}

void StatusMenuDelegate::removeAccount(const MenuItem& sender) {
    requireMainThread("removeAccount");
    if (!sender.representedObject)
        return;
    std::vector<Account> followed;
    for (const AccountState& state : controller_.accounts())
        followed.push_back(state.account);
    // When the account being removed is the one the bar text shows, that choice is cleared first.
    // Otherwise the accounts would be reloaded with a choice that names none of them.
    if (read(services_.defaults, setting::panelAccount) == sender.representedObject)
        write(services_.defaults, setting::panelAccount, QString());
    storeAccounts(withAccountRemoved(followed, *sender.representedObject));
    controller_.render();
}

void StatusMenuDelegate::setPanelAccount(const MenuItem& sender) {
    requireMainThread("setPanelAccount");
    // A sender without a represented object is treated like "All accounts".
    write(services_.defaults, setting::panelAccount, sender.representedObject.value_or(QString()));
    controller_.render();
}

void StatusMenuDelegate::showAbout() {
    requireMainThread("showAbout");
    services_.app.activate();
    // The window is made once and kept. If making it fails, about_ stays empty and the next choice
    // tries again. It is centred only when made, not each time it is brought forward.
    if (!about_) {
        const std::optional<QString> version = services_.app.shortVersion();
        // A missing version and an empty one both show as "-".
        about_ = services_.app.makeAboutWindow(
            AboutView{version && !version->isEmpty() ? *version : QStringLiteral("-")});
        if (!about_)
            return;
        about_->center();
    }
    about_->makeKeyAndOrderFront();
}

void StatusMenuDelegate::showHistory() {
    requireMainThread("showHistory");
    // The window shows what uses the limits too: a report older than the setting is asked for.
    controller_.refreshBehaviors();
    services_.app.activate();
    // Kept and centred on the same terms as the About window: one window for the life of this
    // object, with a new attempt after a failure.
    if (!history_) {
        history_ = services_.app.makeHistoryWindow();
        if (!history_)
            return;
        history_->center();
    }
    history_->makeKeyAndOrderFront();
}

} // namespace meterling
