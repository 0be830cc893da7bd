/*
 * Puts the figures of a bar readout into words and picks out the limits that are close to full.
 * Both public functions first choose the accounts through shownParts and then walk each one's
 * limits through shownLimits, so the warnings and the spoken figures use the same names and order.
 * limitsNearFull yields names that a caller can hand to spokenReadout, which joins figures,
 * warning and state into sentences. Nothing is kept between calls; the time is passed in.
 */
#include "usage/Spoken.h"

#include <algorithm>

namespace meterling {

namespace {

// A limit the bar text shows, with the name it is said by.
struct ShownLimit {
    QString name;
    std::optional<Limit> limit;
    // Another weekly limit: the bar text shows it last, after the daily budget.
    bool other = false;
};

// The limits of one account's bar text, in its order (barSegments's rules).
std::vector<ShownLimit> shownLimits(const std::optional<Usage>& usage,
                                    const BarSettings& settings) {
    // Session and week are listed even without a reading, so that they are spoken as "unknown" and
    // not dropped.
    std::vector<ShownLimit> shown{
        {QStringLiteral("session"), usage ? usage->session : std::nullopt},
        {QStringLiteral("week"), usage ? usage->week : std::nullopt}};
    if (settings.showFable)
        shown.push_back({QStringLiteral("Fable"), usage ? usage->fable : std::nullopt});
    if (settings.showOther && usage) {
        const std::optional<NamedLimit> other = highestOtherLimit(*usage);
        // Another limit counts only when strictly above the week: with the week at 40, Opus at 41
        // is listed and at 40 is not. Without a week figure there is nothing to beat, so it is
        // listed.
        if (other && (!usage->week || other->limit.percent > usage->week->percent))
            shown.push_back({other->name, other->limit, true});
    }
    return shown;
}

// The parts the bar text shows: the one account it was narrowed to, or all of them.
std::vector<const BarReadout*> shownParts(const BarReadout& readout) {
    if (readout.accounts.empty())
        return {&readout};
    // A readout narrowed to one account is recognised by its text being equal to that account's
    // own. The pointers returned point into the readout, which must outlive them.
    for (const BarReadout& part : readout.accounts) {
        if (part.text == readout.text)
            return {&part};
    }
    std::vector<const BarReadout*> parts;
    for (const BarReadout& part : readout.accounts)
        parts.push_back(&part);
    return parts;
}

QString percentWords(std::optional<std::int64_t> percent) {
    return percent ? QString::number(*percent) + QStringLiteral(" percent")
                   : QStringLiteral("unknown");
}

QString figureWords(const BarReadout& part, const BarSettings& settings, Date now) {
    QStringList words;
    QStringList others;
    // The other limit is collected apart because the budget is appended after this loop and has to
    // come before it, as in "week 40 percent, daily budget 20 percent, Opus 60 percent".
    for (const ShownLimit& shown : shownLimits(part.usage, settings))
        (shown.other ? others : words)
            << shown.name + u' ' +
                   percentWords(shown.limit ? std::optional(shown.limit->percent) : std::nullopt);
    if (settings.showBudget)
        words << QStringLiteral("daily budget ") + percentWords(budget(part.usage, now));
    return (words + others).join(QStringLiteral(", "));
}

// What the state of the readout adds, as a sentence; empty when the figures are current.
QString stateWords(const BarReadout& readout, const std::vector<const BarReadout*>& parts) {
    const QString& state = readout.cssClass;
    if (state == QLatin1String("paused"))
        return QStringLiteral("Paused.");
    if (state == QLatin1String("problem")) {
        // The first shown account with a problem supplies the sentence; the general one below
        // covers a problem state for which no shown account carries a text.
        for (const BarReadout* part : parts)
            if (part->status.problem)
                return *part->status.problem + u'.';
        return QStringLiteral("A problem: see the menu.");
    }
    if (state == QLatin1String("failed"))
        return QStringLiteral("The last refresh failed.");
    if (state == QLatin1String("updating"))
        return QStringLiteral("Updating.");
    return {};
}

QString capitalized(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

QStringList limitsNearFull(const BarReadout& readout, const BarSettings& settings,
                           const std::vector<int>& thresholds, Date now) {
    QStringList near;
    if (thresholds.empty())
        return near;
    // The thresholds need no order: 95 and 80 give 80, so a limit at 79 is passed over and one at
    // 80 is named. The empty list has to be turned away before this, as there would be no element
    // to read.
    const int first = *std::min_element(thresholds.begin(), thresholds.end());
    const std::vector<const BarReadout*> parts = shownParts(readout);
    for (const BarReadout* part : parts) {
        for (const ShownLimit& shown : shownLimits(part->usage, settings)) {
            const std::optional<Limit>& limit = shown.limit;
            if (!limit || limit->percent < first)
                continue;
            // Written as a negated comparison so that a reset time that is not a number also
            // counts as past. A limit with no reset time stays in.
            if (limit->resetsAt && !(*limit->resetsAt - now > 0))
                continue;
            near << (parts.size() > 1 ? part->account + u' ' + shown.name : shown.name);
        }
    }
    return near;
}

QString spokenReadout(const BarReadout& readout, const BarSettings& settings,
                      const QStringList& nearLimit, Date now) {
    const std::vector<const BarReadout*> parts = shownParts(readout);
    QStringList accounts;
    for (const BarReadout* part : parts) {
        const QString figures = figureWords(*part, settings, now);
        accounts << (parts.size() > 1 ? part->account + QStringLiteral(": ") + figures : figures);
    }
    // Only the first letter of the whole text is raised, so later account names stay as the user
    // wrote them. Semicolons part the accounts because commas already part the figures.
    QStringList sentences{capitalized(accounts.join(QStringLiteral("; "))) + u'.'};
    if (!nearLimit.isEmpty())
        sentences << QStringLiteral("Near the limit: ") + nearLimit.join(QStringLiteral(", ")) +
                         u'.';
    const QString state = stateWords(readout, parts);
    if (!state.isEmpty())
        sentences << state;
    return sentences.join(u' ');
}

} // namespace meterling
