#pragma once

// A stand-in for the shared alert ledger in one SQLite file, for the tests that need its
// sharing (several processes, restarts) before the usage history's store is wired in. Each
// instance is one connection, as each Meterling process has its own.

#include "platform/History.h"

#include <QByteArray>
#include <sqlite3.h>

namespace meterling::fakes {

class FileAlertLedger : public AlertLedger {
public:
    explicit FileAlertLedger(const QString& path) {
        sqlite3_open(path.toUtf8().constData(), &db_);
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS alerts (limit_name TEXT, window REAL, threshold "
                     "INTEGER, PRIMARY KEY (limit_name, window, threshold))",
                     nullptr, nullptr, nullptr);
    }
    ~FileAlertLedger() override { sqlite3_close(db_); }
    FileAlertLedger(const FileAlertLedger&) = delete;
    FileAlertLedger& operator=(const FileAlertLedger&) = delete;

    bool claimAlert(const QString& limit, Date windowResetsAt, int threshold) override {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db_, "INSERT OR IGNORE INTO alerts VALUES (?, ?, ?)", -1, &insert,
                           nullptr);
        const QByteArray name = limit.toUtf8();
        sqlite3_bind_text(insert, 1, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 2, windowResetsAt.secondsSince1970);
        sqlite3_bind_int(insert, 3, threshold);
        const bool won = sqlite3_step(insert) == SQLITE_DONE && sqlite3_changes(db_) == 1;
        sqlite3_finalize(insert);
        return won;
    }
    std::optional<Date> lastAlertedWindow(const QString& limit) override {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db_, "SELECT MAX(window) FROM alerts WHERE limit_name = ?", -1, &select,
                           nullptr);
        const QByteArray name = limit.toUtf8();
        sqlite3_bind_text(select, 1, name.constData(), -1, SQLITE_TRANSIENT);
        std::optional<Date> last;
        if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_type(select, 0) != SQLITE_NULL)
            last = Date{sqlite3_column_double(select, 0)};
        sqlite3_finalize(select);
        return last;
    }

private:
    sqlite3* db_ = nullptr;
};

} // namespace meterling::fakes
