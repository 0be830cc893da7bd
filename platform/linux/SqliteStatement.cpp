/*
 * Wraps prepared statements and write transactions so that errors travel as SQLite codes. A
 * statement remembers its first failure in code_ and skips further binds and steps, so a chain
 * needs one check at its end. A transaction not committed is rolled back by its destructor.
 */
#include "platform/linux/SqliteStatement.h"

#include <sqlite3.h>

namespace meterling {

bool isSqliteSuccess(int code) {
    return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW;
}

bool isSqliteBusy(int code) {
    // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) gives 5,
    // SQLITE_BUSY.
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isSqliteCorruption(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Members are initialized in the order they are declared: statement_ must stay before prepared_,
// or its null would overwrite the prepared pointer.
SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
    : db_(db), prepared_(sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr)), code_(prepared_) {}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::reset() {
    if (prepared_ != SQLITE_OK)
        return *this;
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    nextParameter_ = 1;
    code_ = SQLITE_OK;
    stepped_ = false;
    return *this;
}

// The parameter bind() is about to take; false when an earlier call failed.
bool SqliteStatement::beginBind() {
    // Clears a failed step too, so code() must be read before the next bind. A failed bind is kept
    // until reset().
    if (stepped_)
        reset();
    return code_ == SQLITE_OK;
}

SqliteStatement& SqliteStatement::bind(long long value) {
    if (beginBind())
        code_ = sqlite3_bind_int64(statement_, nextParameter_, value);
    ++nextParameter_;
    return *this;
}

SqliteStatement& SqliteStatement::bind(const QByteArray& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so callers may pass temporaries.
    if (beginBind())
        code_ = sqlite3_bind_text(statement_, nextParameter_, text.constData(),
                                  static_cast<int>(text.size()), SQLITE_TRANSIENT);
    ++nextParameter_;
    return *this;
}

SqliteStatement& SqliteStatement::bindNull() {
    // Parameters not bound are NULL already; the call is needed for the reset after a step.
    beginBind();
    ++nextParameter_;
    return *this;
}

bool SqliteStatement::next() {
    // Stops after SQLITE_DONE as well, since another sqlite3_step() would run the statement again.
    if (code_ != SQLITE_OK && code_ != SQLITE_ROW)
        return false;
    stepped_ = true;
    code_ = sqlite3_step(statement_);
    return code_ == SQLITE_ROW;
}

int SqliteStatement::run() {
    while (next()) {
    }
    return code_;
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

long long SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

QByteArray SqliteStatement::bytes(int column) const {
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(statement_, column)),
                      sqlite3_column_bytes(statement_, column));
}

int SqliteStatement::changes() const {
    return sqlite3_changes(db_);
}

SqliteTransaction::SqliteTransaction(sqlite3* db)
    : db_(db), code_(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr)) {
    if (code_ == SQLITE_OK)
        open_ = true;
    else
        code_ = sqlite3_extended_errcode(db);
}

SqliteTransaction::~SqliteTransaction() {
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

int SqliteTransaction::commit() {
    if (!open_)
        return code_;
    // open_ stays true on failure, which makes the destructor roll back.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return sqlite3_extended_errcode(db_);
    open_ = false;
    return SQLITE_DONE;
}

} // namespace meterling
