#include "app/HistoryCommand.h"

#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SystemClock.h"
#include "usage/HistoryFormat.h"

#include <QFileInfo>
#include <cerrno>
#include <cstdio>

namespace meterling {

int runHistory(HistoryFormat format, int days, Log& log) {
    const QString path = historyDatabasePath();
    const bool exists = QFileInfo::exists(path);
    std::optional<SqliteHistory> history;
    if (exists)
        history.emplace(path, log, SqliteHistory::Mode::readOnly);
    const Date now = SystemClock().now();
    const Date from{now.secondsSince1970 - days * 86400.0};
    // A first pass finds the columns of the other weekly limits, without holding the readings.
    QStringList others;
    if (history && history->isOpen() && format == HistoryFormat::csv)
        history->forEachReading(from, Date{1e14}, [&others](const Reading& reading) {
            for (const NamedLimit& other : reading.others) {
                if (!others.contains(other.name))
                    others << other.name;
            }
        });
    HistoryWriter writer(format, others);
    bool written = true;
    const auto write = [&written](const QByteArray& bytes) {
        written =
            written && std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()),
                                   stdout) == static_cast<std::size_t>(bytes.size());
    };
    bool read = true;
    write(writer.begin());
    if (history) {
        read = history->isOpen() &&
               history->forEachReading(from, Date{1e14}, [&](const Reading& reading) {
                   if (written)
                       write(writer.add(reading));
               });
        if (!read) {
            std::fflush(stdout);
            std::fprintf(stderr, "meterling: cannot read the history %s: %s\n", qPrintable(path),
                         qPrintable(history->openError().value_or(QStringLiteral("read failed"))));
            return exitStatus::failed;
        }
    }
    write(writer.end());
    if (!written || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "meterling: cannot write to standard output: %s\n",
                     qPrintable(qt_error_string(errno)));
        return exitStatus::failed;
    }
    return exitStatus::ok;
}

} // namespace meterling
