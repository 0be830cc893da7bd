/*
 * Turns usage readings, forecasts and refresh states into the short texts and detail lines shown
 * to the user. The functions build on each other: barText makes the basic segments, barSegments
 * splits them and may add one, and readoutLines gathers its lines from limitLine, budgetLine,
 * extraUsageLine and statusLine. Times of day go through timeOfDay, which takes the seconds out of
 * the locale's format with hoursAndMinutesFormat. An absent figure stays an empty optional until
 * its text is made, where it becomes "-". The current time comes from the caller, so lines made
 * with the same `now` agree.
 */
#include "usage/Readout.h"

#include "usage/Currency.h"
#include "usage/SettingsTable.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace meterling {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

const QString separator = readoutSeparator();

// 100 - week, saturated at the int64 maximum for a week percent far below zero.
std::int64_t leftOver(std::int64_t week) {
    std::int64_t left = 0;
    // The result can only overflow upwards, as 100 is positive, so the maximum is the right end to
    // saturate at.
    if (__builtin_sub_overflow(std::int64_t{100}, week, &left))
        return int64Max;
    return left;
}

QString percentText(std::int64_t percent) {
    return QString::number(percent) + u'%';
}

QString figure(const std::optional<Limit>& limit) {
    return limit ? percentText(limit->percent) : QStringLiteral("-");
}

} // namespace

Level sessionLevel(std::int64_t percent) {
    return percent >= 90 ? Level::critical : percent >= 75 ? Level::high : Level::normal;
}

std::optional<NamedLimit> highestOtherLimit(const Usage& usage) {
    std::optional<NamedLimit> highest;
    for (const NamedLimit& other : usage.others) {
        // The strict comparison keeps the first of equal limits; with >= the last would win.
        if (!highest || other.limit.percent > highest->limit.percent)
            highest = other;
    }
    return highest;
}

QString otherLimitLabel(const QString& name) {
    if (name.compare(u"Opus", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Op");
    if (name.compare(u"Sonnet", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Sn");
    if (name.compare(u"OAuth apps", Qt::CaseInsensitive) == 0)
        return QStringLiteral("Ap");
    QString letters;
    for (const QChar c : name) {
        // Digits, spaces and signs are skipped, and a name with fewer than two letters falls back
        // to "Ot".
        if (c.isLetter())
            letters += letters.isEmpty() ? c.toUpper() : c.toLower();
        if (letters.size() == 2)
            break;
    }
    return letters.size() == 2 ? letters : QStringLiteral("Ot");
}

// Gets the basic segments by splitting the finished bar text at the separator, which works because
// no label or figure contains it. The other limit is added afterwards.
QStringList barSegments(const std::optional<Usage>& usage, const BarSettings& settings, Date now) {
    QStringList segments =
        barText(usage, settings.showFable, settings.showBudget, now).split(separator);
    if (!settings.showOther || !usage)
        return segments;
    const std::optional<NamedLimit> other = highestOtherLimit(*usage);
    // Only a limit strictly above the week's figure earns a segment: with the week at 40%, Opus at
    // 71% adds "Op 71%" and Opus at 40% adds nothing.
    if (other && (!usage->week || other->limit.percent > usage->week->percent))
        segments << otherLimitLabel(other->name) + u' ' + percentText(other->limit.percent);
    return segments;
}

QString barText(const std::optional<Usage>& usage, const BarSettings& settings, Date now) {
    return barSegments(usage, settings, now).join(separator);
}

QString accountBarText(const QString& name, const std::optional<Usage>& usage,
                       const BarSettings& settings, Date now) {
    return name + u' ' + barSegments(usage, settings, now).join(u' ');
}

// Copies the text between the matches and swaps each figure for "100%". The lookarounds demand a
// space or an end of the text on both sides without consuming it, so a "-" or a percentage inside
// a longer word is left alone.
QString labelGuide(const QString& barText) {
    // A figure wider than the widest usual one stands as it is.
    static const QRegularExpression figure(QStringLiteral("(?<=^| )(-?[0-9]+%|-)(?=$| )"));
    const QString widest = QStringLiteral("100%");
    QString guide;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : figure.globalMatch(barText)) {
        guide += barText.mid(from, match.capturedStart() - from);
        // "42%" and "-" are at most four characters long and are widened; "1000%" has five and
        // stays, since "100%" would reserve too little room.
        guide += match.capturedLength() <= widest.size() ? widest : match.captured();
        from = match.capturedEnd();
    }
    // The rest after the last figure; without a match `from` is still 0 and the whole text comes
    // back.
    return guide + barText.mid(from);
}

QString readoutSeparator() {
    // Not the file's constant: other files' constants are made from this before it may be.
    return QStringLiteral(" \u00B7 ");
}

std::optional<QString> extraUsageLine(const std::optional<ExtraUsage>& extra,
                                      const QLocale& locale) {
    if (!extra || !extra->enabled)
        return std::nullopt;
    const auto amount = [&](std::optional<double> value) {
        return value ? amountText(*value, extra->currency, locale) : QStringLiteral("-");
    };
    QString line = QStringLiteral("Extra usage ") + amount(extra->usedCredits);
    // An unknown monthly limit drops the "of" part altogether, whereas an unknown used amount
    // still shows as "-".
    if (extra->monthlyLimit)
        line += QStringLiteral(" of ") + amount(extra->monthlyLimit);
    if (extra->currency)
        line += u' ' + *extra->currency;
    return line + QStringLiteral(" this month");
}

QString planName(const QString& plan) {
    QString name = plan;
    name.replace(u'_', u' ');
    // Indexing the first character of an empty string is out of range, hence the test. Only that
    // one letter is raised: "max_plan" becomes "Max plan".
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

QString barText(const std::optional<Usage>& usage, bool showFable, bool showBudget, Date now) {
    // Taking a pointer to member lets one lambda serve all three limits, and a missing reading
    // shows the same "-" as a missing limit.
    const auto field = [&usage](std::optional<Limit> Usage::*member) {
        return usage ? figure((*usage).*member) : QStringLiteral("-");
    };
    QStringList segments{QStringLiteral("S ") + field(&Usage::session),
                         QStringLiteral("W ") + field(&Usage::week)};
    if (showFable)
        segments << QStringLiteral("F ") + field(&Usage::fable);
    if (showBudget) {
        // A budget that cannot be worked out keeps its segment, as "L -", so the number of
        // segments depends on the settings and not on the data.
        const std::optional<std::int64_t> b = budget(usage, now);
        segments << QStringLiteral("L ") + (b ? percentText(*b) : QStringLiteral("-"));
    }
    return segments.join(separator);
}

// Whole minutes are cut off, not rounded, so 59 seconds read "0m". 11220 seconds are 187 minutes
// and read "3h 7m"; 3180 minutes read "2d 5h", where the minutes are left out.
QString span(double seconds) {
    const double minutes = std::trunc(seconds / 60.0);
    // Spans past the int64 range of minutes read as the largest one; negative ones (and NaN) as 0.
    std::int64_t m = 0;
    // The range test must come before the cast, because converting a double outside the int64
    // range is undefined.
    if (minutes > 0)
        m = fitsInt64(minutes) ? static_cast<std::int64_t>(minutes) : int64Max;
    const std::int64_t hours = (m / 60) % 24;
    if (m >= 1440)
        return QStringLiteral("%1d %2h").arg(m / 1440).arg(hours);
    if (hours != 0)
        return QStringLiteral("%1h %2m").arg(hours).arg(m % 60);
    return QString::number(m) + u'm';
}

std::optional<std::int64_t> budget(const std::optional<Usage>& usage, Date now) {
    if (!usage || !usage->week)
        return std::nullopt;
    return dailyBudget(usage->week->percent, usage->week->resetsAt, now);
}

// Spreads what is left evenly over the days until the reset and rounds up. With the week at 40%
// and 72 hours to go, 60 * 24 / 72 gives 20% per day.
std::optional<std::int64_t> dailyBudget(std::int64_t week, std::optional<Date> resetsAt, Date now) {
    const std::int64_t left = leftOver(week);
    // Tested before the reset time, so a used-up week has a budget of 0 even when its reset is
    // unknown.
    if (left <= 0)
        return 0;
    if (!resetsAt)
        return std::nullopt;
    const double hours = (*resetsAt - now) / 3600.0;
    // Written as a negation so that NaN takes this way too. At or after the reset there is nothing
    // to spread over, and the division below must not see zero hours.
    if (!(hours > 0))
        return left;
    // The small deduction keeps floating-point noise from costing a whole percent: a quotient a
    // hair above 20 would otherwise be rounded up to 21.
    const double quotient = static_cast<double>(left) * 24.0 / hours - 1e-9;
    const double rounded = std::ceil(quotient);
    // Anything past the int64 range is more than left anyway.
    if (!fitsInt64(rounded))
        return left;
    // With less than a day to go the quotient exceeds what is left: 60% over 12 hours gives 120,
    // which is capped at 60.
    return std::min(left, static_cast<std::int64_t>(rounded));
}

namespace {

// One piece of a QLocale time format: a field such as "mm", a quoted text such as "'h'", or one
// literal character.
struct FormatPiece {
    QString text;
    QChar field; // the field's letter; null for literal text
    bool quoted = false;
};

bool isTimeField(QChar c) {
    return QStringView(u"hHmszaApPt").contains(c);
}

// Cuts the format into pieces without losing a character: their texts joined in order give the
// format back. hoursAndMinutesFormat relies on this when it puts together the pieces it keeps.
std::vector<FormatPiece> formatPieces(const QString& format) {
    std::vector<FormatPiece> pieces;
    const qsizetype size = format.size();
    for (qsizetype i = 0; i < size;) {
        const QChar c = format.at(i);
        qsizetype end = i + 1;
        // Must be tested before the opening quote below; otherwise the pair would be marked as
        // quoted text, which isSeparator refuses.
        if (c == u'\'' && end < size && format.at(end) == u'\'') {
            pieces.push_back({format.mid(i, 2), {}, false}); // "''" is a literal quote
            i += 2;
            continue;
        }
        // A quoted text such as "'o''clock'" becomes one piece, so letters inside it are never
        // taken for fields. Without a closing quote it runs to the end of the format.
        if (c == u'\'') {
            // Up to the closing quote; "''" inside stands for a quote.
            while (end < size) {
                if (format.at(end) != u'\'') {
                    ++end;
                } else if (end + 1 < size && format.at(end + 1) == u'\'') {
                    end += 2;
                } else {
                    ++end;
                    break;
                }
            }
            pieces.push_back({format.mid(i, end - i), {}, true});
        } else if (isTimeField(c)) {
            while (end < size && format.at(end) == c)
                ++end;
            pieces.push_back({format.mid(i, end - i), c, false});
        } else {
            // Literals stay single characters, so that the spacing next to a label can be kept or
            // erased by itself.
            pieces.push_back({QString(c), {}, false});
        }
        i = end;
    }
    return pieces;
}

// Tells punctuation and spaces from labels: an unquoted literal letter such as "秒" is a label
// although it is not in quotes.
bool isSeparator(const FormatPiece& piece) {
    if (!piece.field.isNull() || piece.quoted)
        return false;
    return std::none_of(piece.text.cbegin(), piece.text.cend(),
                        [](QChar c) { return c.isLetter(); });
}

bool isSpace(const FormatPiece& piece) {
    return piece.field.isNull() && !piece.quoted && piece.text.trimmed().isEmpty();
}

} // namespace

// Removes one seconds field per pass, with the separator or label that belongs to it, until none
// is left. Each pass erases at least the seconds piece itself, so the loop ends.
QString hoursAndMinutesFormat(const QString& timeFormat) {
    std::vector<FormatPiece> pieces = formatPieces(timeFormat);
    const auto isField = [&](std::size_t i) {
        return !pieces[i].field.isNull();
    };
    for (;;) {
        std::size_t seconds = 0;
        while (seconds < pieces.size() && pieces[seconds].field != u's')
            ++seconds;
        if (seconds == pieces.size())
            break;
        std::size_t end = seconds + 1;
        // A fraction of a second after its separator, as in "ss.zzz", goes with the seconds.
        std::size_t fraction = end;
        while (fraction < pieces.size() && isSeparator(pieces[fraction]))
            ++fraction;
        // `end` moves only when a fraction is really found. In "h:mm:ss AP" the search steps over
        // the space and meets "A", so the space stays for "AP".
        if (fraction < pieces.size() && pieces[fraction].field == u'z')
            end = fraction + 1;
        std::size_t from = seconds; // the first field or literal after the previous field
        while (from > 0 && !isField(from - 1))
            --from;
        std::size_t next = end; // the next field, or the end
        while (next < pieces.size() && !isField(next))
            ++next;
        const bool afterField = from > 0;
        const bool plainSeparator =
            std::all_of(pieces.begin() + static_cast<std::ptrdiff_t>(from),
                        pieces.begin() + static_cast<std::ptrdiff_t>(seconds), isSeparator);
        std::size_t eraseFrom = from;
        std::size_t eraseTo = end;
        // In "HH:mm:ss" only ":" lies between the fields, so pieces 3 and 4 go and "HH:mm"
        // remains. In "H 'h' mm 'min' ss 's'" the label 'min' lies between them, so the seconds
        // lose their own label instead.
        if (!afterField || !plainSeparator) {
            // What comes before the seconds belongs to the minutes (a label such as "'min'") or
            // to the whole time; what follows the seconds is their own label ("'s'", "秒")
            // or separator: that goes, with the spacing on one side only.
            eraseFrom = seconds;
            while (afterField && eraseFrom > from && isSpace(pieces[eraseFrom - 1]))
                --eraseFrom;
            eraseTo = next;
            // When another field follows, the space before it is kept, because the one before the
            // seconds has just been taken. "mm'm' ss's' AP" thus becomes "mm'm' AP". At the end of
            // the format no space needs keeping.
            while (next < pieces.size() && eraseTo > end && isSpace(pieces[eraseTo - 1]))
                --eraseTo;
        }
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(eraseFrom),
                     pieces.begin() + static_cast<std::ptrdiff_t>(eraseTo));
    }
    QString format;
    for (const FormatPiece& piece : pieces)
        format += piece.text;
    return format;
}

QString timeOfDay(Date date, const QLocale& locale, ClockStyle style) {
    // Past about three million years either way there is no sensible local time to show.
    constexpr double limitSeconds = 1e14;
    // The negated test also catches NaN. Within the limit the milliseconds reach at most 10^17,
    // which fits a qint64.
    if (!(std::abs(date.secondsSince1970) <= limitSeconds))
        return QStringLiteral("-");
    // Rounding down, not towards zero, keeps instants before 1970 in the millisecond they belong
    // to.
    const auto msecs = static_cast<qint64>(std::floor(date.secondsSince1970 * 1000.0));
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs).toLocalTime();
    // Newer locale data (Qt 6.8) puts a narrow no-break space before "PM"; a plain one, as older
    // data has, keeps the text the same on every system for the scripts and bars that read it.
    const QString time =
        locale
            .toString(local.time(), hoursAndMinutesFormat(locale.timeFormat(QLocale::ShortFormat)))
            .replace(QChar(0x202F), u' ');
    if (style == ClockStyle::time)
        return time;
    return locale.toString(local, QStringLiteral("ddd")) + u' ' + time;
}

QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now) {
    QString line = name + u' ' + figure(limit);
    // A reset that has already passed reads "resets in 0m", as span turns negative spans into 0.
    if (limit && limit->resetsAt)
        line += separator + QStringLiteral("resets in ") + span(*limit->resetsAt - now);
    return line;
}

QString fullAtText(Date fullAt, LimitKind kind, const QLocale& locale) {
    // A week's limit can fill up days ahead, where a time alone would not say which day.
    if (kind == LimitKind::session)
        return QStringLiteral("full at ") + timeOfDay(fullAt, locale);
    return QStringLiteral("full ") + timeOfDay(fullAt, locale, ClockStyle::weekdayAndTime);
}

QString limitLine(const QString& name, const std::optional<Limit>& limit, Date now,
                  std::optional<Date> fullAt, LimitKind kind, const QLocale& locale) {
    QString line = limitLine(name, limit, now);
    if (const std::optional<Date> shown = upcoming(fullAt, now))
        line += separator + fullAtText(*shown, kind, locale);
    return line;
}

QString budgetLine(const std::optional<Usage>& usage, Date now) {
    const QString title = QStringLiteral("Daily budget ");
    const std::optional<std::int64_t> b = budget(usage, now);
    // A budget exists only when the reading and its week do, so `usage->week` can be read here
    // without a further test. The reset time needs its own, since a used-up week yields 0 without
    // one.
    if (b && usage->week->resetsAt) {
        // A week above 100% would give a negative rest: 130% leaves -30, shown as 0%.
        const std::int64_t left = std::max<std::int64_t>(leftOver(usage->week->percent), 0);
        return title + percentText(*b) + separator + percentText(left) +
               QStringLiteral(" left over ") + span(*usage->week->resetsAt - now);
    }
    return title + (b ? percentText(*b) : QStringLiteral("-"));
}

// The order of the tests is the order of precedence: a pause hides a problem, a problem hides a
// failure, and a failure hides the last update. The plan is added only to the "Updated" line.
QString statusLine(const RefreshStatus& status, const QLocale& locale) {
    const QString plan =
        status.plan ? separator + planName(*status.plan) + QStringLiteral(" plan") : QString();
    if (status.paused) {
        QString line = QStringLiteral("Paused") + separator + QStringLiteral("Claude isn't open");
        if (status.updated)
            line += separator + QStringLiteral("updated ") + timeOfDay(*status.updated, locale);
        return line;
    }
    if (status.problem)
        return *status.problem;
    if (status.failedAt)
        return QStringLiteral("Update failed ") + timeOfDay(*status.failedAt, locale);
    if (status.updated)
        return QStringLiteral("Updated ") + timeOfDay(*status.updated, locale) + plan;
    return QStringLiteral("Updating\u2026");
}

QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const QLocale& locale) {
    const auto part = [&usage](std::optional<Limit> Usage::*member) {
        return usage ? (*usage).*member : std::nullopt;
    };
    // The overload with a forecast replaces the first two lines by index, so session and week must
    // stay in these places.
    QStringList lines{limitLine(QStringLiteral("Session"), part(&Usage::session), now),
                      limitLine(QStringLiteral("Week"), part(&Usage::week), now),
                      limitLine(QStringLiteral("Fable"), part(&Usage::fable), now),
                      budgetLine(usage, now)};
    if (usage) {
        for (const NamedLimit& other : usage->others)
            lines << limitLine(other.name, other.limit, now);
        if (const std::optional<QString> extra = extraUsageLine(usage->extraUsage, locale))
            lines << *extra;
    }
    RefreshStatus shown = status;
    // A plan already in the status wins; the reading's plan only fills the gap, in a copy, as the
    // caller's status is const.
    if (!shown.plan && usage)
        shown.plan = usage->plan;
    return lines << statusLine(shown, locale);
}

QStringList readoutLines(const std::optional<Usage>& usage, const RefreshStatus& status, Date now,
                         const Forecast& forecast, const QLocale& locale) {
    QStringList lines = readoutLines(usage, status, now, locale);
    // Without the limit the plain line with "-" stays, and no full time is added to a figure that
    // isn't there.
    if (usage && usage->session)
        lines[0] = limitLine(QStringLiteral("Session"), usage->session, now, forecast.sessionFullAt,
                             LimitKind::session, locale);
    if (usage && usage->week)
        lines[1] = limitLine(QStringLiteral("Week"), usage->week, now, forecast.weekFullAt,
                             LimitKind::week, locale);
    return lines;
}

QStringList problemDetails(const UsageResult& result) {
    if (result.kind() != UsageResult::Case::notFound)
        return {};
    const ToolSearch& search = result.search();
    // A fault takes precedence over the list of places and is the only line then.
    if (!search.fault.isEmpty())
        return {search.fault + u'.'};
    if (search.places.isEmpty())
        return {};
    // A few places to a line, so that a menu showing them stays narrow.
    constexpr qsizetype width = 60;
    const QString start = QStringLiteral("Looked in");
    QStringList lines;
    QString line = start;
    for (qsizetype i = 0; i < search.places.size(); ++i) {
        const QString place = search.places[i] + (i + 1 < search.places.size() ? u',' : u'.');
        // The 1 counts the joining space: a line of 34 characters and a place of 30 would make 65,
        // so the place starts a new line. The first place always joins "Looked in", however long
        // it is, so that these words never stand alone.
        if (line != start && line.size() + 1 + place.size() > width) {
            lines << line;
            line = place;
        } else {
            line += u' ' + place;
        }
    }
    // The loop adds a line only when the next one begins, so the last is still pending here.
    return lines << line
                 << QStringLiteral("Set ") + setting::claudePath.name() +
                        QStringLiteral(" in Meterling.conf to the full path of claude.");
}

QString problemMessage(const QString& problem, const QStringList& details) {
    // The ". " supplies the full stop that the texts from problemText lack.
    return details.isEmpty() ? problem : problem + QStringLiteral(". ") + details.join(u' ');
}

std::optional<QString> problemText(UsageResult::Case outcome) {
    // Without a default label, compilers that check enum switches can point here when a new
    // outcome is added.
    switch (outcome) {
    case UsageResult::Case::notFound:
        return QStringLiteral("Claude Code not found");
    case UsageResult::Case::signedOut:
        return QStringLiteral("Sign in to Claude Code first (run claude)");
    case UsageResult::Case::ok:
    case UsageResult::Case::failed:
        break;
    }
    return std::nullopt;
}

} // namespace meterling
