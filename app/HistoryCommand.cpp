#include "app/HistoryCommand.h"

#include "app/StandardOutput.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SystemClock.h"
#include "usage/HistoryFormat.h"

#include <QFileInfo>
#include <cstdio>

namespace meterling {

int runHistory(HistoryFormat format, int days, Log& log) {
    const QString path = historyDatabasePath();
    HistoryWriter writer(format);
    // Written in pieces of 64 KiB or so: a long history never sits in memory whole, and the
    // output is not one write per reading.
    constexpr qsizetype piece = 1 << 16;
    QByteArray pending;
    bool written = true;
    const auto flush = [&] {
        written = written && writeStandardOutput(pending) == 0;
        pending.clear();
    };
    const auto write = [&](const QByteArray& bytes) {
        pending += bytes;
        if (pending.size() >= piece)
            flush();
    };
    bool read = true;
    write(writer.begin());
    if (QFileInfo::exists(path)) {
        SqliteHistory history(path, log, SqliteHistory::Mode::readOnly);
        const Date now = SystemClock().now();
        read =
            history.isOpen() && history.forEachReading(Date{now.secondsSince1970 - days * 86400.0},
                                                       Date{1e14}, [&](const Reading& reading) {
                                                           if (written)
                                                               write(writer.add(reading));
                                                       });
        if (!read) {
            flush();
            std::fprintf(stderr, "meterling: cannot read the history %s: %s\n", qPrintable(path),
                         qPrintable(history.openError().value_or(QStringLiteral("read failed"))));
            return exitStatus::failed;
        }
    }
    write(writer.end());
    flush();
    return written ? exitStatus::ok : exitStatus::failed;
}

} // namespace meterling
