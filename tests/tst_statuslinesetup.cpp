// Meterling's entry in Claude Code's settings file, on the files users have.

#include "claude/StatusLineSetup.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meterling;

namespace {

QByteArray fixture(const QString& name) {
    QFile file(QStringLiteral(METERLING_FIXTURES "/claude-settings/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestStatusLineSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void addsAndRemovesKeepingTheRest_data();
    void addsAndRemovesKeepingTheRest();
    void leavesWhatItMustNotTouch_data();
    void leavesWhatItMustNotTouch();
    void followsTheLineClaudeCodeReads_data();
    void followsTheLineClaudeCodeReads();
    void seesTheLineClaudeCodeRuns_data();
    void seesTheLineClaudeCodeRuns();
    void readOnlyFileIsRefused();
    void recognisesItsOwnCommand_data();
    void recognisesItsOwnCommand();

private:
    // A `meterling` on PATH, which the fixtures' bare "meterling --statusline" runs.
    QTemporaryDir bin_;
    // What "on" writes: the command of a meterling that is there.
    QString command_;
    // The entry "on" writes, as it stands in the file.
    QByteArray entry_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestStatusLineSetup::initTestCase() {
    QVERIFY(bin_.isValid());
    const QString program = bin_.filePath(QStringLiteral("meterling"));
    write(program, "#!/bin/sh\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther));
    qputenv("PATH", QFile::encodeName(bin_.path()) + ':' + qgetenv("PATH"));
    command_ = statusLineCommand(program);
    entry_ = R"("statusLine": {"command":")" + command_.toUtf8() + R"(","type":"command"})";
}

void TestStatusLineSetup::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("settings.json"));
}

void TestStatusLineSetup::addsAndRemovesKeepingTheRest_data() {
    QTest::addColumn<QByteArray>("before"); // "none": no file
    QTest::addColumn<QByteArray>("after");  // after "on"
    const QByteArray& entry = entry_;
    QTest::newRow("no file") << QByteArray("none") << "{\n  " + entry + "\n}\n";
    QTest::newRow("empty object") << QByteArray("{ }\n") << "{\n  " + entry + "\n}\n";
    const QByteArray others = fixture(QStringLiteral("other-keys.json"));
    QByteArray withEntry = others;
    withEntry.insert(withEntry.lastIndexOf("\n}"), ",\n    " + entry);
    QTest::newRow("other keys, their order and bytes") << others << withEntry;
    QTest::newRow("one line") << QByteArray(R"({"model":"opus"})")
                              << QByteArray(R"({"model":"opus", )") + entry + "}";
    // Claude Code reads past a byte-order mark; it stays where it is.
    QTest::newRow("byte-order mark")
        << fixture(QStringLiteral("bom.json")) << "\xEF\xBB\xBF{\"a\": \"x y\", " + entry + "}\n";
}

// "on" adds the entry after the other members, indented as they are; "off" takes it away
// again, leaving the file as it was before, byte for byte. The file it replaced is kept.
void TestStatusLineSetup::addsAndRemovesKeepingTheRest() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    if (before != "none")
        write(path_, before);
    QVERIFY(!showsMeterlingStatusLine(path_));
    StatusLineChange change = setMeterlingStatusLine(path_, true, command_);
    QVERIFY2(change.done, qPrintable(change.message));
    QCOMPARE(read(path_), after);
    QVERIFY(showsMeterlingStatusLine(path_));
    QCOMPARE(read(path_ + ".bak"), before == "none" ? QByteArray("(none)") : before);
    // Again: nothing to do.
    QVERIFY(setMeterlingStatusLine(path_, true, command_).done);
    QCOMPARE(read(path_), after);

    change = setMeterlingStatusLine(path_, false, command_);
    QVERIFY2(change.done, qPrintable(change.message));
    QVERIFY(!showsMeterlingStatusLine(path_));
    if (before == "none" || before == "{ }\n")
        QCOMPARE(QJsonDocument::fromJson(read(path_)).object(), QJsonObject());
    else
        QCOMPARE(read(path_), before);
}

void TestStatusLineSetup::leavesWhatItMustNotTouch_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("done");
    QTest::addColumn<QString>("says");
    QTest::newRow("the user's own status line")
        << "own-statusline.json" << true << false << "already sets up a status line of its own";
    QTest::newRow("the user's own, off")
        << "own-statusline.json" << false << true << "not Meterling's";
    QTest::newRow("invalid JSON") << "invalid.json" << true << false << "is not a JSON object";
    QTest::newRow("invalid JSON, off")
        << "invalid.json" << false << false << "is not a JSON object";
    QTest::newRow("not an object") << "array.json" << true << false << "top level is not an object";
    QTest::newRow("the user's own after a byte-order mark")
        << "bom-own-statusline.json" << true << false << "already sets up a status line of its own";
    // Of two statusLine members Claude Code takes the last.
    QTest::newRow("Meterling's, then the user's own")
        << "duplicate-statusline.json" << true << false
        << "already sets up a status line of its own";
    QTest::newRow("Meterling's, then the user's own, off")
        << "duplicate-statusline.json" << false << true << "not Meterling's";
    QTest::newRow("the user's own, then Meterling's")
        << "duplicate-ours-last.json" << true << true << "already shows Meterling";
    QTest::newRow("null, off") << "null-statusline.json" << false << true
                               << "no status line set up";
}

// A status line of the user's own, and a file Meterling cannot read as an object, stay as they
// are, with a sentence that says why.
void TestStatusLineSetup::leavesWhatItMustNotTouch() {
    QFETCH(QString, file);
    QFETCH(bool, on);
    QFETCH(bool, done);
    QFETCH(QString, says);
    const QByteArray before = fixture(file);
    QVERIFY(!before.isEmpty());
    write(path_, before);
    const StatusLineChange change = setMeterlingStatusLine(path_, on, command_);
    QCOMPARE(change.done, done);
    QVERIFY2(change.message.contains(says), qPrintable(change.message));
    QCOMPARE(read(path_), before);
    QVERIFY(!QFile::exists(path_ + ".bak"));
}

void TestStatusLineSetup::followsTheLineClaudeCodeReads_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QByteArray>("after");
    const QByteArray userLine =
        R"("statusLine": {"type": "command", "command": "~/.claude/statusline.sh"})";
    QTest::newRow("the user's own, then Meterling's, off")
        << "duplicate-ours-last.json" << false << "removed"
        << "{\n  " + userLine + ",\n  \"model\": \"opus\"\n}\n";
    // Claude Code takes a null statusLine for a broken file and reads none of it.
    QTest::newRow("null") << "null-statusline.json" << true << "now shows Meterling"
                          << "{\n  " + entry_ + ",\n  \"model\": \"opus\"\n}\n";
    QTest::newRow("a meterling no longer there")
        << "gone-meterling.json" << true << "/opt/gone/meterling, which is no longer there"
        << "{\n  \"model\": \"opus\",\n  " + entry_ + "\n}\n";
    QTest::newRow("a meterling no longer there, off")
        << "gone-meterling.json" << false << "removed"
        << QByteArray("{\n  \"model\": \"opus\"\n}\n");
}

// Where Claude Code would not run Meterling as the file stands, the change is made where it
// reads the line; what was there before is kept as the copy.
void TestStatusLineSetup::followsTheLineClaudeCodeReads() {
    QFETCH(QString, file);
    QFETCH(bool, on);
    QFETCH(QString, says);
    QFETCH(QByteArray, after);
    const QByteArray before = fixture(file);
    QVERIFY(!before.isEmpty());
    write(path_, before);
    const StatusLineChange change = setMeterlingStatusLine(path_, on, command_);
    QVERIFY2(change.done, qPrintable(change.message));
    QVERIFY2(change.message.contains(says), qPrintable(change.message));
    QCOMPARE(read(path_), after);
    QCOMPARE(showsMeterlingStatusLine(path_), on);
    QCOMPARE(read(path_ + ".bak"), before);
}

void TestStatusLineSetup::seesTheLineClaudeCodeRuns_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("shows");
    QTest::newRow("the user's own") << "own-statusline.json" << false;
    QTest::newRow("Meterling's, then the user's own") << "duplicate-statusline.json" << false;
    QTest::newRow("the user's own, then Meterling's") << "duplicate-ours-last.json" << true;
    QTest::newRow("a meterling no longer there") << "gone-meterling.json" << false;
    QTest::newRow("null") << "null-statusline.json" << false;
}

// Meterling's line is shown where Claude Code runs it: the last statusLine member is
// Meterling's, and its program is there.
void TestStatusLineSetup::seesTheLineClaudeCodeRuns() {
    QFETCH(QString, file);
    QFETCH(bool, shows);
    write(path_, fixture(file));
    QCOMPARE(showsMeterlingStatusLine(path_), shows);
}

// A file its owner made read-only is not replaced, although its folder would allow it.
void TestStatusLineSetup::readOnlyFileIsRefused() {
    const QByteArray before = fixture(QStringLiteral("other-keys.json"));
    write(path_, before);
    QVERIFY(QFile::setPermissions(path_, QFile::ReadOwner | QFile::ReadOther));
    QVERIFY(QFile::setPermissions(dir_->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::WriteOther | QFile::ExeOther));
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
                _exit(99);
        }
        const StatusLineChange change = setMeterlingStatusLine(path_, true, command_);
        _exit(!change.done && change.message.startsWith(u"cannot write") ? 0 : 1);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(read(path_), before);
}

void TestStatusLineSetup::recognisesItsOwnCommand_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("ours");
    QTest::newRow("installed") << "/usr/bin/meterling --statusline" << true;
    QTest::newRow("quoted path") << "'/home/a b/.local/bin/meterling' --statusline" << true;
    QTest::newRow("on PATH") << "meterling --statusline" << true;
    QTest::newRow("another program") << "/usr/bin/meterling-fork --statusline" << false;
    QTest::newRow("more arguments") << "meterling --statusline; rm -rf ~" << false;
    QTest::newRow("a script") << "~/.claude/statusline.sh" << false;
}

void TestStatusLineSetup::recognisesItsOwnCommand() {
    QFETCH(QString, command);
    QFETCH(bool, ours);
    QCOMPARE(isMeterlingStatusLine(command), ours);
    QCOMPARE(isMeterlingStatusLine(statusLineCommand(QStringLiteral("/opt/it's/meterling"))), true);
}

QTEST_GUILESS_MAIN(TestStatusLineSetup)
#include "tst_statuslinesetup.moc"
