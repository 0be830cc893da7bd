#pragma once

#include "app/Services.h"
#include "platform/Application.h"
#include "platform/Menu.h"
#include "usage/Account.h"
#include "usage/SettingsTable.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace meterling {

class AppDelegate;

/// A switch of the status menu: its title and the setting it flips.
struct MenuSwitch {
    const char* title;
    BoolSetting setting;
};

/// The status menu's switches, in menu order.
inline constexpr MenuSwitch menuSwitches[] = {
    {"Show Fable in menu bar", setting::showFable},
    {"Show daily budget in menu bar", setting::showBudget},
    {"Show highest other limit in menu bar", setting::showOtherLimit},
    {"Only refresh while Claude is open", setting::onlyWhileClaude},
    {"Notify near limits", setting::notify},
};

/// One account's section of the status menu.
struct MenuAccount {
    Account account;
    /// Its readout lines: the limits, the daily budget, what uses the limits ("Mostly: …" and the
    /// first recommendation's title), and the status line last.
    QStringList lines;
    /// The lines that go with its problem, shown after the status line (where the tool was
    /// looked for).
    QStringList problemDetails = {};
};

/// Everything the status menu shows, read once as it opens.
struct MenuState {
    /// The accounts followed, in order; one at least.
    std::vector<MenuAccount> accounts;
    /// Refreshing is paused.
    bool paused = false;
    /// A fetch is under way.
    bool busy = false;
    /// The stored "interval".
    std::int64_t interval = 0;
    /// Whether each switch of menuSwitches is on, in its order.
    std::vector<bool> switches;
    /// Meterling is launched at login.
    bool launchesAtLogin = false;
    /// The login switch can be used (the installed executable runs).
    bool loginSwitchUsable = false;
    /// Meterling shows in Claude Code's status line.
    bool inStatusLine = false;
    /// The account the bar text shows alone; none: every account.
    std::optional<QString> panelAccount;
    /// The Claude Code configuration folders that hold a login and are not followed yet.
    QStringList loginFolders;
    /// What is wrong with the "accounts" setting, one sentence each.
    QStringList accountsProblems;
    /// The home folder: folders under it are shown with "~".
    QString home;
    /// The accounts are fixed for this run (one was chosen on the command line): none is removed
    /// from the menu.
    bool accountsFixed = false;
};

/// The status menu's rows for `state`, top to bottom: per account its readout lines (its name
/// first when there are names) and its problem's details, what is wrong with the accounts
/// setting, "Refresh now", "Refresh every", the switches, "Launch at login", "Show in Claude
/// Code's status line", the account choices, "Usage History…", "About Meterling" and "Quit".
Menu statusMenuRows(const MenuState& state);

/// The status menu: filled from the controller's state at each opening (statusMenuRows), and the
/// actions of its items. Everything runs on the main thread.
class StatusMenuDelegate final : public MenuDelegate {
public:
    /// The menu of `controller`, which owns it; the services are the controller's.
    StatusMenuDelegate(AppDelegate& controller, const Services& services);
    ~StatusMenuDelegate() override;

    /// What the menu shows now, read from the controller, the settings and the platform.
    MenuState state() const;
    /// Empties `menu` and fills it with the rows of state().
    void menuNeedsUpdate(Menu& menu) override;
    /// Runs the action of the chosen item.
    void perform(const MenuItem& sender) override;

    /// Stores the sender's tag as "interval" and reschedules.
    void setInterval(const MenuItem& sender);
    /// Flips the sender's setting; ignored without one.
    void toggleSetting(const MenuItem& sender);
    /// Switches launch at login and opens the approval page when the platform asks for it.
    void toggleLogin();
    /// Adds or removes Meterling in Claude Code's status line; a failure is logged.
    void toggleStatusLine();
    /// Adds the Claude Code configuration folder named by the sender's represented object as an
    /// account (the default account, if it was the only one, becomes a named one beside it).
    void addAccount(const MenuItem& sender);
    /// Asks for a folder and adds it as an account.
    void chooseAccountFolder();
    /// Removes the account named by the sender's represented object from the settings.
    void removeAccount(const MenuItem& sender);
    /// Stores which account the bar text shows (the sender's represented object; empty: all).
    void setPanelAccount(const MenuItem& sender);
    /// Brings the About window to the front, making it on first use.
    void showAbout();
    /// Brings the usage-history window to the front, making it on first use; asks for a report of
    /// what uses the limits first when the one shown is old (AppDelegate::refreshBehaviors).
    void showHistory();

private:
    void storeAccounts(const std::vector<Account>& accounts);

    AppDelegate& controller_;
    Services services_;
    std::unique_ptr<Window> about_;
    std::unique_ptr<Window> history_;
};

} // namespace meterling
