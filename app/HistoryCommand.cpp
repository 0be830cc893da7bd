#include "app/HistoryCommand.h"

#include "app/StandardOutput.h"

#include "platform/linux/SqliteHistory.h"
#include "usage/HistoryFormat.h"

#include <QDateTime>

namespace meterling {

QByteArray historyOutput(History& history, HistoryFormat format, int days, Date now) {
    const std::vector<Reading> readings =
        history.readings(Date{now.secondsSince1970 - days * 86400.0}, now);
    return format == HistoryFormat::json ? historyJson(readings) : historyCsv(readings);
}

int runHistory(HistoryFormat format, int days, Log& log) {
    SqliteHistory history(historyDatabasePath(), log);
    const Date now{static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0};
    return writeStandardOutput(historyOutput(history, format, days, now)) == 0 ? exitStatus::ok
                                                                               : exitStatus::failed;
}

} // namespace meterling
