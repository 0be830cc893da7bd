#include "app/HistoryCommand.h"

#include "app/StandardOutput.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/SystemClock.h"
#include "usage/HistoryFormat.h"

#include <QFileInfo>
#include <cstdio>

namespace meterling {

int runHistory(HistoryFormat format, int days, const std::vector<Account>& accounts,
               const std::optional<Account>& only, Log& log) {
    // Readings are kept under each account's stored name: the default account's (empty) also
    // for the account of the tool's own folder.
    const std::optional<QString> account =
        only ? std::optional(only->storedName().value_or(QString())) : std::nullopt;
    QString defaultName;
    for (const Account& one : accounts) {
        if (one.keeping == Keeping::asDefault)
            defaultName = one.name;
    }
    const auto nameOf = [&defaultName](const QString& stored) {
        return stored.isEmpty() ? defaultName : stored;
    };
    const QString path = historyDatabasePath();
    const bool exists = QFileInfo::exists(path);
    std::optional<SqliteHistory> history;
    if (exists)
        history.emplace(path, log, SqliteDatabase::Mode::readOnly);
    const Date now = SystemClock().now();
    const Date from{now.secondsSince1970 - days * 86400.0};
    // A first pass finds the columns of the other weekly limits, and whether readings of more
    // than the default account are there, without holding the readings.
    QStringList others;
    bool named = false;
    if (history && history->database().isOpen())
        history->forEachReading(from, Date{1e14}, account,
                                [&](const QString& of, const Reading& reading) {
                                    named = named || !nameOf(of).isEmpty();
                                    for (const NamedLimit& other : reading.others) {
                                        if (!others.contains(other.name))
                                            others << other.name;
                                    }
                                });
    HistoryWriter writer(format, others, named && !account);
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
    if (history) {
        read = history->database().isOpen() &&
               history->forEachReading(from, Date{1e14}, account,
                                       [&](const QString& of, const Reading& reading) {
                                           if (written)
                                               write(writer.add(reading, nameOf(of)));
                                       });
        if (!read) {
            flush();
            std::fprintf(stderr, "meterling: cannot read the history %s: %s\n", qPrintable(path),
                         qPrintable(history->database().openError().value_or(
                             QStringLiteral("read failed"))));
            return exitStatus::failed;
        }
    }
    write(writer.end());
    flush();
    return written ? exitStatus::ok : exitStatus::failed;
}

} // namespace meterling
