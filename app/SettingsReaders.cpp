/*
 * Turns the settings into the values the program acts on: periods, thresholds, bar segments and
 * accounts. Folders are compared through canonicalFolder, so that two spellings of one folder lead
 * to the same account. Nothing is kept between calls; each one reads the settings it needs again.
 */
#include "app/SettingsReaders.h"

#include "claude/ClaudeTool.h"
#include "usage/Alerts.h"

#include <QDir>
#include <QFileInfo>

namespace meterling {

double refreshPeriod(const Settings& settings) {
    return static_cast<double>(read(settings, setting::interval));
}

int gateThreshold(const Settings& settings) {
    const std::vector<int> thresholds = parseNotifyAt(read(settings, setting::notifyAt));
    return thresholds.empty() ? 100 : thresholds.front();
}

BarSettings barSettings(const Settings& settings) {
    // Matched to the fields of BarSettings by position, so the order here must follow the order
    // there.
    return {read(settings, setting::showFable), read(settings, setting::showBudget),
            read(settings, setting::showOtherLimit)};
}

QString canonicalFolder(const QString& dir) {
    if (dir.isEmpty())
        return dir;
    if (const QString real = QFileInfo(dir).canonicalFilePath(); !real.isEmpty())
        return real;
    // A folder that is not there (yet): the part above it that is, resolved.
    QString path = QDir::cleanPath(dir);
    QString below;
    // Moves one trailing part at a time from `path` to `below` until the rest exists. With
    // /home/u/link pointing to /data and no "a" in it, /home/u/link/a/b leaves "b", then "a/b",
    // and gives /data/a/b. The loop stops before the root.
    for (qsizetype slash = path.lastIndexOf(u'/'); slash > 0; slash = path.lastIndexOf(u'/')) {
        below = below.isEmpty() ? path.mid(slash + 1) : path.mid(slash + 1) + u'/' + below;
        path.truncate(slash);
        if (const QString real = QFileInfo(path).canonicalFilePath(); !real.isEmpty())
            return QDir::cleanPath(real + u'/' + below);
    }
    return QDir::cleanPath(dir);
}

AccountsSetting accountsSetting(const Settings& settings) {
    return parseAccounts(read(settings, setting::accounts), QDir::homePath(),
                         defaultClaudeConfigDir(), canonicalFolder);
}

std::vector<Account> configuredAccounts(const Settings& settings) {
    return accountsSetting(settings).accounts;
}

std::optional<Account> accountFollowing(const std::vector<Account>& accounts, const QString& dir) {
    const QString form = canonicalFolder(dir);
    for (const Account& account : accounts) {
        if (canonicalFolder(account.isDefault() ? defaultClaudeConfigDir() : account.configDir) ==
            form)
            return account;
    }
    return std::nullopt;
}

Account accountOfFolder(const std::vector<Account>& accounts, const QString& dir) {
    if (std::optional<Account> following = accountFollowing(accounts, dir))
        return *following;
    // Reached when no listed account follows the tool's own folder; its readings still go to the
    // default account.
    if (canonicalFolder(dir) == canonicalFolder(defaultClaudeConfigDir()))
        return Account{};
    return Account{QString(), dir, Keeping::nowhere};
}

std::optional<QString> panelAccount(const Settings& settings,
                                    const std::vector<Account>& accounts) {
    const std::optional<QString> shown = read(settings, setting::panelAccount);
    // A name that no longer matches an account counts as no choice, so the bar shows them all.
    if (!shown || shown->isEmpty() || !accountNamed(accounts, *shown))
        return std::nullopt;
    return shown;
}

} // namespace meterling
