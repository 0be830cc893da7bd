#pragma once

#include <QByteArray>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace meterling {

/// Whether `code` (an extended SQLite result code) says the call worked: SQLITE_OK, SQLITE_ROW
/// or SQLITE_DONE.
bool isSqliteSuccess(int code);
/// Whether `code` says another connection holds the database (SQLITE_BUSY, SQLITE_LOCKED).
bool isSqliteBusy(int code);
/// Whether `code` says the file is damaged or no database (SQLITE_CORRUPT, SQLITE_NOTADB).
bool isSqliteCorruption(int code);

/// One prepared statement of a connection, finalized when destroyed. Parameters are bound in
/// order, each bind() taking the next one; a failure is carried as its SQLite code, so that a
/// chain of calls is checked once at its end:
///
///     SqliteStatement insert(db, "INSERT INTO t (a, b) VALUES (?, ?)");
///     for (...)
///         if (insert.bind(a).bind(b).run() != SQLITE_DONE)
///             return insert.code();
///
/// Prepared once, it is used again: the first bind() after a step begins a new use, as reset()
/// does. The connection must outlive it.
class SqliteStatement {
public:
    /// Prepares `sql` on `db`; code() says whether that worked.
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    /// SQLITE_OK when prepared and nothing failed since; after a step, SQLITE_ROW or
    /// SQLITE_DONE; otherwise the extended code of the first call that failed.
    int code() const { return code_; }

    /// Makes the statement ready for another use: its bindings cleared, the next bind() the first
    /// parameter again, code() SQLITE_OK (unless the statement could not be prepared). A
    /// statement that was stepped does this itself at its next bind().
    SqliteStatement& reset();
    /// Binds the next parameter to a whole number.
    SqliteStatement& bind(long long value);
    /// Binds the next parameter to `text` (UTF-8), copied.
    SqliteStatement& bind(const QByteArray& text);
    /// Leaves the next parameter NULL.
    SqliteStatement& bindNull();
    /// Binds the next parameter to `value`, or leaves it NULL when there is none.
    template <typename T> SqliteStatement& bind(const std::optional<T>& value) {
        return value ? bind(*value) : bindNull();
    }

    /// Steps once: true when a row is there to be read with the column getters; false at the
    /// end (code() SQLITE_DONE) or on a failure (code() says which). Does nothing after a failure.
    /// The codes are extended ones when the connection asked for them.
    bool next();
    /// Steps to the end, throwing away rows: SQLITE_DONE, or the code of the failure.
    int run();

    /// Whether column `column` (from 0) of the current row is NULL.
    bool isNull(int column) const;
    /// Column `column` of the current row as a whole number.
    long long integer(int column) const;
    /// Column `column` of the current row as bytes (text is UTF-8).
    QByteArray bytes(int column) const;
    /// The rows the last run changed on the statement's connection.
    int changes() const;

private:
    bool beginBind();

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    int prepared_;
    int code_;
    int nextParameter_ = 1;
    bool stepped_ = false;
};

/// A write transaction: BEGIN IMMEDIATE when made, ROLLBACK when destroyed without commit().
class SqliteTransaction {
public:
    /// Begins the transaction on `db`; code() says whether that worked.
    explicit SqliteTransaction(sqlite3* db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    /// SQLITE_OK when the transaction began; otherwise the extended code of the failure.
    int code() const { return code_; }
    /// Commits: SQLITE_DONE, or the code of the failure (the destructor then rolls back).
    int commit();

private:
    sqlite3* db_;
    int code_;
    bool open_ = false;
};

} // namespace meterling
