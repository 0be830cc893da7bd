#include "usage/HistoryFormat.h"

#include <QDateTime>
#include <cmath>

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

QByteArray historyCsv(const std::vector<Reading>& readings) {
    QByteArray out = "time,session,week,fable\n";
    for (const Reading& r : readings) {
        out += utcText(r.at).toLatin1() + ',' + csvField(r.session) + ',' + csvField(r.week) + ',' +
               csvField(r.fable) + '\n';
    }
    return out;
}

QByteArray historyJson(const std::vector<Reading>& readings) {
    // Written by hand, keys in this order: every value is a number, null or plain ASCII text.
    QByteArray out = "[";
    for (const Reading& r : readings) {
        if (out.size() > 1)
            out += ",\n ";
        out += "{\"time\":\"" + utcText(r.at).toLatin1() +
               "\",\"session\":" + jsonPercent(r.session) +
               ",\"sessionResetsAt\":" + jsonReset(r.session) + ",\"week\":" + jsonPercent(r.week) +
               ",\"weekResetsAt\":" + jsonReset(r.week) + ",\"fable\":" + jsonPercent(r.fable) +
               ",\"fableResetsAt\":" + jsonReset(r.fable) + '}';
    }
    return out + "]\n";
}

} // namespace meterling
