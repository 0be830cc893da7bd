/*
 * Settles which accounts a command that reads and ends is about, and collects one outcome for
 * each. read() asks the shared reading for every account, files each answer under the account's
 * index and, when the last is in and the tool's processes are reaped, adds the forecasts and hands
 * the list over. readNow() wraps read() in an event loop that either the outcomes or a termination
 * signal ends.
 */
#include "app/AccountReadings.h"

#include "app/CommandLine.h"
#include "app/HistoryForecast.h"
#include "app/SettingsReaders.h"
#include "claude/ClaudeTool.h"
#include "platform/linux/StoreFiles.h"

#include <QEventLoop>

#include <cstdio>
#include <memory>

namespace meterling {

std::optional<std::vector<Account>> readoutAccounts(const Settings& settings,
                                                    const std::optional<QString>& named) {
    std::vector<Account> accounts = configuredAccounts(settings);
    if (!named) {
        // The environment's folder counts only when no name was given; it then stands in for the
        // whole configured list.
        if (const std::optional<QString> folder = environmentClaudeConfigDir())
            return std::vector<Account>{accountOfFolder(accounts, *folder)};
        return accounts;
    }
    const std::optional<Account> account = accountNamed(accounts, *named);
    if (!account) {
        std::fprintf(stderr, "%s\n", qPrintable(unknownAccountMessage(accounts, *named)));
        return std::nullopt;
    }
    return std::vector<Account>{*account};
}

namespace {

SharedReadingOptions sharedOptions(const FetchOptions& options) {
    SharedReadingOptions shared;
    // Outlasts one whole fetch by another process with the same options: if the three limits add
    // up to 33'000, the wait is 35'000.
    shared.lockWaitMs = static_cast<int>(
        (options.timeLimit + options.killGrace + options.drainAfterExit).count() + 2'000);
    return shared;
}

} // namespace

// Members are built in the order the class declares them, not in the order written here: what
// `tool_` and `reading_` are given must stay declared before them, which also makes it outlive
// them.
AccountReadings::AccountReadings(Log& log, SqliteHistory& history, const Settings& settings,
                                 const FetchOptions& options)
    : history_(history), options_(options),
      tool_(log, children_, timers_, settings, files_, options), store_(history),
      lock_(fetchLockPath(), log), stamp_(storeStampPath()),
      reading_(tool_, store_, lock_, stamp_, clock_, log, sharedOptions(options)) {}

void AccountReadings::read(const std::vector<Account>& accounts, double maxAge,
                           std::function<void(std::vector<AccountOutcome>)> done) {
    struct Pending {
        std::vector<Account> accounts;
        std::vector<std::optional<Outcome>> outcomes;
        std::size_t left;
        std::function<void(std::vector<AccountOutcome>)> done;
    };
    auto pending = std::make_shared<Pending>(
        Pending{accounts, std::vector<std::optional<Outcome>>(accounts.size()), accounts.size(),
                std::move(done)});
    // Runs only once every slot is filled, so each outcome can be dereferenced. An outcome without
    // usage keeps an empty forecast.
    const auto handOn = [this, pending] {
        std::vector<AccountOutcome> taken;
        for (std::size_t i = 0; i < pending->accounts.size(); ++i) {
            const Outcome& outcome = *pending->outcomes[i];
            Forecast expected;
            if (const std::optional<Usage>& usage = outcome.result.usage())
                expected = forecastFromHistory(history_, pending->accounts[i], *usage, outcome.at);
            taken.push_back(AccountOutcome{pending->accounts[i], outcome, expected});
        }
        pending->done(std::move(taken));
    };
    // Each account in turn: the shared reading asks the tool for one at a time.
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        // `left` starts at the full count, so an answer given at once cannot end the reading
        // early; the index keeps the order of `accounts` whichever answer comes first.
        reading_.fetchUsage(accounts[i], maxAge, [this, pending, i, handOn](const Outcome& taken) {
            pending->outcomes[i] = taken;
            if (--pending->left == 0)
                children_.whenAllReaped(handOn);
        });
    }
}

std::optional<std::vector<AccountOutcome>>
AccountReadings::readNow(const std::vector<Account>& accounts, double maxAge,
                         TerminationSignals& termination) {
    QEventLoop loop;
    QObject::connect(&termination, &TerminationSignals::requested, &loop, &QEventLoop::quit);
    std::optional<std::vector<AccountOutcome>> taken;
    // Outcomes that come after a signal ended the wait find nobody waiting.
    const auto waiting = std::make_shared<bool>(true);
    // Holds references to `taken` and `loop`, which are gone once readNow() returns; `waiting` is
    // shared by value so that a late call can tell before touching them.
    read(accounts, maxAge, [&, waiting](std::vector<AccountOutcome> outcomes) {
        if (!*waiting)
            return;
        taken = std::move(outcomes);
        loop.quit();
    });
    loop.exec();
    *waiting = false;
    // A signal wins even when the outcomes arrived as well: the caller then gets none.
    if (termination.received() != 0) {
        endAll();
        return std::nullopt;
    }
    return taken;
}

} // namespace meterling
