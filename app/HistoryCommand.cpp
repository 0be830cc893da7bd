#include "app/HistoryCommand.h"

#include "platform/linux/SqliteHistory.h"
#include "usage/HistoryFormat.h"

#include <QDateTime>
#include <cstdio>

namespace meterling {

QByteArray historyOutput(History& history, HistoryFormat format, int days, Date now) {
    const std::vector<Reading> readings =
        history.readings(Date{now.secondsSince1970 - days * 86400.0}, now);
    return format == HistoryFormat::json ? historyJson(readings) : historyCsv(readings);
}

int runHistory(HistoryFormat format, int days, Log& log) {
    SqliteHistory history(historyDatabasePath(), log);
    const Date now{static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0};
    const QByteArray out = historyOutput(history, format, days, now);
    const bool written = std::fwrite(out.constData(), 1, static_cast<std::size_t>(out.size()),
                                     stdout) == static_cast<std::size_t>(out.size()) &&
                         std::fflush(stdout) == 0;
    return written ? exitStatus::ok : exitStatus::failed;
}

} // namespace meterling
