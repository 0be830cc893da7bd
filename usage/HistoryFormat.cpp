/*
 * Writes usage readings as CSV or JSON text, piece by piece. A HistoryWriter is used in a fixed
 * order: begin once, add for each reading, end once; the pieces joined in that order make the
 * document. The names of the further limits are needed before the first row, because the CSV
 * header fixes the columns that every later row fills. historyCsv and historyJson run this
 * sequence over a whole list.
 */
#include "usage/HistoryFormat.h"

#include "usage/Currency.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimeZone>
#include <cmath>
#include <utility>

namespace meterling {

namespace {

// A missing limit leaves the field empty, which keeps it apart from a real 0.
QByteArray csvField(const std::optional<Limit>& limit) {
    return limit ? QByteArray::number(static_cast<qlonglong>(limit->percent)) : QByteArray();
}

QByteArray jsonPercent(const std::optional<Limit>& limit) {
    return limit ? QByteArray::number(static_cast<qlonglong>(limit->percent)) : "null";
}

QByteArray jsonReset(const std::optional<Limit>& limit) {
    return limit && limit->resetsAt ? '"' + utcText(*limit->resetsAt).toLatin1() + '"' : "null";
}

} // namespace

QString utcText(Date date) {
    // Past about three million years either way there is no calendar date worth writing.
    if (!(std::abs(date.secondsSince1970) <= 1e14))
        return QStringLiteral("-");
    // Rounds down on both sides of 1970: -0.5 becomes -1, shown as 1969-12-31T23:59:59Z.
    const auto seconds = static_cast<qint64>(std::floor(date.secondsSince1970));
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

namespace {

// Quotes a field only when it holds a comma, a quote or a line break, doubling the quotes inside:
// a"b becomes "a""b".
QByteArray csvText(const QString& text) {
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
        !text.contains(u'\r'))
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return '"' + quoted.toUtf8() + '"';
}

// The shortest text that reads back as the same number: 12.4, not 12.400000000000000355.
QByteArray jsonNumber(std::optional<double> value) {
    return value ? QByteArray::number(*value, 'g', QLocale::FloatingPointShortest)
                 : QByteArray("null");
}

// QJsonDocument takes only an array or an object at the top, so the text is wrapped in an array
// for Qt to escape and the two brackets are cut off again.
QByteArray jsonText(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

// Names come in the order of their first appearance, each once, so the same readings always give
// the same columns.
QStringList otherLimitNames(const std::vector<Reading>& readings) {
    QStringList names;
    for (const Reading& reading : readings) {
        for (const NamedLimit& other : reading.others) {
            if (!names.contains(other.name))
                names << other.name;
        }
    }
    return names;
}

QByteArray HistoryWriter::begin() const {
    if (format_ == HistoryFormat::json)
        return "[";
    // The column order here must match the order in which add builds a row: fixed limits, others_,
    // then the account.
    QByteArray header = "time,session,week,fable";
    for (const QString& name : others_)
        header += ',' + csvText(name);
    if (withAccount_)
        header += ",account";
    return header + '\n';
}

QByteArray HistoryWriter::add(const Reading& r, const QString& account) {
    // Cleared by the first call, so that every JSON record but the first is preceded by a comma.
    // One writer therefore serves one document.
    const bool first = std::exchange(first_, false);
    const auto other = [&r](const QString& name) -> std::optional<Limit> {
        for (const NamedLimit& limit : r.others) {
            if (limit.name == name)
                return limit.limit;
        }
        return std::nullopt;
    };
    if (format_ == HistoryFormat::csv) {
        QByteArray line = utcText(r.at).toLatin1() + ',' + csvField(r.session) + ',' +
                          csvField(r.week) + ',' + csvField(r.fable);
        // Walks the header's names and not the reading's own limits, so a limit this reading lacks
        // leaves an empty field and later columns stay in place.
        for (const QString& name : others_)
            line += ',' + csvField(other(name));
        if (withAccount_)
            line += ',' + csvText(account);
        return line + '\n';
    }
    QByteArray extras;
    if (withAccount_)
        extras += ",\"account\":" + jsonText(account);
    // JSON needs no fixed columns: the reading's own limits are written, whether or not others_
    // names them.
    if (!r.others.empty()) {
        extras += ",\"others\":{";
        for (std::size_t i = 0; i < r.others.size(); ++i)
            extras += (i ? "," : "") + jsonText(r.others[i].name) +
                      ":{\"percent\":" + jsonPercent(r.others[i].limit) +
                      ",\"resetsAt\":" + jsonReset(r.others[i].limit) + '}';
        extras += '}';
    }
    // Only JSON carries the extra usage, as CSV rows have returned above. Amounts appear twice, in
    // minor units and converted: 1240 in USD gives a usedCredits of 1240 and a usedAmount of 12.4.
    // An unknown amount is null in both.
    if (const std::optional<ExtraUsage>& extra = r.extraUsage) {
        const auto major = [&extra](std::optional<double> minor) -> std::optional<double> {
            return minor ? std::optional(majorUnits(*minor, extra->currency)) : std::nullopt;
        };
        extras += ",\"extraUsage\":{\"enabled\":" + QByteArray(extra->enabled ? "true" : "false") +
                  ",\"usedCredits\":" + jsonNumber(extra->usedCredits) +
                  ",\"monthlyLimit\":" + jsonNumber(extra->monthlyLimit) +
                  ",\"currency\":" + (extra->currency ? jsonText(*extra->currency) : "null") +
                  ",\"usedAmount\":" + jsonNumber(major(extra->usedCredits)) +
                  ",\"monthlyLimitAmount\":" + jsonNumber(major(extra->monthlyLimit)) + '}';
    }
    // Written by hand, keys in this order: every value is a number, null or plain ASCII text.
    return (first ? QByteArray() : QByteArray(",\n ")) + "{\"time\":\"" + utcText(r.at).toLatin1() +
           "\",\"session\":" + jsonPercent(r.session) +
           ",\"sessionResetsAt\":" + jsonReset(r.session) + ",\"week\":" + jsonPercent(r.week) +
           ",\"weekResetsAt\":" + jsonReset(r.week) + ",\"fable\":" + jsonPercent(r.fable) +
           ",\"fableResetsAt\":" + jsonReset(r.fable) + extras + '}';
}

// CSV needs no closing, since each row brings its own line end. Without any reading, the JSON is
// "[]" and a line end.
QByteArray HistoryWriter::end() const {
    return format_ == HistoryFormat::csv ? QByteArray() : QByteArray("]\n");
}

namespace {

QByteArray written(HistoryFormat format, const std::vector<Reading>& readings) {
    // The names are gathered from all readings before begin writes the header, so a limit that
    // first appears in the last reading still has its column.
    HistoryWriter writer(format, otherLimitNames(readings));
    QByteArray out = writer.begin();
    for (const Reading& reading : readings)
        out += writer.add(reading, QString());
    return out + writer.end();
}

} // namespace

QByteArray historyCsv(const std::vector<Reading>& readings) {
    return written(HistoryFormat::csv, readings);
}

QByteArray historyJson(const std::vector<Reading>& readings) {
    return written(HistoryFormat::json, readings);
}

} // namespace meterling
