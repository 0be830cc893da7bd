/*
 * Checks how XdgAutostart writes, reads and removes a desktop autostart entry, by working on real
 * files in a temporary folder that is made anew before each test and each data row. The tests
 * register a program path or write an entry by hand, then look at three things: the returned
 * error, the status, and what is on disk. For awkward paths the Exec line is parsed by a separate
 * reader, execArgv, and the result is really run, so that a quoting mistake in the writer is not
 * repeated in the check. The default folder test touches no files; it changes an environment
 * variable and puts it back.
 */
#include "platform/linux/XdgAutostart.h"

#include "Version.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace meterling;

namespace {

// A file that cannot be opened and an empty file both give an empty string. The marker polling in
// startsExactlyThatFile relies on this: while the marker is missing the text differs from the
// expected path, so the check is tried again.
QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// WriteOnly truncates, so old content is gone even when the new bytes are fewer. The folder must
// exist already. A failed check marks the running test as failed but returns only from this
// helper, not from its caller.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Takes the first line that begins with Exec=, in whichever group it stands, and drops those five
// characters. Without such a line the result is empty, which execArgv turns into an empty list, so
// callers must check for an empty list as well as for no value.
QString execValue(const QString& entry) {
    for (const QString& line : entry.split(u'\n')) {
        if (line.startsWith(u"Exec="))
            return line.mid(5);
    }
    return {};
}

// Reads an Exec value back the way a desktop does, written from the Desktop Entry rules rather
// than from the writer: string escapes, then quoting, then the "%%" field code. Empty when the
// value breaks a rule.
std::optional<QStringList> execArgv(const QString& value) {
    // String escapes come off first, because the quoting rules apply to the text they leave. A
    // literal backslash in a path therefore takes four in the file: four become two here, and the
    // quote loop below turns two into one. A dollar is stored as two backslashes and $, then \$,
    // then $.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] != u'\\') {
            unescaped += value[i];
            continue;
        }
        // Steps onto the escaped character; a backslash at the very end has none, so the value is
        // refused.
        if (++i == value.size())
            return std::nullopt;
        const QChar c = value[i];
        if (c == u's')
            unescaped += u' ';
        else if (c == u'n')
            unescaped += u'\n';
        else if (c == u't')
            unescaped += u'\t';
        else if (c == u'r')
            unescaped += u'\r';
        else if (c == u'\\')
            unescaped += u'\\';
        else
            return std::nullopt;
    }

    // Characters that may stand only inside quotes. Space and tab are not listed because they end
    // an unquoted argument instead.
    const QString reserved = QStringLiteral("\"'\\><~|&;$*?#()`");
    QStringList argv;
    qsizetype i = 0;
    while (i < unescaped.size()) {
        if (unescaped[i] == u' ' || unescaped[i] == u'\t') {
            ++i;
            continue;
        }
        QString arg;
        if (unescaped[i] == u'"') {
            // Starts after the opening quote and leaves i on the closing one, which is why i moves
            // once more after the loop. Spaces are kept as they are, and an empty pair of quotes
            // still yields one empty argument.
            for (++i;; ++i) {
                if (i == unescaped.size())
                    return std::nullopt; // unterminated quote
                QChar c = unescaped[i];
                if (c == u'"')
                    break;
                if (c == u'\\') {
                    if (++i == unescaped.size())
                        return std::nullopt;
                    c = unescaped[i];
                    // Within quotes a backslash may precede just these four characters; before
                    // another one it breaks the rule and the whole value is refused.
                    if (c != u'"' && c != u'`' && c != u'$' && c != u'\\')
                        return std::nullopt;
                }
                arg += c;
            }
            ++i;
            if (i < unescaped.size() && unescaped[i] != u' ' && unescaped[i] != u'\t')
                return std::nullopt; // a quote must hold the whole argument
        } else {
            for (; i < unescaped.size() && unescaped[i] != u' ' && unescaped[i] != u'\t'; ++i) {
                if (reserved.contains(unescaped[i]))
                    return std::nullopt; // must have been quoted
                arg += unescaped[i];
            }
        }
        QString expanded;
        // Percent signs are handled last and in quoted arguments too, since quoting does not
        // switch field codes off. "100%% %%f" becomes "100% %f", while a lone "%f" or a percent at
        // the end is refused. Skipping the second sign keeps pairs apart, so "%%%%u" gives "%%u".
        for (qsizetype k = 0; k < arg.size(); ++k) {
            if (arg[k] != u'%') {
                expanded += arg[k];
                continue;
            }
            if (k + 1 == arg.size() || arg[k + 1] != u'%')
                return std::nullopt; // a field code; this entry passes no files or URLs
            expanded += u'%';
            ++k;
        }
        argv << expanded;
    }
    return argv;
}

// Runs desktop-file-validate on `path`; empty when valid or when the tool is missing.
QString validationErrors(const QString& path) {
    // Without the tool the caller's comparison with an empty string passes, so machines that lack
    // it still run the other checks.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (tool.isEmpty())
        return {};
    QProcess validate;
    // Both output streams are joined so that readAll below returns the complaints whichever stream
    // they were written to.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(tool, {path});
    if (!validate.waitForFinished())
        return QStringLiteral("desktop-file-validate did not finish");
    // Only a crash or a nonzero exit code counts as an error. Text printed along with exit code 0
    // is dropped.
    if (validate.exitStatus() != QProcess::NormalExit || validate.exitCode() != 0)
        return QString::fromUtf8(validate.readAll());
    return {};
}

const QString entryName = QString::fromUtf8(build::appId) + QStringLiteral(".desktop");

} // namespace

// Qt Test runs the private slots in the order declared. A slot with the _data suffix supplies rows
// to the slot of the same name, which then runs once per row, with init() before each run.
class TestAutostart : public QObject {
    Q_OBJECT
private slots:
    void init();
    void registersAndUnregisters();
    void startsExactlyThatFile_data();
    void startsExactlyThatFile();
    void rejectsUnusablePaths_data();
    void rejectsUnusablePaths();
    void reportsWriteFailures_data();
    void reportsWriteFailures();
    void unregisterFailsOnlyWhenEntryStays();
    void hiddenEntryIsOff_data();
    void hiddenEntryIsOff();
    void defaultFolder_data();
    void defaultFolder();

private:
    // Owns the folder of the current run. Replacing or destroying the object deletes the folder
    // with all it holds, so no file carries over to the next row.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestAutostart::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

void TestAutostart::registersAndUnregisters() {
    // Neither config nor autostart exists yet, so registering has to create two levels.
    const QString folder = dir_->filePath(QStringLiteral("config/autostart"));
    XdgAutostart autostart(folder, QStringLiteral("/opt/meterling/bin/meterling"));
    QCOMPARE(autostart.entryPath(), folder + u'/' + entryName);
    QCOMPARE(autostart.status(), LoginItem::notRegistered);

    // A stale entry is replaced whole, and the missing folder is made.
    QCOMPARE(autostart.registerApp(), std::nullopt);
    // This write needs the folder that the first registration made. The stale entry has another
    // Exec line with an argument, and the full comparison below would show any rest of it.
    writeFile(autostart.entryPath(), "[Desktop Entry]\nExec=/old/meterling --stale\n");
    QCOMPARE(autostart.registerApp(), std::nullopt);
    QCOMPARE(autostart.status(), LoginItem::enabled);
    const QString entry = readFile(autostart.entryPath());
    // The empty last item stands for the line feed that ends the file; without it the split would
    // give eight items instead of nine.
    QCOMPARE(entry.split(u'\n'), QStringList({
                                     "[Desktop Entry]",
                                     "Type=Application",
                                     "Name=Meterling",
                                     "Comment=Shows how much of your Claude Code usage allowance "
                                     "is used",
                                     "Exec=\"/opt/meterling/bin/meterling\"",
                                     "Icon=org.meterling.Meterling",
                                     "Terminal=false",
                                     "X-GNOME-Autostart-enabled=true",
                                     "",
                                 }));
    QCOMPARE(validationErrors(autostart.entryPath()), QString());
    // Hidden files are listed too, so a temporary file whose name starts with a dot would be
    // noticed.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{entryName}); // no temporary file left behind

    QCOMPARE(autostart.unregisterApp(), std::nullopt);
    QCOMPARE(autostart.status(), LoginItem::notRegistered);
    QVERIFY(!QFileInfo::exists(autostart.entryPath()));
    QCOMPARE(autostart.unregisterApp(), std::nullopt); // already absent
}

// Each name becomes one folder in the program's path, so none may contain a slash. The names hold
// characters that mean something to the shell, to Exec quoting or to field codes, and must come
// back unchanged.
void TestAutostart::startsExactlyThatFile_data() {
    QTest::addColumn<QString>("folderName");
    // Two spaces in a row show whether the path was split and joined again, which would leave only
    // one.
    QTest::newRow("spaces") << "my  programs";
    QTest::newRow("double quotes") << "say \"hi\"";
    QTest::newRow("dollar") << "$HOME and ${PATH}";
    QTest::newRow("backquotes") << "`touch pwned` $(id)";
    QTest::newRow("backslashes") << "back\\slash\\\\twice\\";
    // Here %f and %%u are plain text of the name. In the entry each sign is doubled: 100%% %%f
    // %%%%u.
    QTest::newRow("percent") << "100% %f %%u";
    QTest::newRow("single quote, shell marks") << "it's a;b|c&d>e<f*?#~";
    QTest::newRow("unicode") << "Zähler ☂ 計量";
    QTest::newRow("all at once") << "a \"b\" $HOME `c` \\d 50%";
}

// Proves the entry by its effect: the program is started from the parsed Exec line, then by gio
// when installed, and both times it must report the very path that was registered.
void TestAutostart::startsExactlyThatFile() {
    QFETCH(QString, folderName);
    // A tiny program at the awkward path that records the path it was started as.
    const QString marker = dir_->filePath(QStringLiteral("marker"));
    QVERIFY(QDir(dir_->path()).mkdir(folderName));
    const QString program = dir_->filePath(folderName + QStringLiteral("/run me"));
    // The script writes to a .part file and then renames it, so the marker appears with its full
    // text and polling cannot read half a path. $0 is the path the script was started as. The
    // marker's own path lies outside the awkward folder, so single quotes are enough for it here.
    writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + ".part' && mv '" +
                           marker.toUtf8() + ".part' '" + marker.toUtf8() + "'\n");
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    XdgAutostart autostart(dir_->filePath(QStringLiteral("autostart")), program);
    QCOMPARE(autostart.registerApp(), std::nullopt);
    QCOMPARE(validationErrors(autostart.entryPath()), QString());

    const std::optional<QStringList> argv = execArgv(execValue(readFile(autostart.entryPath())));
    QVERIFY2(argv && !argv->isEmpty(), qPrintable(readFile(autostart.entryPath())));
    QProcess direct;
    // QProcess passes the arguments on without a shell, so nothing expands $HOME or backquotes on
    // the way and a parsing error would show as a wrong path.
    direct.start(argv->first(), argv->mid(1));
    QVERIFY(direct.waitForFinished());
    QCOMPARE(direct.exitCode(), 0);
    QCOMPARE(readFile(marker), program);

    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    // The skip ends this row only, after the direct start has already been checked.
    if (gio.isEmpty())
        QSKIP("gio is not installed; the entry was started from its parsed Exec line only");
    // The marker from the direct start holds the same text; left in place, it would satisfy the
    // last comparison even if gio started nothing.
    QVERIFY(QFile::remove(marker));
    QProcess launch;
    launch.setProcessChannelMode(QProcess::MergedChannels);
    launch.start(gio, {QStringLiteral("launch"), autostart.entryPath()});
    QVERIFY(launch.waitForFinished());
    QVERIFY2(launch.exitCode() == 0, launch.readAll().constData());
    // gio does not wait for the program it starts.
    QTRY_COMPARE(readFile(marker), program);
}

void TestAutostart::rejectsUnusablePaths_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("reason");
    QTest::newRow("relative") << "bin/meterling"
                              << "not an absolute path";
    QTest::newRow("empty") << ""
                           << "not an absolute path";
    // Written raw, the line feed would end the Exec line and the rest of the path would be read as
    // a second one.
    QTest::newRow("newline") << "/opt/a\nExec=/bin/evil"
                             << "control character";
    QTest::newRow("carriage return") << "/opt/a\rb"
                                     << "control character";
    QTest::newRow("tab") << "/opt/a\tb"
                         << "control character";
    QTest::newRow("escape") << "/opt/a\x1b[31mb"
                            << "control character";
    // A \x escape takes in all hex digits that follow, so a letter b after 7f would become part of
    // it. The path ends at the control character instead.
    QTest::newRow("delete") << "/opt/a\x7f"
                            << "control character";
    QTest::newRow("C1 next line") << QString::fromUtf8("/opt/a\u0085b") << "control character";
}

void TestAutostart::rejectsUnusablePaths() {
    QFETCH(QString, program);
    QFETCH(QString, reason);
    const QString folder = dir_->filePath(QStringLiteral("autostart"));
    XdgAutostart autostart(folder, program);
    const std::optional<QString> error = autostart.registerApp();
    QVERIFY(error.has_value());
    // The start and the end of the message are compared separately. For the empty path the start
    // is "cannot start  at login: ", with two spaces.
    QVERIFY2(error->startsWith(QStringLiteral("cannot start ") + program +
                               QStringLiteral(" at login: ")) &&
                 error->endsWith(reason),
             qPrintable(*error));
    // The path must be refused before anything is created, so not even the folder may exist.
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(autostart.status(), LoginItem::notRegistered);
}

void TestAutostart::reportsWriteFailures_data() {
    // Tests may run as root, where permission bits do not stop a write; a regular file where a
    // folder should be, and a folder where the entry should be, stop everyone.
    QTest::addColumn<QString>("blocker");  // made before registering; a folder when it ends in /
    QTest::addColumn<QString>("folder");   // the autostart folder, inside the test's folder
    QTest::addColumn<QString>("expected"); // the error's start; %1 is the test's folder
    QTest::newRow("folder under a file") << "file.txt"
                                         << "file.txt/autostart"
                                         << "cannot create %1/file.txt/autostart: ";
    // The trailing slash makes the test create a folder where the entry file belongs.
    QTest::newRow("entry name taken by a folder")
        << "autostart/" + entryName + "/"
        << "autostart"
        << "cannot write %1/autostart/" + entryName + ": ";
}

void TestAutostart::reportsWriteFailures() {
    QFETCH(QString, blocker);
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    const QString blockerPath = dir_->filePath(blocker);
    // The extra level keeps the blocking folder from being empty, so it can be neither replaced by
    // a rename nor removed by a plain rmdir.
    if (blocker.endsWith(u'/'))
        QVERIFY(QDir().mkpath(blockerPath + QStringLiteral("inside")));
    else
        writeFile(blockerPath, "not a folder\n");
    // Collects the paths of everything below the test's folder, hidden files included. Sorting is
    // needed because the iterator promises no order, and the two lists are compared item by item.
    const auto listing = [this] {
        QStringList all;
        QDirIterator it(dir_->path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            all << it.next();
        all.sort();
        return all;
    };
    const QStringList before = listing();

    XdgAutostart autostart(dir_->filePath(folder), QStringLiteral("/usr/bin/meterling"));
    const std::optional<QString> error = autostart.registerApp();
    QVERIFY(error.has_value());
    const QString start = expected.arg(dir_->path());
    // The message must be longer than its known start, so some reason has to follow the colon. The
    // reason's wording is left open, as it may come from the system.
    QVERIFY2(error->startsWith(start) && error->size() > start.size(), qPrintable(*error));
    QCOMPARE(listing(), before); // no stray temporary file
    QCOMPARE(autostart.status(), LoginItem::notRegistered);
}

void TestAutostart::unregisterFailsOnlyWhenEntryStays() {
    const QString folder = dir_->filePath(QStringLiteral("autostart"));
    XdgAutostart autostart(folder, QStringLiteral("/usr/bin/meterling"));
    QCOMPARE(autostart.unregisterApp(), std::nullopt); // folder missing
    // A folder with something in it takes the entry's place, which removing a file cannot clear
    // away.
    QVERIFY(QDir().mkpath(autostart.entryPath() + QStringLiteral("/inside")));
    const std::optional<QString> error = autostart.unregisterApp();
    QVERIFY(error.has_value());
    QVERIFY2(error->startsWith(QStringLiteral("cannot remove ") + autostart.entryPath() +
                               QStringLiteral(": ")) &&
                 !error->endsWith(u": "),
             qPrintable(*error));
    // A failed removal must leave the folder's content alone.
    QVERIFY(QFileInfo(autostart.entryPath() + QStringLiteral("/inside")).isDir());
}

void TestAutostart::hiddenEntryIsOff_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<bool>("enabled");
    // A complete entry without a Hidden key, so what each row adds decides the result.
    const QByteArray head = "[Desktop Entry]\nType=Application\nExec=/usr/bin/meterling\n";
    QTest::newRow("Hidden=true") << head + "Hidden=true\n" << false;
    QTest::newRow("spaces around =, no final line feed") << head + "Hidden = true" << false;
    QTest::newRow("Hidden=1") << head + "Hidden=1\n" << false;
    // Hidden=false in the earlier group must not count: only the key within [Desktop Entry]
    // decides, wherever that group stands.
    QTest::newRow("group not first")
        << "# written by hand\n[X-Other]\nHidden=false\n\n" + head + "Hidden=true\n"
        << false;
    QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
    QTest::newRow("in a comment") << head + "# Hidden=true\n" << true;
    // The new group header ends [Desktop Entry], so this Hidden=true belongs to the action and the
    // entry stays on.
    QTest::newRow("in another group") << head + "[Desktop Action quit]\nExec=true\nHidden=true\n"
                                      << true;
    QTest::newRow("another key") << head + "X-Hidden=true\nNoDisplay=true\n" << true;
}

// Desktops switch an entry off by adding Hidden=true; switching on again writes a fresh entry.
void TestAutostart::hiddenEntryIsOff() {
    QFETCH(QByteArray, entry);
    QFETCH(bool, enabled);
    // The test's folder itself serves as the autostart folder, because writeFile does not create
    // one.
    XdgAutostart autostart(dir_->path(), QStringLiteral("/usr/bin/meterling"));
    writeFile(autostart.entryPath(), entry);
    QCOMPARE(autostart.status(), enabled ? LoginItem::enabled : LoginItem::notRegistered);
    QCOMPARE(autostart.registerApp(), std::nullopt);
    QCOMPARE(autostart.status(), LoginItem::enabled);
    QVERIFY(!readFile(autostart.entryPath()).contains(QStringLiteral("Hidden")));
}

void TestAutostart::defaultFolder_data() {
    // Unset and set to nothing are different states of the variable, so unset needs a mark of its
    // own; both must lead to the same default.
    QTest::addColumn<QByteArray>("configHome"); // "-" for unset
    QTest::addColumn<QString>("expected");      // %1 is the home folder
    QTest::newRow("set") << QByteArray("/srv/cfg") << "/srv/cfg/autostart";
    QTest::newRow("unset") << QByteArray("-") << "%1/.config/autostart";
    QTest::newRow("empty") << QByteArray("") << "%1/.config/autostart";
    QTest::newRow("relative is ignored") << QByteArray("cfg") << "%1/.config/autostart";
}

void TestAutostart::defaultFolder() {
    QFETCH(QByteArray, configHome);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // qgetenv gives an empty result for an unset and for an empty variable alike, so this flag is
    // needed to restore the right one.
    const bool wasSet = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    if (configHome == "-")
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
    // The result is kept and the variable restored before comparing, since a failed QCOMPARE
    // leaves the function at once and would pass the changed environment on to later tests.
    const QString folder = XdgAutostart::defaultFolder();
    if (wasSet)
        qputenv("XDG_CONFIG_HOME", saved);
    else
        qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(folder, expected.replace(QStringLiteral("%1"), QDir::homePath()));
}

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"
