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

const QString command = QStringLiteral("/usr/bin/meterling --statusline");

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
    void init();
    void addsAndRemovesKeepingTheRest_data();
    void addsAndRemovesKeepingTheRest();
    void leavesWhatItMustNotTouch_data();
    void leavesWhatItMustNotTouch();
    void readOnlyFileIsRefused();
    void recognisesItsOwnCommand_data();
    void recognisesItsOwnCommand();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestStatusLineSetup::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("settings.json"));
}

void TestStatusLineSetup::addsAndRemovesKeepingTheRest_data() {
    QTest::addColumn<QByteArray>("before"); // "none": no file
    QTest::addColumn<QByteArray>("after");  // after "on"
    const QByteArray entry =
        R"("statusLine": {"command":"/usr/bin/meterling --statusline","type":"command"})";
    QTest::newRow("no file") << QByteArray("none") << "{\n  " + entry + "\n}\n";
    QTest::newRow("empty object") << QByteArray("{ }\n") << "{\n  " + entry + "\n}\n";
    const QByteArray others = fixture(QStringLiteral("other-keys.json"));
    QByteArray withEntry = others;
    withEntry.insert(withEntry.lastIndexOf("\n}"), ",\n    " + entry);
    QTest::newRow("other keys, their order and bytes") << others << withEntry;
    QTest::newRow("one line") << QByteArray(R"({"model":"opus"})")
                              << QByteArray(R"({"model":"opus", )") + entry + "}";
}

// "on" adds the entry after the other members, indented as they are; "off" takes it away
// again, leaving the file as it was before, byte for byte. The file it replaced is kept.
void TestStatusLineSetup::addsAndRemovesKeepingTheRest() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    if (before != "none")
        write(path_, before);
    QVERIFY(!showsMeterlingStatusLine(path_));
    StatusLineChange change = setMeterlingStatusLine(path_, true, command);
    QVERIFY2(change.done, qPrintable(change.message));
    QCOMPARE(read(path_), after);
    QVERIFY(showsMeterlingStatusLine(path_));
    QCOMPARE(read(path_ + ".bak"), before == "none" ? QByteArray("(none)") : before);
    // Again: nothing to do.
    QVERIFY(setMeterlingStatusLine(path_, true, command).done);
    QCOMPARE(read(path_), after);

    change = setMeterlingStatusLine(path_, false, command);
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
    const StatusLineChange change = setMeterlingStatusLine(path_, on, command);
    QCOMPARE(change.done, done);
    QVERIFY2(change.message.contains(says), qPrintable(change.message));
    QCOMPARE(read(path_), before);
    QVERIFY(!QFile::exists(path_ + ".bak"));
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
        const StatusLineChange change = setMeterlingStatusLine(path_, true, command);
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
