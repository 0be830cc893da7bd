#include "usage/Alerts.h"

#include "usage/Readout.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

namespace meterling {

namespace {

const QString separator = readoutSeparator();

QString title(LimitKind which) {
    return which == LimitKind::session ? QStringLiteral("Session") : QStringLiteral("Week");
}

// The ledger key of the window that resets at `resetsAt`: the last alerted window when the two
// are the same window, else the reset time to the whole minute.
Date windowKey(Date resetsAt, std::optional<Date> lastAlerted) {
    if (lastAlerted && sameWindow(resetsAt, *lastAlerted))
        return *lastAlerted;
    return Date{std::round(resetsAt.secondsSince1970 / 60) * 60};
}

// The reset time of the window `limit` is in at `now`; none when it has no reset time or that
// time has passed (the tool may go on reporting a window for a while after its reset).
std::optional<Date> currentWindow(const std::optional<Limit>& limit, Date now) {
    if (limit && limit->resetsAt && limit->resetsAt->secondsSince1970 > now.secondsSince1970)
        return limit->resetsAt;
    return std::nullopt;
}

bool lastWindowEnded(std::optional<Date> current, Date lastAlerted, Date now) {
    if (current)
        return current->secondsSince1970 > lastAlerted.secondsSince1970 &&
               !sameWindow(*current, lastAlerted);
    return now.secondsSince1970 >= lastAlerted.secondsSince1970;
}

QString resetNoticeBody(const std::optional<Limit>& limit, std::optional<Date> current, Date now) {
    // A figure still read with a passed reset time is the ended window's: no news.
    if (!limit || (limit->resetsAt && !current))
        return {};
    QString body = QStringLiteral("Now %1%").arg(limit->percent);
    if (current)
        body += separator + QStringLiteral("resets in ") + span(*current - now);
    return body;
}

} // namespace

QString alertLedgerName(const AlertKey& key) {
    const QString limit = !key.other.isEmpty()              ? QStringLiteral("weekly:") + key.other
                          : key.limit == LimitKind::session ? QStringLiteral("session")
                                                            : QStringLiteral("week");
    return key.account.isEmpty() ? limit : key.account + u':' + limit;
}

std::vector<int> parseNotifyAt(const std::optional<QString>& text) {
    std::vector<int> thresholds;
    if (!text)
        return thresholds;
    for (const QString& entry : text->split(QLatin1Char(','))) {
        bool ok = false;
        const int value = entry.trimmed().toInt(&ok);
        if (ok && value >= 1 && value <= 100)
            thresholds.push_back(value);
    }
    std::sort(thresholds.begin(), thresholds.end());
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    return thresholds;
}

std::optional<Alert> limitAlert(LimitKind which, const std::optional<Limit>& limit,
                                const std::vector<int>& thresholds, const AlertLedgerView& ledger,
                                Date now, std::optional<Date> fullAt, const QLocale& locale) {
    return limitAlert(which, title(which), limit, thresholds, ledger, now, fullAt, locale);
}

std::optional<Alert> limitAlert(LimitKind which, const QString& title,
                                const std::optional<Limit>& limit,
                                const std::vector<int>& thresholds, const AlertLedgerView& ledger,
                                Date now, std::optional<Date> fullAt, const QLocale& locale) {
    // The reset of the last alerted window is claimed even when a threshold alert of the new
    // window wins below, so that it is not announced later, out of turn.
    const std::optional<Date> current = currentWindow(limit, now);
    const bool resetWon = ledger.lastAlertedWindow &&
                          lastWindowEnded(current, *ledger.lastAlertedWindow, now) &&
                          ledger.claim(*ledger.lastAlertedWindow, 0);

    std::optional<int> won;
    if (current) {
        const Date window = windowKey(*current, ledger.lastAlertedWindow);
        // Every reached threshold is claimed, so that a lower one does not follow a higher one
        // when the figure falls back within the window.
        for (auto it = thresholds.rbegin(); it != thresholds.rend(); ++it) {
            if (limit->percent >= *it && ledger.claim(window, *it) && !won)
                won = *it;
        }
    }
    if (won) {
        QString body = QStringLiteral("Resets in ") + span(*current - now);
        const std::optional<Date> full = upcoming(fullAt, now);
        if (full && full->secondsSince1970 < current->secondsSince1970)
            body += separator + fullAtText(*full, which, locale);
        return Alert{which, *won, QStringLiteral("%1 at %2%").arg(title).arg(limit->percent), body};
    }
    if (resetWon)
        return Alert{which, 0, title + QStringLiteral(" limit reset"),
                     resetNoticeBody(limit, current, now)};
    return std::nullopt;
}

Alert withTopBehavior(Alert alert, const std::optional<BehaviorsReport>& report, Date now) {
    const std::optional<BehaviorsReport> shown = shownBehaviors(report, now);
    if (alert.threshold <= 0 || !shown)
        return alert;
    if (const std::optional<QString> top = topBehavior(shown->behaviors))
        alert.summary += separator + QStringLiteral("mostly ") + *top;
    return alert;
}

ProblemChange problemChange(std::optional<UsageResult::Case> standing, UsageResult::Case outcome) {
    ProblemChange change;
    change.standing = standing;
    switch (outcome) {
    case UsageResult::Case::ok:
        change.standing.reset();
        change.ends = standing.has_value();
        break;
    case UsageResult::Case::notFound:
    case UsageResult::Case::signedOut:
        change.standing = outcome;
        if (standing != outcome)
            change.begins = problemText(outcome);
        break;
    case UsageResult::Case::failed:
        break;
    }
    return change;
}

} // namespace meterling
