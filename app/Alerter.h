#pragma once

#include "app/AppDelegate.h"
#include "platform/History.h"
#include "platform/Notifier.h"
#include "platform/Settings.h"
#include "usage/Alerts.h"

#include <QObject>
#include <functional>
#include <map>
#include <optional>

namespace meterling {

/// When the current pace fills `limit` (read as `which`) of `account`, if that can be told.
using FullAt =
    std::function<std::optional<Date>(const QString& account, LimitKind which, const Limit& limit)>;

/// Follows the controller and gives desktop notifications: once per window when a limit first
/// reaches one of the "notifyAt" thresholds, once when a limit that did starts a new window,
/// and once when a problem begins (taken away again when it ends). Nothing while the setting
/// "notify" is off. Each notification replaces the earlier one of the same limit; a threshold
/// alert names what uses the account's limits most, when a report of it is shown.
class Alerter : public QObject {
    Q_OBJECT
public:
    /// Follows `controller`; `ledger` remembers given alerts across restarts and processes
    /// (without one only problems are notified). All must outlive the alerter.
    Alerter(AppDelegate& controller, Settings& settings, Notifier& notifier, AlertLedger* ledger,
            Log& log, QObject* parent = nullptr);

    /// Where the "full at" time of a threshold alert comes from; none by default.
    void setFullAt(FullAt fullAt) { fullAt_ = std::move(fullAt); }

private:
    void applied(const Account& account, const UsageResult& result, Date at);
    void alertLimit(const QString& account, const QString& stored, LimitKind which,
                    const std::optional<Limit>& limit, const std::vector<int>& thresholds, Date at);
    AlertLedgerView ledgerView(const AlertKey& key) const;
    void show(const Notification& notification);
    void showAlert(const QString& account, const AlertKey& key, Alert alert, Date at);

    AppDelegate& controller_;
    Settings& settings_;
    Notifier& notifier_;
    AlertLedger* ledger_;
    Log& log_;
    FullAt fullAt_;
    // The standing problem of each account.
    std::map<QString, std::optional<UsageResult::Case>> problems_;
};

} // namespace meterling
