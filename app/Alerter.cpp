#include "app/Alerter.h"

#include "usage/SettingsTable.h"

namespace meterling {

namespace {

const QString problemKey = QStringLiteral("problem");

// Names and texts of another account than the default one start with its name.
QString ofAccount(const QString& account, const QString& text, QLatin1StringView joint) {
    return account.isEmpty() ? text : account + joint + text;
}

} // namespace

Alerter::Alerter(AppDelegate& controller, Settings& settings, Notifier& notifier,
                 AlertLedger* ledger, Log& log, QObject* parent)
    : QObject(parent), controller_(controller), settings_(settings), notifier_(notifier),
      ledger_(ledger), log_(log) {
    connect(&controller, &AppDelegate::outcomeApplied, this, &Alerter::applied);
}

void Alerter::applied(const Account& of, const UsageResult& result, Date at) {
    const QString& account = of.name;
    // The standing problem is followed while notifications are off too, so that switching
    // them on does not announce a problem that began long before.
    const bool first = !problems_.contains(account);
    std::optional<UsageResult::Case>& standing = problems_[account];
    const ProblemChange change = problemChange(standing, result.kind());
    standing = change.standing;
    if (!read(settings_, setting::notify))
        return;
    const QString key = ofAccount(account, problemKey, QLatin1StringView(":"));
    if (change.begins)
        show({key, ofAccount(account, *change.begins, QLatin1StringView(": ")), {}});
    // A problem notification an earlier process gave may still stand (the notifier remembers
    // its id across restarts); the first good outcome clears it as a later one would.
    else if (change.ends || (first && result.kind() == UsageResult::Case::ok))
        notifier_.withdraw(key);
    // Claims are kept with the account's readings.
    const std::optional<QString> stored = of.storedName();
    if (!result.usage() || !ledger_ || !stored)
        return;
    const std::vector<int> thresholds = parseNotifyAt(read(settings_, setting::notifyAt));
    alertLimit(account, *stored, LimitKind::session, result.usage()->session, thresholds, at);
    alertLimit(account, *stored, LimitKind::week, result.usage()->week, thresholds, at);
    // Every other weekly limit with the week's rules, each with claims of its own.
    for (const NamedLimit& other : result.usage()->others) {
        const AlertKey key{*stored, LimitKind::week, other.name};
        if (const auto alert = limitAlert(LimitKind::week, other.name, other.limit, thresholds,
                                          ledgerView(key), at))
            showAlert(account, key, *alert, at);
    }
}

void Alerter::alertLimit(const QString& account, const QString& stored, LimitKind which,
                         const std::optional<Limit>& limit, const std::vector<int>& thresholds,
                         Date at) {
    // Each account's windows are claimed apart.
    const AlertKey key{stored, which, QString()};
    const std::optional<Date> fullAt =
        limit && fullAt_ ? fullAt_(account, which, *limit) : std::optional<Date>();
    if (const auto alert = limitAlert(which, limit, thresholds, ledgerView(key), at, fullAt))
        showAlert(account, key, *alert, at);
}

void Alerter::showAlert(const QString& account, const AlertKey& key, Alert alert, Date at) {
    for (const AccountState& state : controller_.accounts()) {
        if (state.account.name == account)
            alert = withTopBehavior(std::move(alert), state.behaviors(), at);
    }
    show({alertLedgerName(key), ofAccount(account, alert.summary, QLatin1StringView(": ")),
          alert.body});
}

AlertLedgerView Alerter::ledgerView(const AlertKey& key) const {
    return {ledger_->lastAlertedWindow(key), [ledger = ledger_, key](Date window, int threshold) {
                return ledger->claimAlert(key, window, threshold);
            }};
}

void Alerter::show(const Notification& notification) {
    log_.info("notify: %{public}s", {notification.summary});
    notifier_.notify(notification);
}

} // namespace meterling
