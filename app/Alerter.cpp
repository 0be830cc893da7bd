#include "app/Alerter.h"

#include "usage/SettingsTable.h"

namespace meterling {

namespace {

const QString problemKey = QStringLiteral("problem");

} // namespace

Alerter::Alerter(AppDelegate& controller, Settings& settings, Notifier& notifier,
                 AlertLedger* ledger, Log& log, QObject* parent)
    : QObject(parent), settings_(settings), notifier_(notifier), ledger_(ledger), log_(log) {
    connect(&controller, &AppDelegate::outcomeApplied, this, &Alerter::applied);
}

void Alerter::applied(const UsageResult& result, Date at) {
    // The standing problem is followed while notifications are off too, so that switching
    // them on does not announce a problem that began long before.
    const ProblemChange change = problemChange(problem_, result.kind());
    problem_ = change.standing;
    if (!settings_.boolForKey(setting::notify.name()))
        return;
    if (change.begins)
        show({problemKey, *change.begins, {}});
    else if (change.ends)
        notifier_.withdraw(problemKey);
    if (!result.usage() || !ledger_)
        return;
    const std::vector<int> thresholds =
        parseNotifyAt(settings_.stringForKey(setting::notifyAt.name()));
    alertLimit(AlertLimit::session, result.usage()->session, thresholds, at);
    alertLimit(AlertLimit::week, result.usage()->week, thresholds, at);
}

void Alerter::alertLimit(AlertLimit which, const std::optional<Limit>& limit,
                         const std::vector<int>& thresholds, Date at) {
    const QString name = alertLimitName(which);
    AlertLedgerView view{ledger_->lastAlertedWindow(name),
                         [this, &name](Date window, int threshold) {
                             return ledger_->claimAlert(name, window, threshold);
                         }};
    const std::optional<Date> fullAt =
        limit && fullAt_ ? fullAt_(which, *limit) : std::optional<Date>();
    if (const auto alert = limitAlert(which, limit, thresholds, view, at, fullAt))
        show({name, alert->summary, alert->body});
}

void Alerter::show(const Notification& notification) {
    log_.info("notify: %{public}s", {notification.summary});
    notifier_.notify(notification);
}

} // namespace meterling
