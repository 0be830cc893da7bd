#include "app/SettingsReaders.h"

#include <QDir>

namespace meterling {

double refreshPeriod(const Settings& settings) {
    return static_cast<double>(read(settings, setting::interval));
}

BarSettings barSettings(const Settings& settings) {
    return {read(settings, setting::showFable), read(settings, setting::showBudget),
            read(settings, setting::showOtherLimit)};
}

std::vector<Account> configuredAccounts(const Settings& settings) {
    return parseAccounts(read(settings, setting::accounts), QDir::homePath());
}

std::optional<QString> panelAccount(const Settings& settings,
                                    const std::vector<Account>& accounts) {
    const std::optional<QString> shown = read(settings, setting::panelAccount);
    if (!shown || shown->isEmpty() || !accountNamed(accounts, *shown))
        return std::nullopt;
    return shown;
}

} // namespace meterling
