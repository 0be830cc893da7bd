#include "usage/HistoryFormat.h"

#include <QDateTime>
#include <cmath>
#include <utility>

namespace meterling {

namespace {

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
    const auto seconds = static_cast<qint64>(std::floor(date.secondsSince1970));
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QByteArray HistoryWriter::begin() const {
    return format_ == HistoryFormat::csv ? QByteArray("time,session,week,fable\n")
                                         : QByteArray("[");
}

QByteArray HistoryWriter::add(const Reading& r) {
    const bool first = std::exchange(first_, false);
    if (format_ == HistoryFormat::csv)
        return utcText(r.at).toLatin1() + ',' + csvField(r.session) + ',' + csvField(r.week) + ',' +
               csvField(r.fable) + '\n';
    // Written by hand, keys in this order: every value is a number, null or plain ASCII text.
    return (first ? QByteArray() : QByteArray(",\n ")) + "{\"time\":\"" + utcText(r.at).toLatin1() +
           "\",\"session\":" + jsonPercent(r.session) +
           ",\"sessionResetsAt\":" + jsonReset(r.session) + ",\"week\":" + jsonPercent(r.week) +
           ",\"weekResetsAt\":" + jsonReset(r.week) + ",\"fable\":" + jsonPercent(r.fable) +
           ",\"fableResetsAt\":" + jsonReset(r.fable) + '}';
}

QByteArray HistoryWriter::end() const {
    return format_ == HistoryFormat::csv ? QByteArray() : QByteArray("]\n");
}

namespace {

QByteArray written(HistoryFormat format, const std::vector<Reading>& readings) {
    HistoryWriter writer(format);
    QByteArray out = writer.begin();
    for (const Reading& reading : readings)
        out += writer.add(reading);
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
