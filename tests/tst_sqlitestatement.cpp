/*
 * Runs SqliteStatement and SqliteTransaction against real SQLite databases, in memory and in a
 * temporary file. A statement carries a result code through its chain of binds to the final run or
 * step, so a failure early in the chain comes out at its end. The connections are plain handles
 * that the tests open and close themselves. The wrappers live in inner blocks because
 * sqlite3_close refuses a connection that still has unfinalized statements.
 */
#include "platform/linux/SqliteStatement.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace meterling;

namespace {

// A connection with extended result codes, as the store opens its own.
sqlite3* openDatabase(const QByteArray& path) {
    sqlite3* db = nullptr;
    // SQLite usually hands out a handle even when opening fails, and it is returned so that the
    // caller can still close it.
    if (sqlite3_open(path.constData(), &db) != SQLITE_OK)
        return db;
    // Without this a duplicate key would be reported as plain SQLITE_CONSTRAINT, and the
    // comparison with the primary key code would fail.
    sqlite3_extended_result_codes(db, 1);
    // The result is ignored: when a second connection opens the same file, the table is already
    // there and this statement fails harmlessly.
    sqlite3_exec(db, "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
    return db;
}

// Gives -1 when the count yields no row, so a failed query is not mistaken for an empty table.
int rows(sqlite3* db) {
    SqliteStatement count(db, "SELECT count(*) FROM t");
    return count.next() ? int(count.integer(0)) : -1;
}

} // namespace

class TestSqliteStatement : public QObject {
    Q_OBJECT
private slots:
    void bindsAgainForEachUse();
    void carriesTheFirstFailure();
    void transactionRollsBackUnlessCommitted();
};

// Prepared once and used for several rows: each bind() after a step starts a new use, and the
// rows read back with NULL where nothing was bound.
void TestSqliteStatement::bindsAgainForEachUse() {
    sqlite3* db = openDatabase(":memory:");
    {
        SqliteStatement insert(db, "INSERT INTO t (k, v) VALUES (?, ?)");
        QCOMPARE(insert.code(), SQLITE_OK);
        QCOMPARE(insert.bind(1).bind(QByteArray("one")).run(), SQLITE_DONE);
        QCOMPARE(insert.bind(2).bindNull().run(), SQLITE_DONE);
        QCOMPARE(insert.bind(3).bind(std::optional<QByteArray>()).run(), SQLITE_DONE);
        // The length is given because the text holds a zero byte, at which a plain C string would
        // end. It reads back as 66 00 75 72, all four bytes.
        QCOMPARE(insert.bind(4).bind(std::optional(QByteArray("f\0ur", 4))).run(), SQLITE_DONE);
        SqliteStatement select(db, "SELECT k, v FROM t WHERE k >= ? ORDER BY k");
        QStringList seen;
        // The first pass sees keys 1 to 4, the second 3 and 4: six entries from one prepared
        // statement.
        for (const int from : {1, 3}) {
            select.bind(from);
            while (select.next())
                seen << QString::number(select.integer(0)) +
                            (select.isNull(1) ? QStringLiteral("=null")
                                              : QStringLiteral("=") + select.bytes(1).toHex());
            // next() also ends the loop on an error; this code tells that the rows simply ran out.
            QCOMPARE(select.code(), SQLITE_DONE);
        }
        QCOMPARE(seen, (QStringList{"1=6f6e65", "2=null", "3=null", "4=66007572", "3=null",
                                    "4=66007572"}));
        QCOMPARE(insert.changes(), 1);
    }
    sqlite3_close(db);
}

// A failure anywhere in a chain is what the chain ends with, and nothing after it runs.
void TestSqliteStatement::carriesTheFirstFailure() {
    sqlite3* db = openDatabase(":memory:");
    {
        // Preparing already fails as the table does not exist, and there is no statement that
        // reset() could make usable again.
        SqliteStatement broken(db, "INSERT INTO nowhere VALUES (?)");
        QCOMPARE(broken.code(), SQLITE_ERROR);
        QCOMPARE(broken.bind(1).run(), SQLITE_ERROR);
        QVERIFY(!broken.reset().next());
        QCOMPARE(broken.code(), SQLITE_ERROR);

        SqliteStatement insert(db, "INSERT INTO t (k, v) VALUES (?, ?)");
        // The third value has no parameter to go to. The statement is not run with the two that
        // did fit, so the table stays empty.
        QCOMPARE(insert.bind(1).bind(QByteArray("a")).bind(QByteArray("too many")).run(),
                 SQLITE_RANGE);
        QCOMPARE(rows(db), 0);
        QCOMPARE(insert.reset().bind(1).bind(QByteArray("a")).run(), SQLITE_DONE);
        // The extended code, as the connection asked for.
        QCOMPARE(insert.bind(1).bind(QByteArray("again")).run(), SQLITE_CONSTRAINT_PRIMARYKEY);
        // After a failed run the next bind() starts a new use by itself; the rejected duplicate
        // leaves no row, so two are counted.
        QCOMPARE(insert.bind(2).bind(QByteArray("b")).run(), SQLITE_DONE);
        QCOMPARE(rows(db), 2);
    }
    sqlite3_close(db);
}

void TestSqliteStatement::transactionRollsBackUnlessCommitted() {
    // Two connections to ":memory:" would each get a database of their own, so sharing one takes a
    // file.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("t.sqlite")));
    sqlite3* db = openDatabase(path);
    sqlite3* other = openDatabase(path);
    {
        // Leaving the block without commit() is what undoes the insert.
        SqliteTransaction dropped(db);
        QCOMPARE(dropped.code(), SQLITE_OK);
        QCOMPARE(SqliteStatement(db, "INSERT INTO t VALUES (1, 'x')").run(), SQLITE_DONE);
        // Another connection cannot begin one meanwhile.
        SqliteTransaction blocked(other);
        // The refusal comes at the beginning, not at the first write as with a deferred BEGIN. A
        // commit afterwards returns the same code.
        QCOMPARE(blocked.code(), SQLITE_BUSY);
        QCOMPARE(blocked.commit(), SQLITE_BUSY);
    }
    QCOMPARE(rows(db), 0);
    {
        SqliteTransaction kept(db);
        QCOMPARE(SqliteStatement(db, "INSERT INTO t VALUES (2, 'y')").run(), SQLITE_DONE);
        QCOMPARE(kept.commit(), SQLITE_DONE);
    }
    // Counted through the other connection, which sees committed rows only: the 2 is there, the 1
    // is not.
    QCOMPARE(rows(other), 1);
    sqlite3_close(other);
    sqlite3_close(db);
}

QTEST_GUILESS_MAIN(TestSqliteStatement)
#include "tst_sqlitestatement.moc"
