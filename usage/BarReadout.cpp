/*
 * Turns a usage reading and its refresh state into a BarReadout, and writes a BarReadout out for a
 * terminal or status bar. The barReadout overloads end in the one taking BarSettings, which fills
 * in texts, class and figures. withBehaviors extends that result and combinedReadout merges
 * several, so behaviors must be added before merging to reach the merged detail lines.
 * formatReadout only reads the finished value; its json format is assembled from helpers that each
 * return one complete JSON value. The status line is found as the last detail line, so that
 * position has to be kept.
 */
#include "usage/BarReadout.h"

#include "usage/BehaviorsJson.h"
#include "usage/Currency.h"
#include "usage/HistoryFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>

namespace meterling {

namespace {

// JSON numbers are doubles: beyond 2^53 a whole number is no longer held exactly.
bool exactInJson(std::int64_t value) {
    // The bound itself still passes: 9007199254740992 is written as a number, 9007199254740993 is
    // not.
    constexpr std::int64_t limit = std::int64_t{1} << 53;
    return value >= -limit && value <= limit;
}

// Writes one JSON object with its keys in the order they are added (QJsonObject would sort them).
class JsonWriter {
public:
    // The value must already be serialized JSON and the key is written unescaped, so keys have to
    // be plain literals. The buffer starts as "{", so a size above 1 means an earlier field is
    // there and a comma is due.
    JsonWriter& field(const char* key, const QByteArray& json) {
        out_ += (out_.size() > 1 ? ",\"" : "\"") + QByteArray(key) + "\":" + json;
        return *this;
    }
    // Closes a copy, which leaves the writer itself open.
    QByteArray object() const { return out_ + '}'; }

private:
    QByteArray out_ = "{";
};

// QJsonDocument holds only an array or an object at its top level, so the text is serialized as a
// one-element array, which does the escaping, and the brackets are cut off: ["a\"b"] becomes
// "a\"b" with its quotes kept.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QByteArray jsonText(const std::optional<QString>& text) {
    return text ? jsonString(*text) : QByteArray("null");
}

QByteArray jsonNumber(std::optional<std::int64_t> value) {
    return value && exactInJson(*value) ? QByteArray::number(static_cast<qlonglong>(*value))
                                        : QByteArray("null");
}

// ISO 8601 UTC to the second; null for no time or one outside the years 0 to 9999.
QByteArray jsonTime(std::optional<Date> date) {
    constexpr double year0 = -62167219200.0;     // 0000-01-01T00:00:00Z
    constexpr double year10000 = 253402300800.0; // 10000-01-01T00:00:00Z
    // The range test is written positively and then negated so that a NaN time, which fails every
    // comparison, also ends up as null.
    if (!date || !(date->secondsSince1970 >= year0 && date->secondsSince1970 < year10000))
        return "null";
    return jsonString(utcText(*date));
}

// A limit that is not known is null as a whole; a known limit without a reset time is an object
// whose resetsAt is null.
QByteArray jsonLimit(const std::optional<Limit>& limit, std::optional<Date> fullAt) {
    if (!limit)
        return "null";
    return JsonWriter()
        .field("percent", jsonNumber(limit->percent))
        .field("resetsAt", jsonTime(limit->resetsAt))
        .field("fullAt", jsonTime(fullAt))
        .object();
}

// Has the same three keys as jsonLimit, so a reader can treat the budget like a limit. The reset
// time is the week's, and there is no full time to give.
QByteArray jsonBudget(std::optional<std::int64_t> budget, const std::optional<Usage>& usage) {
    if (!budget)
        return "null";
    return JsonWriter()
        .field("percent", jsonNumber(budget))
        .field("resetsAt", jsonTime(usage && usage->week ? usage->week->resetsAt : std::nullopt))
        .field("fullAt", "null")
        .object();
}

QByteArray jsonDouble(std::optional<double> value) {
    if (!value)
        return "null";
    // Goes through an array for the same reason as jsonString; Qt writes an infinite or NaN number
    // as null here, which keeps the output valid JSON.
    const QByteArray array = QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Without a reading this gives an empty array, not null, so a reader can loop over it in either
// case.
QByteArray jsonOthers(const std::optional<Usage>& usage) {
    QByteArray out = "[";
    if (usage) {
        for (const NamedLimit& other : usage->others) {
            // The opening bracket counts as one character, so anything longer already holds an
            // element.
            if (out.size() > 1)
                out += ',';
            out += JsonWriter()
                       .field("name", jsonString(other.name))
                       .field("label", jsonString(otherLimitLabel(other.name)))
                       .field("percent", jsonNumber(other.limit.percent))
                       .field("resetsAt", jsonTime(other.limit.resetsAt))
                       .object();
        }
    }
    return out + ']';
}

QByteArray jsonExtraUsage(const std::optional<Usage>& usage) {
    if (!usage || !usage->extraUsage)
        return "null";
    const ExtraUsage& extra = *usage->extraUsage;
    // The credit figures are in minor units of the currency. They are written unchanged as
    // usedCredits and monthlyLimit, and once more converted as usedAmount and monthlyLimitAmount;
    // an unknown figure stays null in both forms.
    const auto major = [&extra](std::optional<double> minor) -> std::optional<double> {
        return minor ? std::optional(majorUnits(*minor, extra.currency)) : std::nullopt;
    };
    return JsonWriter()
        .field("enabled", extra.enabled ? "true" : "false")
        .field("usedCredits", jsonDouble(extra.usedCredits))
        .field("monthlyLimit", jsonDouble(extra.monthlyLimit))
        .field("utilization", jsonDouble(extra.utilization))
        .field("currency", jsonText(extra.currency))
        .field("usedAmount", jsonDouble(major(extra.usedCredits)))
        .field("monthlyLimitAmount", jsonDouble(major(extra.monthlyLimit)))
        .object();
}

// What uses the limits: when it was taken and its two windows, as the store keeps them.
QByteArray jsonBehaviors(const std::optional<BehaviorsReport>& report) {
    if (!report)
        return "null";
    const QJsonObject windows = behaviorsJson(report->behaviors);
    // A window that is missing from the stored form, or is not an object there, becomes null, so
    // both keys are present whenever there is a report.
    const auto window = [&windows](const QString& key) {
        const QJsonValue value = windows.value(key);
        return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                : QByteArray("null");
    };
    return JsonWriter()
        .field("at", jsonTime(report->at))
        .field("day", window(QStringLiteral("day")))
        .field("week", window(QStringLiteral("week")))
        .object();
}

// Declared ahead because combinedJson and readoutJson call each other: a combined readout writes
// each of its accounts through readoutJson, and the recursion stops at readouts whose accounts are
// empty.
QByteArray readoutJson(const BarReadout& readout);

// Carries only what holds for the accounts together. Limits, outcome, plan and behaviors differ by
// account and are found in the objects under "accounts", each of which is a full readout with its
// own version field.
QByteArray combinedJson(const BarReadout& readout) {
    QJsonArray details;
    for (const QString& line : readout.details)
        details.append(line);
    QByteArray parts = "[";
    for (const BarReadout& part : readout.accounts)
        parts += (parts.size() > 1 ? "," : "") + readoutJson(part);
    return JsonWriter()
        .field("version", QByteArray::number(readoutJsonVersion))
        .field("account", "null")
        .field("text", jsonString(readout.text))
        .field("class", jsonString(readout.cssClass))
        .field("stale", readout.stale ? "true" : "false")
        .field("details", QJsonDocument(details).toJson(QJsonDocument::Compact))
        .field("tooltip", jsonString(readout.details.join(QLatin1Char('\n'))))
        .field("accounts", parts + ']')
        .object();
}

QByteArray readoutJson(const BarReadout& readout) {
    if (!readout.accounts.empty())
        return combinedJson(readout);
    const std::optional<Usage>& usage = readout.usage;
    // Picks one limit of the reading by member pointer, so that a missing reading and a missing
    // limit both come out as no value and jsonLimit writes null for either.
    const auto limit = [&usage](std::optional<Limit> Usage::*member) {
        return usage ? (*usage).*member : std::nullopt;
    };
    QJsonArray details;
    for (const QString& line : readout.details)
        details.append(line);
    const RefreshStatus& status = readout.status;
    // Unknown values are written as null and not left out, so the set of keys is the same for
    // every single-account readout. The default account, whose name is empty, has a null
    // "account".
    return JsonWriter()
        .field("version", QByteArray::number(readoutJsonVersion))
        .field("account", readout.account.isEmpty() ? "null" : jsonString(readout.account))
        .field("text", jsonString(readout.text))
        .field("class", jsonString(readout.cssClass))
        .field("stale", readout.stale ? "true" : "false")
        .field("outcome", status.outcome ? jsonString(outcomeName(*status.outcome)) : "null")
        .field("message",
               jsonText(status.problem
                            ? std::optional(problemMessage(*status.problem, status.problemDetails))
                            : std::nullopt))
        .field("at", jsonTime(status.outcomeAt))
        .field("updated", jsonTime(status.updated))
        .field("session", jsonLimit(limit(&Usage::session), readout.forecast.sessionFullAt))
        .field("week", jsonLimit(limit(&Usage::week), readout.forecast.weekFullAt))
        .field("fable", jsonLimit(limit(&Usage::fable), std::nullopt))
        .field("dailyBudget", jsonBudget(readout.dailyBudget, usage))
        .field("otherLimits", jsonOthers(usage))
        .field("extraUsage", jsonExtraUsage(usage))
        .field("plan", jsonText(usage ? usage->plan : std::nullopt))
        .field("behaviors", jsonBehaviors(readout.behaviors))
        .field("details", QJsonDocument(details).toJson(QJsonDocument::Compact))
        .field("status", jsonString(readout.details.isEmpty() ? QString() : readout.details.last()))
        .field("tooltip", jsonString(readout.details.join(QLatin1Char('\n'))))
        .object();
}

QByteArray genmonLine(const BarReadout& readout) {
    // Genmon reads the whole output; its <tool> keeps line breaks, but this readout is one line
    // for every format, so they are written as the markup's own character reference.
    QString out = QStringLiteral("<txt>") + markupEscaped(readout.text) + QStringLiteral("</txt>");
    // Escaping has to come before the line breaks are replaced: the other way round, the & of
    // "&#10;" would itself be escaped and the reference would show as text.
    out += QStringLiteral("<tool>") +
           markupEscaped(readout.details.join(QLatin1Char('\n')))
               .replace(QLatin1Char('\n'), QStringLiteral("&#10;")) +
           QStringLiteral("</tool>");
    if (!readout.refreshCommand.isEmpty())
        out += QStringLiteral("<txtclick>") + markupEscaped(readout.refreshCommand) +
               QStringLiteral("</txtclick>");
    return out.toUtf8();
}

} // namespace

// Passes an empty forecast, so no full times appear in the lines or the figures.
BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const QLocale& locale) {
    return barReadout(usage, status, showFable, showBudget, now, Forecast{}, locale);
}

BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const Forecast& forecast,
                      const QLocale& locale) {
    return barReadout(usage, status, BarSettings{showFable, showBudget, false}, now, forecast,
                      locale);
}

BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      const BarSettings& settings, Date now, const Forecast& forecast,
                      const QLocale& locale) {
    BarReadout readout;
    readout.text = barText(usage, settings, now);
    readout.details = readoutLines(usage, status, now, forecast, locale);
    // The first match decides, so the order is the precedence: a paused readout with a standing
    // problem is "paused", and one whose last fetch failed is "failed" even though an older
    // reading is still shown. Only "ok" implies that there is a reading.
    if (status.paused)
        readout.cssClass = QStringLiteral("paused");
    else if (status.problem)
        readout.cssClass = QStringLiteral("problem");
    else if (status.failedAt)
        readout.cssClass = QStringLiteral("failed");
    else if (usage)
        readout.cssClass = QStringLiteral("ok");
    else
        readout.cssClass = QStringLiteral("updating");
    if (usage && usage->session)
        readout.percentage = usage->session->percent;
    readout.usage = usage;
    // As in the detail lines: a full time only while it is ahead.
    if (usage && usage->session)
        readout.forecast.sessionFullAt = upcoming(forecast.sessionFullAt, now);
    if (usage && usage->week)
        readout.forecast.weekFullAt = upcoming(forecast.weekFullAt, now);
    readout.dailyBudget = budget(usage, now);
    readout.status = status;
    // Derived from the class, so it must be set after the chain above; a new class would count as
    // stale until this line names it.
    readout.stale = readout.cssClass != u"ok";
    return readout;
}

BarReadout withBehaviors(BarReadout readout, const std::optional<BehaviorsReport>& report,
                         Date now) {
    // The report is filtered here because the json format writes readout.behaviors without
    // checking its age; an expired report is dropped from the json and the lines alike.
    readout.behaviors = shownBehaviors(report, now);
    readout.details = withBehaviorsLines(std::move(readout.details), readout.behaviors, now,
                                         BehaviorsLines::mostly);
    return readout;
}

BarReadout combinedReadout(std::vector<BarReadout> parts, const BarSettings& settings, Date now,
                           const std::optional<QString>& shown) {
    // At least one part is required, as the first one is read again below. A lone account keeps
    // its full bar text and its own figures.
    if (parts.size() == 1)
        return parts.front();
    // A lower index is worse. indexOf gives -1 for a class that is not listed, which would outrank
    // "problem", so a new class has to be added here too.
    static const QStringList worstFirst{QStringLiteral("problem"), QStringLiteral("failed"),
                                        QStringLiteral("updating"), QStringLiteral("paused"),
                                        QStringLiteral("ok")};
    BarReadout readout;
    QStringList texts;
    // Points into parts, so it must not outlive this function and is used up before parts is moved
    // away.
    const BarReadout* only = nullptr;
    for (const BarReadout& part : parts) {
        if (shown && part.account == *shown)
            only = &part;
        texts << accountBarText(part.account, part.usage, settings, now);
        readout.details << part.account << part.details;
        // The empty class is the starting state and is replaced by the first part's. With "ok" (4)
        // followed by "failed" (1), 1 < 4 makes the result "failed"; a later "paused" (3) leaves
        // it so.
        if (readout.cssClass.isEmpty() ||
            worstFirst.indexOf(part.cssClass) < worstFirst.indexOf(readout.cssClass))
            readout.cssClass = part.cssClass;
        // Parts without a session percent are passed over: 42, unknown and 8 give 42, and the
        // result stays unset if none is known.
        if (part.percentage && (!readout.percentage || *part.percentage > *readout.percentage))
            readout.percentage = part.percentage;
    }
    readout.stale =
        std::any_of(parts.begin(), parts.end(), [](const BarReadout& part) { return part.stale; });
    // Choosing an account narrows what the bar itself shows and signals, while the detail lines
    // and the accounts list still cover all of them. A name that matches no part falls back to the
    // joined text.
    if (only) {
        readout.text = only->text;
        readout.cssClass = only->cssClass;
        readout.percentage = only->percentage;
        readout.stale = only->stale;
    } else {
        readout.text = texts.join(readoutSeparator());
    }
    // Must be read before the move on the next line empties parts. The click command of the first
    // account stands for the whole readout.
    readout.refreshCommand = parts.front().refreshCommand;
    readout.accounts = std::move(parts);
    return readout;
}

QByteArray formatReadout(const BarReadout& readout, ReadoutFormat format) {
    switch (format) {
    case ReadoutFormat::plain:
        return readout.text.toUtf8();
    case ReadoutFormat::terminal: {
        if (!readout.accounts.empty()) {
            QStringList statuses;
            // value() gives an empty string when the index is out of range, so a part without
            // detail lines shows just its name where last() would fail.
            for (const BarReadout& part : readout.accounts)
                statuses << part.account + u' ' + part.details.value(part.details.size() - 1);
            return (readout.text + QStringLiteral("  |  ") + statuses.join(readoutSeparator()))
                .toUtf8();
        }
        const QString status = readout.details.isEmpty() ? QString() : readout.details.last();
        QStringList others;
        if (readout.usage) {
            // Further weekly limits have no place in the bar text, so they get a section of their
            // own between it and the status line, such as "Opus 12%"; with none of them the
            // section and its gap are left out.
            for (const NamedLimit& other : readout.usage->others)
                others << other.name + u' ' + QString::number(other.limit.percent) + u'%';
        }
        const QString gap = QStringLiteral("  |  ");
        return (readout.text + gap +
                (others.isEmpty() ? QString() : others.join(readoutSeparator()) + gap) + status)
            .toUtf8();
    }
    case ReadoutFormat::waybar: {
        // Waybar reads the text and the tooltip as Pango markup.
        QJsonObject object{
            {QStringLiteral("text"), markupEscaped(readout.text)},
            {QStringLiteral("tooltip"), markupEscaped(readout.details.join(QLatin1Char('\n')))},
            {QStringLiteral("class"), readout.cssClass},
        };
        // Unlike the json format, an unknown or inexact percentage is left out here and not
        // written as null.
        if (readout.percentage && exactInJson(*readout.percentage))
            object.insert(QStringLiteral("percentage"), static_cast<double>(*readout.percentage));
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    case ReadoutFormat::json:
        return readoutJson(readout);
    case ReadoutFormat::genmon:
        return genmonLine(readout);
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new format is not handled.
    return {};
}

// Works in one pass over the input, so the entities it writes are not escaped again. Escaping
// twice does change the text ("&" to "&amp;" to "&amp;amp;"), so each text must pass through here
// once. Line breaks are kept.
QString markupEscaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        case u'"':
            out += QStringLiteral("&quot;");
            break;
        case u'\'':
            out += QStringLiteral("&apos;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString shellQuoted(const QString& argument) {
    // The pattern needs at least one character, so an empty argument falls through to the quoting
    // and becomes '', which a shell still counts as an argument.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (safe.match(argument).hasMatch())
        return argument;
    QString quoted = argument;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

} // namespace meterling
