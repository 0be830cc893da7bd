/*
 * Runs the Claude Code fetcher against fake tools in a temporary folder and checks which program
 * is started, what it is given and what is reported back. The lookup functions are tested alone
 * first, with plain data or a fake file probe and no child process. The other tests start real
 * processes, many of them through fetch(), which leaves its outcome in result_ and the messages in
 * log_ for the caller to examine. Tests and fakes talk through files beside the tool's link: the
 * test writes files such as reply and exit before the start, and reads files such as args, environ
 * and requests afterwards. A failed Qt check returns just from the function it stands in, so tests
 * ask currentTestFailed() after a helper before they go on.
 */
#include "claude/ClaudeCode.h"
#include "claude/ClaudeTool.h"
#include "claude/ToolLookup.h"
#include "fakes/Fakes.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcessSet.h"
#include "platform/linux/SystemFileProbe.h"
#include "probes/Processes.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace meterling;
using namespace meterling::test;
using namespace std::chrono_literals;

namespace {

// Keeps the messages in the order they came and drops the level, so tests compare the text alone.
struct RecordingLog : Log {
    QStringList lines;
    void write(LogLevel, const QString& message) override { lines << message; }
};

// The session figure is the caller's and the seven-day figure is fixed at 17. No line feed is
// included; callers add the line end they need, since one row tests an answer that has none.
const QByteArray okAnswer(int session) {
    return R"({"type":"control_response","response":{"subtype":"success","request_id":"1","response":)"
           R"({"rate_limits":{"five_hour":{"utilization":)" +
           QByteArray::number(session) + R"(},"seven_day":{"utilization":17}}}}})";
}
// Carries no request_id, and the tests still expect signedOut from it.
const QByteArray signedOutAnswer =
    R"({"type":"control_response","response":{"subtype":"success","response":{"rate_limits_available":false}}})";
// An answer to the request for what uses the limits, of request id `id`, carrying `behaviors`.
QByteArray behaviorsAnswer(const QByteArray& behaviors, const char* id = "2") {
    // The text of behaviors goes in as raw JSON, so passing null gives a JSON null and not a
    // string. The default id is that of the second request; the request for the figures has id 1.
    return R"({"type":"control_response","response":{"subtype":"success","request_id":")" +
           QByteArray(id) + R"(","response":{"rate_limits":{"five_hour":{"utilization":42}},)" +
           R"("behaviors":)" + behaviors + "}}}";
}
// Holds a single behavior, so long_context is the one expected at the top of the week.
const QByteArray weekOfLongContext =
    R"({"week":{"request_count":10,"behaviors":[{"key":"long_context","pct":31,"count":4}]}})";
// The log is expected to quote this line in full, so its text matters beyond the error subtype.
const QByteArray failedAnswer =
    R"({"type":"control_response","response":{"subtype":"error","error":"nope"}})";

// Waits up to 30 s for every child in `children` to be reaped; whether they were.
bool reapedInTime(ChildProcessSet& children) {
    // qWaitFor handles events while it polls the flag, so a callback that comes from the event
    // loop can still arrive.
    bool reaped = false;
    children.whenAllReaped([&] { reaped = true; });
    return QTest::qWaitFor([&] { return reaped; }, 30'000);
}

// Replaces what the file held. The QFile is closed, and so flushed, before the function returns,
// which means a tool started next reads the whole content. A failed open ends this helper but not
// the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The text for a missing file differs from the empty array of an empty file, so a failed
// comparison shows which it was. It holds no line feed, so tests that poll a file by counting its
// lines see 0 until the file appears.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// One object serves all tests, so whatever a test leaves in the members would reach the next one
// if init() did not reset it.
class TestFetch : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before and cleanup() after each data row, not once per test function,
    // so each row gets a folder of its own.
    void init();
    void cleanup();
    void locatesTheTool_data();
    void locatesTheTool();
    void places_data();
    void places();
    void newestVersionsFirst_data();
    void newestVersionsFirst();
    void npmPrefix_data();
    void npmPrefix();
    void lookupAsksOnlyWhatItNeeds_data();
    void lookupAsksOnlyWhatItNeeds();
    void saysWhereItLooked();
    void fakeHomes_data();
    void fakeHomes();
    void configuredPath_data();
    void configuredPath();
    void homeDirectory_data();
    void homeDirectory();
    void childGetsExactlyItsSetting();
    void homeThatIsNotUtf8();
    void outcomes_data();
    void outcomes();
    void misbehavingTools_data();
    void misbehavingTools();
    void fetcherDestroyedMidway();
    void behaviorsAfterTheFigures_data();
    void behaviorsAfterTheFigures();
    void figuresBeforeASlowScan();
    void fetcherDestroyedDuringTheScan();

private:
    // Makes the files `entries` name under the test's folder (see the definition).
    void makeFiles(const QStringList& entries);
    // The folders, under the test's folder, of the fake tools that were started.
    QStringList startedTools() const;
    // Installs a fake tool as `dir`/claude (a link, so the fake keeps its files in `dir`).
    QString installFake(const QString& fake, const QString& dir);
    // Runs one fetch to its end and checks what every fetch promises: `done` once and only
    // after fetchUsage returned, then no child, no fetch held and no descriptor left behind. The
    // tool is looked for through `files` (null: the system's), with "claudePath" set to
    // `claudePath`.
    void fetch(FetchOptions options, const FileProbe* files = nullptr,
               const QString& claudePath = {});

    // Stands in for the home folder in many tests. Replacing it deletes the folder of the row
    // before, with the files the fakes left there.
    std::unique_ptr<QTemporaryDir> tmp_;
    RecordingLog log_;
    // Empty until the callback in fetch() has run, so a test must not read it after a fetch that
    // failed its checks.
    std::optional<UsageResult> result_;
    // An empty optional means the variable was not set, which is different from set to nothing;
    // cleanup() restores either state.
    std::optional<QByteArray> savedHome_, savedTemp_;
};

void TestFetch::init() {
    tmp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp_->isValid());
    log_.lines.clear();
    result_.reset();
    // qgetenv gives an empty array both for an unset variable and for an empty one, so whether it
    // is set has to be asked separately.
    const auto saved = [](const char* name) {
        return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    };
    savedHome_ = saved("HOME");
    savedTemp_ = saved("TMPDIR");
}

// Runs after a failed row too, so a test may change HOME or TMPDIR and return early without
// affecting the rows that follow.
void TestFetch::cleanup() {
    for (const auto& [name, value] :
         {std::pair("HOME", savedHome_), std::pair("TMPDIR", savedTemp_)}) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
}

// The link leads to the shared fake, so its permissions or content must not be changed through the
// returned path. QFile::link does not replace an existing file, so the folder must not hold a
// claude yet.
QString TestFetch::installFake(const QString& fake, const QString& dir) {
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/claude");
    QFile::link(QStringLiteral(METERLING_FAKES "/") + fake, path);
    return path;
}

// The checks in here return from this function alone. Callers ask currentTestFailed() next, since
// result_ may still be empty.
void TestFetch::fetch(FetchOptions options, const FileProbe* files, const QString& claudePath) {
    // Taken before the set, the timers and the fetcher are made and compared while they still
    // exist, so a descriptor that an idle fetcher keeps would show as well as one left by the
    // tool.
    const QStringList fdsBefore = openDescriptors();
    // A child left by an earlier test would be mistaken for one of this fetch, so the count must
    // start at none.
    QCOMPARE(childProcesses(), QStringList());
    bool returned = false;
    int calls = 0;
    bool calledEarly = false;
    // The early flag stays set once it is raised, so a later call at the right time cannot hide
    // one made before fetchUsage returned.
    auto done = [&](UsageResult result) {
        calledEarly = calledEarly || !returned;
        ++calls;
        result_ = result;
    };
    // Declared before the fetcher, so these objects outlive it on each way out of the function,
    // including a failed check.
    ChildProcessSet children;
    BootTimerFactory timers;
    fakes::FakeSettings settings;
    // An empty path leaves the setting unwritten, so the standard search applies and not a setting
    // with an empty value.
    if (!claudePath.isEmpty())
        write(settings, setting::claudePath, claudePath);
    const SystemFileProbe system;
    ClaudeCodeFetcher fetcher(log_, children, timers, settings, files ? *files : system, options);
    fetcher.fetchUsage(Account{}, done);
    returned = true;
    // Waits for at least one call and leaves the exact count for later: waiting for exactly one
    // would not tell a second call from a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(calls > 0, 30'000);
    QVERIFY(reapedInTime(children));
    // The fetcher lets go of each fetch once its tool has been reaped.
    QTRY_COMPARE(fetcher.fetches(), 0);
    QVERIFY(!calledEarly);
    // Counted after the tool was reaped and the fetch let go, so a second call caused by the end
    // of the process would be seen.
    QCOMPARE(calls, 1);
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore);
}

void TestFetch::locatesTheTool_data() {
    // Each place: "-" nothing, "x" the fake, "r" a file that may not be executed, "d" a
    // directory, "l" a dangling link. `started` is the place that ran (0: notFound).
    QTest::addColumn<QString>("places");
    // Places are numbered from 1 so that 0 can stand for no tool at all.
    QTest::addColumn<int>("started");
    QTest::newRow("nothing anywhere") << "---" << 0;
    QTest::newRow("only unusable files") << "rdl" << 0;
    QTest::newRow("the first of several") << "xxx" << 1;
    QTest::newRow("second before third") << "-xx" << 2;
    // The three letters stand for folders 1, 2 and 3: here 1 has a file without execute
    // permission, 2 has nothing and 3 has the fake, so 3 is expected to run.
    QTest::newRow("not executable passed over") << "r-x" << 3;
    QTest::newRow("directory passed over") << "dx-" << 2;
    QTest::newRow("dangling link passed over") << "lx-" << 2;
}

// Builds three folders from the row's letters, offers them in order as the only locations and
// tells by the files left behind which tool ran.
void TestFetch::locatesTheTool() {
    QFETCH(QString, places);
    QFETCH(int, started);
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    for (int i = 0; i < 3; ++i) {
        const QString dir = tmp_->filePath(QString::number(i + 1));
        const QString path = dir + QStringLiteral("/claude");
        QDir().mkpath(dir);
        options.locations << QFile::encodeName(path);
        // Written in all three folders, even those without a tool, so that whichever tool is
        // started can answer. With the wrong one started, the test then fails on the place and not
        // on a missing reply.
        writeFile(dir + QStringLiteral("/reply"), signedOutAnswer + '\n');
        writeFile(dir + QStringLiteral("/exit"), "0");
        // The letter for nothing matches no case, which leaves the folder without a claude.
        switch (places[i].toLatin1()) {
        case 'x':
            installFake(QStringLiteral("claude-replies"), dir);
            break;
        case 'r':
            // A copy and not a link, because setting permissions through a link would take the
            // execute permission from the shared fake that the other tests use.
            QFile::copy(QStringLiteral(METERLING_FAKES "/claude-replies"), path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            break;
        case 'd':
            QDir().mkpath(path);
            break;
        case 'l':
            // The link's target is not created, so the name exists in the folder but leads to no
            // file.
            QFile::link(tmp_->filePath(QStringLiteral("nowhere")), path);
            break;
        }
    }
    fetch(options);
    // Without this return a failed fetch would lead to reading an empty result_ below.
    if (QTest::currentTestFailed())
        return;
    // Checks all three folders, not just the expected one, so a second tool started by mistake is
    // noticed.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(QFile::exists(tmp_->filePath(QStringLiteral("%1/args").arg(i + 1))),
                 started == i + 1);
    QCOMPARE(result_->kind(),
             started == 0 ? UsageResult::Case::notFound : UsageResult::Case::signedOut);
    // The line about asking is expected just when a tool was found; a search that finds nothing
    // logs nothing.
    QCOMPARE(log_.lines, started == 0 ? QStringList() : QStringList{"asking Claude Code"});
}

namespace {

// The system's own file checks, but only under `root`: a place outside the test's folder (such
// as /usr/local/bin) holds no tool, whatever this machine has installed there.
class FilesUnder : public FileProbe {
public:
    // The added slash keeps out neighbours whose names begin alike: with the root /tmp/a, the path
    // /tmp/ab/claude is refused. The root itself is refused as well, since it lacks the slash.
    explicit FilesUnder(const QString& root) : root_(QFile::encodeName(root) + '/') {}
    bool isExecutableFile(const QByteArray& path) const override {
        // The prefix is compared as bytes before the system is asked, so no file outside the root
        // is touched. Links and dots in the path are not resolved first.
        return path.startsWith(root_) && system_.isExecutableFile(path);
    }
    QByteArrayList folderEntries(const QByteArray& path) const override {
        return path.startsWith(root_) ? system_.folderEntries(path) : QByteArrayList();
    }
    // A path outside the root reads like a file that is not there, so a configuration file
    // elsewhere cannot add a place.
    std::optional<QByteArray> fileStart(const QByteArray& path, qsizetype maxBytes) const override {
        return path.startsWith(root_) ? system_.fileStart(path, maxBytes) : std::nullopt;
    }

private:
    QByteArray root_;
    SystemFileProbe system_;
};

// "file /home/ada/.local/bin/claude as ~/.local/bin/claude" (the name shown, where it has one),
// with ", own folder first" where the tool found there gets its folder first on PATH.
QString describe(const ToolPlace& place) {
    QString kind = QStringLiteral("file ");
    QByteArray path = place.path;
    if (place.kind == ToolPlace::Kind::nodeVersions) {
        kind = QStringLiteral("versions ");
        path += "/*/" + place.suffix;
    } else if (place.kind == ToolPlace::Kind::npmConfig) {
        // The path is that of the configuration file and not of a tool: where the tool would be is
        // known once the file has been read.
        kind = QStringLiteral("npm config ");
    }
    return kind + QString::fromUtf8(path) +
           (place.shown.isEmpty() ? QString() : QStringLiteral(" as ") + place.shown) +
           (place.ownFolderFirst ? QStringLiteral(", own folder first") : QString());
}

// The PATH a started tool is expected to get. Where its own folder comes first, that folder and a
// colon are put in front of this text.
constexpr char standardPath[] = "/usr/bin:/bin:/usr/sbin:/sbin";

} // namespace

void TestFetch::places_data() {
    QTest::addColumn<QByteArray>("pathVariable");
    QTest::addColumn<QStringList>("fromPath"); // the places after those of the home
    QTest::newRow("no PATH") << QByteArray() << QStringList();
    // Each place from the PATH is shown as the whole variable and not as its own folder, so both
    // places of the row share this text.
    const QString shown =
        QStringLiteral(" as PATH (/usr/local/bin:/home/ada/bin), own folder first");
    QTest::newRow("the PATH's folders last, in its order")
        << QByteArray("/usr/local/bin:/home/ada/bin")
        << QStringList{"file /usr/local/bin/claude" + shown, "file /home/ada/bin/claude" + shown};
    const QString odd = QStringLiteral(" as PATH (bin::./x:/opt/x//:/), own folder first");
    // Of the entries bin, nothing, ./x, /opt/x//, and / just the last two are full paths. They
    // lose their trailing slashes before /claude is added, so the root gives /claude and not
    // //claude. The shown text keeps the variable as it was.
    QTest::newRow("relative and empty entries left out, trailing slashes dropped")
        << QByteArray("bin::./x:/opt/x//:/")
        << QStringList{"file /opt/x/claude" + odd, "file /claude" + odd};
}

void TestFetch::places() {
    QFETCH(QByteArray, pathVariable);
    QFETCH(QStringList, fromPath);
    // The order is part of the check, because it decides which tool wins when several are
    // installed. A new place has to be added here at its position in the search.
    const QStringList standard{
        "file /home/ada/.local/bin/claude as ~/.local/bin/claude",
        "file /opt/homebrew/bin/claude as /opt/homebrew/bin/claude",
        "file /usr/local/bin/claude as /usr/local/bin/claude",
        "versions /home/ada/.nvm/versions/node/*/bin/claude as ~/.nvm/versions/node/*/bin/claude, "
        "own folder first",
        "versions /home/ada/.local/share/fnm/node-versions/*/installation/bin/claude as "
        "~/.local/share/fnm/node-versions/*/installation/bin/claude, own folder first",
        "versions /home/ada/.fnm/node-versions/*/installation/bin/claude as "
        "~/.fnm/node-versions/*/installation/bin/claude, own folder first",
        "file /home/ada/.volta/bin/claude as ~/.volta/bin/claude, own folder first",
        "file /home/ada/.npm-global/bin/claude as ~/.npm-global/bin/claude, own folder first",
        "npm config /home/ada/.npmrc, own folder first",
        "file /home/linuxbrew/.linuxbrew/bin/claude as /home/linuxbrew/.linuxbrew/bin/claude, own "
        "folder first",
        "file /home/ada/.linuxbrew/bin/claude as ~/.linuxbrew/bin/claude, own folder first",
        "file /home/ada/.claude/local/claude as ~/.claude/local/claude, own folder first",
    };
    QStringList described;
    // toolPlaces gets text and no file probe, so the home need not exist and the result does not
    // depend on this machine.
    for (const ToolPlace& place : toolPlaces("/home/ada", pathVariable))
        described << describe(place);
    QCOMPARE(described, standard + fromPath);
}

void TestFetch::newestVersionsFirst_data() {
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::newRow("the newest first")
        << QByteArrayList{"v18.20.1", "v20.3.0"} << QByteArrayList{"v20.3.0", "v18.20.1"};
    // Compared as text v9.11.2 would come first, since the character 9 sorts after 1; compared as
    // numbers 10 is above 9.
    QTest::newRow("by number, not by name: v10 before v9")
        << QByteArrayList{"v9.11.2", "v10.0.0"} << QByteArrayList{"v10.0.0", "v9.11.2"};
    // The minor number decides first, 10 over 9, and then the patch number, 10 over 1.
    QTest::newRow("minor and patch by number too")
        << QByteArrayList{"v20.9.1", "v20.10.0", "v20.9.10"}
        << QByteArrayList{"v20.10.0", "v20.9.10", "v20.9.1"};
    // A name counts when digits follow the optional v. The bare v has none and vx1 has a letter
    // there, so both are dropped along with the words.
    QTest::newRow("other names left out")
        << QByteArrayList{".cache", "system", "lts", "v", "v20.3.0", "vx1"}
        << QByteArrayList{"v20.3.0"};
    // The names come back as they were given, with or without the v, because they are used as
    // folder names afterwards.
    QTest::newRow("without the v")
        << QByteArrayList{"18.0.0", "v20.3.0"} << QByteArrayList{"v20.3.0", "18.0.0"};
    // The first number is above 18446744073709551615, the largest unsigned 64-bit value. The entry
    // has to be dropped and not cut down to some smaller number that would still be sorted.
    QTest::newRow("a number too large for 64 bits left out")
        << QByteArrayList{"v99999999999999999999999.0", "v1.0.0"} << QByteArrayList{"v1.0.0"};
}

void TestFetch::newestVersionsFirst() {
    QFETCH(QByteArrayList, entries);
    QFETCH(QByteArrayList, expected);
    // The namespace is needed: inside the class the plain name means this test slot, which hides
    // the function.
    QCOMPARE(meterling::newestVersionsFirst(entries), expected);
}

void TestFetch::npmPrefix_data() {
    QTest::addColumn<QByteArray>("text");
    // The dash cannot be mistaken for a result, since a prefix that is accepted is a full path.
    QTest::addColumn<QByteArray>("expected"); // "-": none
    QTest::newRow("a full path") << QByteArray("prefix=/opt/npm\n") << QByteArray("/opt/npm");
    // Spaces around the key and the value, the quotes and the carriage return are all removed, and
    // then the slash at the end. The space inside the quotes belongs to the path and stays.
    QTest::newRow("spaces, quotes, a trailing slash")
        << QByteArray("  prefix = \"/opt/my npm/\"  \r\n") << QByteArray("/opt/my npm");
    QTest::newRow("~ for the home")
        << QByteArray("prefix=~/.npm-packages") << QByteArray("/home/ada/.npm-packages");
    QTest::newRow("${HOME} for the home")
        << QByteArray("prefix=${HOME}/.npm") << QByteArray("/home/ada/.npm");
    QTest::newRow("the last one wins") << QByteArray("prefix=/a\nprefix=/b\n") << QByteArray("/b");
    // The first two lines are comments by their first character. The last key merely begins with
    // the word prefix, so the whole key has to be compared.
    QTest::newRow("comments and other keys")
        << QByteArray("; prefix=/a\n# prefix=/b\nregistry=https://x/\nprefix-x=/c\n")
        << QByteArray("-");
    QTest::newRow("a relative path") << QByteArray("prefix=npm") << QByteArray("-");
    QTest::newRow("another variable, from an environment Meterling may lack")
        << QByteArray("prefix=${NPM_HOME}/x") << QByteArray("-");
    // A key below a section header belongs to that section, so it does not set the prefix.
    QTest::newRow("a section's key") << QByteArray("[x]\nprefix=/a\n") << QByteArray("-");
    QTest::newRow("nothing") << QByteArray() << QByteArray("-");
}

void TestFetch::npmPrefix() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    // A missing prefix becomes the dash of the data table, so one comparison covers both outcomes.
    QCOMPARE(meterling::npmPrefix(text, "/home/ada").value_or("-"), expected);
}

void TestFetch::lookupAsksOnlyWhatItNeeds_data() {
    // The file system: "x PATH" an executable, "list FOLDER A,B" a folder's entries, "text FILE
    // WORDS" a file.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("pathVariable");
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QByteArrayList>("asked");
    // The three places that come first. They need no listing and no file read, and each row's
    // expected questions begin with them or, when the first one holds the tool, with just that
    // one.
    const QByteArrayList fixed{"stat /h/.local/bin/claude", "stat /opt/homebrew/bin/claude",
                               "stat /usr/local/bin/claude"};
    QTest::newRow("the first place: nothing else is looked at")
        << QStringList{"x /h/.local/bin/claude", "x /usr/local/bin/claude"} << QByteArray()
        << QByteArray("/h/.local/bin/claude") << fixed.mid(0, 1);
    // The nvm folder exists here, but no question about it is expected: folders are listed when
    // the search reaches them and not up front.
    QTest::newRow("the third place: no folder listed")
        << QStringList{"x /usr/local/bin/claude", "list /h/.nvm/versions/node v20.3.0"}
        << QByteArray("/h/bin") << QByteArray("/usr/local/bin/claude") << fixed;
    // The listing is tried from the newest down. v21.0.0 is asked about and has no tool, v20.3.0
    // has it and ends the search, so v18.20.1 is not asked about although it has one too.
    QTest::newRow("nvm: listed once reached, the newest version that holds the tool")
        << QStringList{"list /h/.nvm/versions/node v18.20.1,v21.0.0,v20.3.0",
                       "x /h/.nvm/versions/node/v18.20.1/bin/claude",
                       "x /h/.nvm/versions/node/v20.3.0/bin/claude"}
        << QByteArray() << QByteArray("/h/.nvm/versions/node/v20.3.0/bin/claude")
        << fixed + QByteArrayList{"list /h/.nvm/versions/node",
                                  "stat /h/.nvm/versions/node/v21.0.0/bin/claude",
                                  "stat /h/.nvm/versions/node/v20.3.0/bin/claude"};
    // The .npmrc is read last in this group, and the place it names is tried straight afterwards,
    // before lastPlaces.
    const QByteArrayList linuxPlaces{
        "list /h/.nvm/versions/node",     "list /h/.local/share/fnm/node-versions",
        "list /h/.fnm/node-versions",     "stat /h/.volta/bin/claude",
        "stat /h/.npm-global/bin/claude", "read /h/.npmrc"};
    const QByteArrayList lastPlaces{"stat /home/linuxbrew/.linuxbrew/bin/claude",
                                    "stat /h/.linuxbrew/bin/claude",
                                    "stat /h/.claude/local/claude"};
    // The prefix leads to /h/.npm-global/bin/claude and the PATH begins with /usr/local/bin. Both
    // were asked about earlier, so /h/bin/claude is the one new question they add.
    QTest::newRow("the PATH after every other place, a path met twice looked at once")
        << QStringList{"text /h/.npmrc prefix=~/.npm-global", "x /h/bin/claude"}
        << QByteArray("/usr/local/bin:/h/bin") << QByteArray("/h/bin/claude")
        << fixed + linuxPlaces + lastPlaces + QByteArrayList{"stat /h/bin/claude"};
    // The search ends at the prefix's own place, so none of lastPlaces is asked about.
    QTest::newRow("the prefix of ~/.npmrc")
        << QStringList{"text /h/.npmrc prefix=/opt/npm", "x /opt/npm/bin/claude"} << QByteArray()
        << QByteArray("/opt/npm/bin/claude")
        << fixed + linuxPlaces + QByteArrayList{"stat /opt/npm/bin/claude"};
    // The version is looked at right after its folder was listed and before the next place. That
    // is why linuxPlaces is split after its third entry.
    QTest::newRow("nothing: each place once")
        << QStringList{"list /h/.fnm/node-versions v20.3.0"} << QByteArray("/h/bin") << QByteArray()
        << fixed + linuxPlaces.mid(0, 3) +
               QByteArrayList{"stat /h/.fnm/node-versions/v20.3.0/installation/bin/claude"} +
               linuxPlaces.mid(3) + lastPlaces + QByteArrayList{"stat /h/bin/claude"};
}

// Fills the fake probe from the row, runs the search and compares the answer and the full list of
// questions the probe was asked.
void TestFetch::lookupAsksOnlyWhatItNeeds() {
    QFETCH(QStringList, files);
    QFETCH(QByteArray, pathVariable);
    QFETCH(QByteArray, program);
    QFETCH(QByteArrayList, asked);
    fakes::FakeFileProbe probe;
    for (const QString& file : files) {
        // Words are split at spaces, so neither a path nor the text of a file in the data may
        // contain one; the third word is all the text a file gets.
        const QStringList words = file.split(u' ');
        if (words[0] == u"x")
            probe.executables.insert(words[1].toUtf8());
        else if (words[0] == u"list")
            probe.folders[words[1].toUtf8()] = words[2].toUtf8().split(',');
        else
            probe.files[words[1].toUtf8()] = words[2].toUtf8();
    }
    // The home is given twice: the places are built from it, and the search needs it again for a
    // prefix in .npmrc that starts with ~.
    const ToolLookup found = findTool(toolPlaces("/h", pathVariable), "/h", probe);
    QCOMPARE(found.program, program);
    // Comparing whole lists also catches a question too many, one asked twice or a changed order,
    // none of which would show in the program found.
    QCOMPARE(probe.asked, asked);
}

// Where the tool was looked for, as the user is told: each place once, the home as "~", the
// prefix ~/.npmrc sets, the PATH as it was.
void TestFetch::saysWhereItLooked() {
    fakes::FakeFileProbe probe;
    // The folder /home/adam begins with the same letters as the home /home/ada but is another one.
    // It must be shown in full and not as ~m/npm.
    probe.files["/home/ada/.npmrc"] = "prefix=/home/adam/npm";
    const ToolLookup found = findTool(toolPlaces("/home/ada", "/usr/bin:/bin"), "/home/ada", probe);
    QCOMPARE(found.program, QByteArray());
    // The fault is for a setting that cannot be used. A standard search that finds nothing leaves
    // it empty and lists the places.
    QCOMPARE(found.search.fault, QString());
    // The PATH takes one entry for both of its folders, and the .npmrc appears as the place its
    // prefix led to.
    QCOMPARE(found.search.places,
             QStringList({"~/.local/bin/claude", "/opt/homebrew/bin/claude",
                          "/usr/local/bin/claude", "~/.nvm/versions/node/*/bin/claude",
                          "~/.local/share/fnm/node-versions/*/installation/bin/claude",
                          "~/.fnm/node-versions/*/installation/bin/claude", "~/.volta/bin/claude",
                          "~/.npm-global/bin/claude", "/home/adam/npm/bin/claude",
                          "/home/linuxbrew/.linuxbrew/bin/claude", "~/.linuxbrew/bin/claude",
                          "~/.claude/local/claude", "PATH (/usr/bin:/bin)"}));
}

void TestFetch::makeFiles(const QStringList& entries) {
    // "x:PATH" the fake tool (a link to it), "r:PATH" a copy that may not be executed, "d:PATH"
    // a folder, "m:PATH" a folder without a tool, "t:PATH=TEXT" a text file; under the home.
    for (const QString& entry : entries) {
        // The letter is at index 0 and the path starts at index 2, after the colon.
        const QChar kind = entry.at(0);
        QString path = tmp_->filePath(entry.mid(2));
        if (kind == u't') {
            // The first equals sign ends the file name and later ones belong to the text. So
            // t:.npmrc=prefix=/x writes prefix=/x into .npmrc.
            const qsizetype equals = path.indexOf(u'=');
            QDir().mkpath(QFileInfo(path.first(equals)).path());
            writeFile(path.first(equals), path.sliced(equals + 1).toUtf8());
            continue;
        }
        // Both letters make a plain folder. They differ for the reader of the data: with d the
        // folder stands where the tool's file should be, with m the tool is missing from it.
        if (kind == u'm' || kind == u'd') {
            QDir().mkpath(path);
            continue;
        }
        const QString dir = QFileInfo(path).path();
        QDir().mkpath(dir);
        // Lets the tool answer and end by itself if it is started. The file that may not be
        // executed gets them too, so that a wrong start would be seen as such.
        writeFile(dir + QStringLiteral("/reply"), signedOutAnswer + '\n');
        writeFile(dir + QStringLiteral("/exit"), "0");
        if (kind == u'x') {
            QVERIFY(QFile::link(QStringLiteral(METERLING_FAKES "/claude-replies"), path));
        } else {
            // Copied for the sake of the next line, which would otherwise change the shared fake
            // through the link.
            QVERIFY(QFile::copy(QStringLiteral(METERLING_FAKES "/claude-replies"), path));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        }
    }
}

QStringList TestFetch::startedTools() const {
    // Each start leaves its arguments beside the tool.
    QStringList started;
    // Hidden is needed because many tools lie in folders such as .local and .nvm, which the
    // iterator would pass over without it. The start would then go unnoticed.
    QDirIterator it(tmp_->path(), {QStringLiteral("args")}, QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    // Gives the folder of each args file relative to the test's folder, such as .local/bin. Two
    // tools started by mistake give two entries, which no expected list allows.
    while (it.hasNext())
        started << QDir(tmp_->path()).relativeFilePath(QFileInfo(it.next()).path());
    return started;
}

void TestFetch::fakeHomes_data() {
    QTest::addColumn<QStringList>("files"); // see makeFiles
    QTest::addColumn<QString>("path");      // PATH, its folders under the home
    QTest::addColumn<QString>("started");   // the folder of the tool started; "" for none
    // Read just for rows that start a tool; the row that finds nothing returns before it matters.
    QTest::addColumn<bool>("ownFolderFirst");
    const QString nvm = QStringLiteral(".nvm/versions/node/");
    QTest::newRow("~/.local/bin") << QStringList{"x:.local/bin/claude"} << ""
                                  << ".local/bin" << false;
    QTest::newRow("nvm") << QStringList{"x:" + nvm + "v20.3.0/bin/claude"} << ""
                         << nvm + "v20.3.0/bin" << true;
    QTest::newRow("fnm")
        << QStringList{"x:.local/share/fnm/node-versions/v20.3.0/installation/bin/claude"} << ""
        << ".local/share/fnm/node-versions/v20.3.0/installation/bin" << true;
    QTest::newRow("fnm's older folder")
        << QStringList{"x:.fnm/node-versions/v18.0.0/installation/bin/claude"} << ""
        << ".fnm/node-versions/v18.0.0/installation/bin" << true;
    QTest::newRow("volta") << QStringList{"x:.volta/bin/claude"} << ""
                           << ".volta/bin" << true;
    QTest::newRow("npm user prefix") << QStringList{"x:.npm-global/bin/claude"} << ""
                                     << ".npm-global/bin" << true;
    // The text ${HOME} is written to the file as it stands, so this row also covers its
    // replacement by the home during the search.
    QTest::newRow("the prefix of ~/.npmrc")
        << QStringList{"t:.npmrc=prefix=${HOME}/npm-packages", "x:npm-packages/bin/claude"} << ""
        << "npm-packages/bin" << true;
    QTest::newRow("Homebrew in the home") << QStringList{"x:.linuxbrew/bin/claude"} << ""
                                          << ".linuxbrew/bin" << true;
    QTest::newRow("Claude Code's older local install")
        << QStringList{"x:.claude/local/claude"} << ""
        << ".claude/local" << true;
    // The folder named empty is not created, so a PATH entry that does not exist must not stop the
    // search for the next one.
    QTest::newRow("only on the PATH, in its second folder")
        << QStringList{"x:tools/claude"} << "empty:tools"
        << "tools" << true;
    // Both folders hold a usable tool, and the order on the PATH decides between them, not the
    // order in which they were made.
    QTest::newRow("the PATH's first folder of two")
        << QStringList{"x:b/claude", "x:a/claude"} << "a:b"
        << "a" << true;
    QTest::newRow("~/.local/bin before nvm")
        << QStringList{"x:" + nvm + "v20.3.0/bin/claude", "x:.local/bin/claude"} << ""
        << ".local/bin" << false;
    QTest::newRow("nvm before the PATH")
        << QStringList{"x:tools/claude", "x:" + nvm + "v20.3.0/bin/claude"} << "tools"
        << nvm + "v20.3.0/bin" << true;
    QTest::newRow("the npm user prefix before the older local install")
        << QStringList{"x:.claude/local/claude", "x:.npm-global/bin/claude"} << ""
        << ".npm-global/bin" << true;
    QTest::newRow("a file that may not be executed is passed over")
        << QStringList{"r:" + nvm + "v20.3.0/bin/claude", "x:tools/claude"} << "tools"
        << "tools" << true;
    QTest::newRow("a folder named claude is passed over")
        << QStringList{"d:.volta/bin/claude", "x:.npm-global/bin/claude"} << ""
        << ".npm-global/bin" << true;
    QTest::newRow("nvm: v20 before v18")
        << QStringList{"x:" + nvm + "v18.20.1/bin/claude", "x:" + nvm + "v20.3.0/bin/claude"} << ""
        << nvm + "v20.3.0/bin" << true;
    QTest::newRow("nvm: v10 before v9")
        << QStringList{"x:" + nvm + "v9.11.2/bin/claude", "x:" + nvm + "v10.0.0/bin/claude"} << ""
        << nvm + "v10.0.0/bin" << true;
    // The newer version has a bin folder but no claude in it, so finding the newest folder is not
    // enough.
    QTest::newRow("nvm: the newest version that holds the tool")
        << QStringList{"x:" + nvm + "v18.20.1/bin/claude", "m:" + nvm + "v22.1.0/bin"} << ""
        << nvm + "v18.20.1/bin" << true;
    // Combines a file without execute permission, a version without the tool and a folder named
    // claude, one of them on the PATH. None may count as a tool.
    QTest::newRow("nothing anywhere")
        << QStringList{"r:.local/bin/claude", "m:" + nvm + "v20.3.0/bin", "d:tools/claude"}
        << "tools"
        << "" << false;
}

// A home of the test's own (and a PATH in it) with the tool in some of the places: the right one
// is started, with its own folder first on PATH where that is promised.
void TestFetch::fakeHomes() {
    QFETCH(QStringList, files);
    QFETCH(QString, path);
    QFETCH(QString, started);
    QFETCH(bool, ownFolderFirst);
    makeFiles(files);
    if (QTest::currentTestFailed())
        return;
    // Turns the row's names into full paths under the test's folder, as relative entries of a PATH
    // are left out. An empty text gives no folders at all.
    QStringList folders;
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts))
        folders << tmp_->filePath(folder);
    const FilesUnder probe(tmp_->path());
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    // The PATH to search comes through the options, so this process's own PATH, with whatever is
    // installed there, is not changed or relied on.
    options.searchPath = QFile::encodeName(folders.join(u':'));
    fetch(options, &probe);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(startedTools(), started.isEmpty() ? QStringList() : QStringList{started});
    if (started.isEmpty()) {
        QCOMPARE(result_->kind(), UsageResult::Case::notFound);
        // The PATH is the last place named, written out whole with its folders in order.
        QCOMPARE(result_->search().places.last(),
                 QStringLiteral("PATH (") + folders.join(u':') + u')');
        QCOMPARE(log_.lines, QStringList());
        return;
    }
    QCOMPARE(result_->kind(), UsageResult::Case::signedOut);
    // The entries are separated by zero bytes. Asking the list for one compares whole entries, so
    // a PATH with a folder too many fails.
    const QByteArrayList environ = readFile(tmp_->filePath(started + "/environ")).split('\0');
    // For .volta/bin this gives the full path of that folder, a colon and then the standard
    // folders; for .local/bin the standard folders stand alone.
    const QByteArray expectedPath =
        (ownFolderFirst ? QFile::encodeName(tmp_->filePath(started)) + ':' : QByteArray()) +
        standardPath;
    QVERIFY2(environ.contains("PATH=" + expectedPath), expectedPath.constData());
}

void TestFetch::configuredPath_data() {
    QTest::addColumn<QString>("claudePath"); // "<home>" for the test's home
    QTest::addColumn<QStringList>("files");  // see makeFiles
    QTest::addColumn<QString>("started");    // the folder of the tool started; "" for none
    QTest::addColumn<QString>("fault");
    // Usable tools in a standard place and on the PATH. With the setting given, neither may be
    // started, whether or not the set path works.
    const QStringList elsewhere{"x:.local/bin/claude", "x:bin/claude"};
    QTest::newRow("the path set, and nowhere else")
        << "<home>/opt/claude/claude" << elsewhere + QStringList{"x:opt/claude/claude"}
        << "opt/claude"
        << "";
    // A tool does exist at bin/claude under the home, so the path is refused for its form and not
    // because the file is missing.
    QTest::newRow("a relative path") << "bin/claude" << elsewhere << ""
                                     << R"(claudePath "bin/claude" is not a full path)";
    // The home's .local/bin holds a tool, so this row would start it if the ~ were replaced by the
    // home.
    QTest::newRow("~ is not a full path")
        << "~/.local/bin/claude" << elsewhere << ""
        << R"(claudePath "~/.local/bin/claude" is not a full path)";
    QTest::newRow("a file that may not be executed")
        << "<home>/tools/claude" << elsewhere + QStringList{"r:tools/claude"} << ""
        << R"(claudePath "<home>/tools/claude" is not an executable file)";
    QTest::newRow("a folder") << "<home>/tools/claude" << elsewhere + QStringList{"d:tools/claude"}
                              << ""
                              << R"(claudePath "<home>/tools/claude" is not an executable file)";
    QTest::newRow("nothing there")
        << "<home>/tools/claude" << elsewhere << ""
        << R"(claudePath "<home>/tools/claude" is not an executable file)";
}

// The "claudePath" setting is the only place looked at; a value that cannot be used is said, not
// passed over for the standard places.
void TestFetch::configuredPath() {
    QFETCH(QString, claudePath);
    QFETCH(QStringList, files);
    QFETCH(QString, started);
    QFETCH(QString, fault);
    makeFiles(files);
    if (QTest::currentTestFailed())
        return;
    const FilesUnder probe(tmp_->path());
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    // Makes the second tool of elsewhere reachable through the PATH, so falling back to the
    // standard search would be noticed.
    options.searchPath = QFile::encodeName(tmp_->filePath(QStringLiteral("bin")));
    // The placeholder is filled in here because the temporary folder's name is not known when the
    // data is made.
    fetch(options, &probe, claudePath.replace(QStringLiteral("<home>"), tmp_->path()));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(startedTools(), started.isEmpty() ? QStringList() : QStringList{started});
    QCOMPARE(result_->kind(),
             started.isEmpty() ? UsageResult::Case::notFound : UsageResult::Case::signedOut);
    QCOMPARE(result_->search().fault, fault.replace(QStringLiteral("<home>"), tmp_->path()));
    // Holds for failure and success alike: with the setting given, no standard places are named as
    // searched.
    QCOMPARE(result_->search().places, QStringList());
    // A tool from the setting gets its own folder first on PATH wherever it lies.
    if (!started.isEmpty())
        QVERIFY(readFile(tmp_->filePath(started + "/environ"))
                    .split('\0')
                    .contains("PATH=" + QFile::encodeName(tmp_->filePath(started)) + ':' +
                              standardPath));
}

void TestFetch::homeDirectory_data() {
    // `home` as $HOME is set; "<tmp>" stands for the test's directory, "<unset>" for no HOME.
    QTest::addColumn<QString>("home");
    QTest::addColumn<bool>("fromPasswd");
    QTest::newRow("$HOME") << "<tmp>" << false;
    // The tool is expected to get HOME without the slash at the end, so the value is tidied before
    // it is passed on.
    QTest::newRow("$HOME with a trailing slash") << "<tmp>/" << false;
    QTest::newRow("empty $HOME") << "" << true;
    QTest::newRow("no $HOME") << "<unset>" << true;
}

// Tells from the HOME the tool received which folder the fetcher took as home. The outcome of the
// fetch is not checked, as no reply is prepared.
void TestFetch::homeDirectory() {
    QFETCH(QString, home);
    QFETCH(bool, fromPasswd);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/exit"), "0");
    FetchOptions options;
    // In the other rows no locations are given, so finding the fake at all shows that the folder
    // from $HOME is also the one searched.
    if (fromPasswd) // the fake must not be looked for in the real home
        options.locations = {QFile::encodeName(dir + QStringLiteral("/claude"))};
    // Unset and empty are separate states of the variable, and both must lead to the home in the
    // user database.
    if (home == u"<unset>")
        qunsetenv("HOME");
    else
        qputenv("HOME", home.replace(QStringLiteral("<tmp>"), tmp_->path()).toLocal8Bit());
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    const QString expected =
        fromPasswd ? QString::fromLocal8Bit(::getpwuid(::getuid())->pw_dir) : tmp_->path();
    QVERIFY(readFile(dir + QStringLiteral("/environ"))
                .split('\0')
                .contains("HOME=" + expected.toLocal8Bit()));
}

// Compares the arguments, the environment, the working folder and the request as wholes, so
// anything added to what the tool gets has to be added here too.
void TestFetch::childGetsExactlyItsSetting() {
    const QString dir = tmp_->filePath(QStringLiteral("bin"));
    const QString tool = installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/reply"), signedOutAnswer + '\n');
    const QString work = tmp_->filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    // The tool's working folder is expected to be this one, which is checked below.
    qputenv("TMPDIR", work.toLocal8Bit());
    qputenv("METERLING_TEST_SECRET", "must not reach the tool");

    FetchOptions options;
    // Here the home is just passed on as HOME; the tool itself is found through locations.
    options.home = "/home/someone";
    options.locations = {QFile::encodeName(tool)};
    fetch(options);
    // Removed before the first return that a failed fetch can cause, because cleanup() does not
    // restore this variable.
    qunsetenv("METERLING_TEST_SECRET");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::signedOut);

    QList<QByteArray> args = readFile(dir + QStringLiteral("/args")).split('\0');
    // Each argument ends with a zero byte, so splitting leaves one empty part too many. The last
    // argument is itself empty and must remain after this one is taken off.
    QCOMPARE(args.takeLast(), QByteArray()); // after the last terminator
    QCOMPARE(args, QList<QByteArray>({"-p", "--input-format", "stream-json", "--output-format",
                                      "stream-json", "--verbose", "--no-session-persistence",
                                      "--strict-mcp-config", "--setting-sources", ""}));

    QList<QByteArray> environ = readFile(dir + QStringLiteral("/environ")).split('\0');
    QCOMPARE(environ.takeLast(), QByteArray());
    // The order of the variables carries no meaning, so both sides are compared sorted.
    std::sort(environ.begin(), environ.end());
    const QByteArray user = ::getpwuid(::getuid())->pw_name;
    // The list is complete: neither TMPDIR nor the variable set above may appear in it, and the
    // user's name is the one from the user database.
    QCOMPARE(environ,
             QList<QByteArray>({"DISABLE_AUTOUPDATER=1", "DISABLE_ERROR_REPORTING=1",
                                "DISABLE_TELEMETRY=1", "HOME=/home/someone", "LANG=en_US.UTF-8",
                                "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "USER=" + user}));

    // The temporary folder may be reached through a link, so its resolved path is compared.
    // Trimming removes the line end after the folder's name.
    QCOMPARE(readFile(dir + QStringLiteral("/cwd")).trimmed(),
             QDir(work).canonicalPath().toLocal8Bit());

    const QByteArray request =
        R"({"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}})"
        "\n";
    // Counts the bytes with the line feed, so an unintended change to the literal above is noticed
    // before it is compared.
    QCOMPARE(request.size(), 100);
    QCOMPARE(readFile(dir + QStringLiteral("/request")), request);
    QCOMPARE(readFile(dir + QStringLiteral("/input-state")), QByteArray("open\n"));
}

// A home folder whose name is not valid UTF-8 reaches stat, exec and the tool's HOME byte for
// byte.
void TestFetch::homeThatIsNotUtf8() {
    // In UTF-8 the byte E9 must be followed by two continuation bytes, and the letter n is not
    // one, so the name cannot be decoded. Going through QString could replace the byte, and the
    // path would then name another folder.
    const QByteArray home = QFile::encodeName(tmp_->path()) + "/lat\xe9n";
    const QByteArray bin = home + "/.local/bin";
    // The system calls take the bytes as they are, which the helpers with QString parameters would
    // not ensure. Each level is made in turn, since mkdir creates no parents.
    for (const QByteArray& dir : {home, home + "/.local", bin})
        QVERIFY(::mkdir(dir.constData(), 0700) == 0);
    QVERIFY(::symlink(METERLING_FAKES "/claude-replies", (bin + "/claude").constData()) == 0);
    const int reply = ::open((bin + "/reply").constData(), O_WRONLY | O_CREAT, 0600);
    QVERIFY(reply >= 0);
    const QByteArray line = signedOutAnswer + '\n';
    QCOMPARE(::write(reply, line.constData(), line.size()), line.size());
    ::close(reply);
    qputenv("HOME", home);
    // With no options the home comes from $HOME and the standard search finds the fake in its
    // .local/bin.
    fetch({});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::signedOut);
    QByteArray environ;
    const int fd = ::open((bin + "/environ").constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    char buffer[4096];
    // An environment can be longer than the buffer, so reading goes on until nothing is left.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        environ.append(buffer, n);
    ::close(fd);
    QVERIFY(environ.split('\0').contains("HOME=" + home));
}

void TestFetch::outcomes_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errorOutput");
    QTest::addColumn<int>("exitStatus"); // -1: the tool waits for the end of its input
    QTest::addColumn<int>("maxLineBytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("session");     // for ok
    QTest::addColumn<QStringList>("log"); // patterns, matched whole

    const auto ok = int(UsageResult::Case::ok);
    const auto failed = int(UsageResult::Case::failed);
    const auto signedOut = int(UsageResult::Case::signedOut);
    const QString asking = QStringLiteral("asking Claude Code");
    // The log column holds patterns, and JSON is full of characters with a meaning in them, so the
    // quoted reply is escaped to match as plain text.
    const auto reply = [](const QByteArray& line) {
        return QRegularExpression::escape(QStringLiteral("Claude Code reply: ") +
                                          QString::fromUtf8(line));
    };
    // The brackets form a group in the pattern and are not part of the message: 5|-1 accepts a
    // line that ends in exit 5 or in exit -1.
    const auto ended = [](const char* statuses) {
        return QStringLiteral("Claude Code ended without an answer, exit (%1)")
            .arg(QLatin1String(statuses));
    };
    // Far above the length of the lines used with it, so the bound plays no part in those rows.
    const int big = 4 * 1024 * 1024;

    // An empty line, a line that is not JSON and JSON of another type come first. Each has to be
    // passed over without ending the fetch.
    QTest::newRow("answer after other lines")
        << "\nplain text\n{\"type\":\"system\",\"subtype\":\"init\"}\n" + okAnswer(42) + "\n"
        << QByteArray() << -1 << big << ok << 42 << QStringList{asking};
    // The tool exits here, as the missing line feed means that just the end of the output can
    // complete the line.
    QTest::newRow("last line without a line feed")
        << okAnswer(7) << QByteArray() << 0 << big << ok << 7 << QStringList{asking};
    QTest::newRow("CRLF line end") << okAnswer(8) + "\r\n"
                                   << QByteArray() << -1 << big << ok << 8 << QStringList{asking};
    QTest::newRow("signed out") << signedOutAnswer + "\n"
                                << QByteArray() << -1 << big << signedOut << 0
                                << QStringList{asking};
    QTest::newRow("failed answer is logged")
        << failedAnswer + "\n"
        << QByteArray() << -1 << big << failed << 0 << QStringList{asking, reply(failedAnswer)};

    // 1,000 characters, each of two code points; the log keeps the first 300 whole.
    const QByteArray head = R"({"type":"control_response","response":{"subtype":"error","error":")";
    // A letter and a combining accent: one character to a reader, but two code points and three
    // bytes in UTF-8.
    const QByteArray accented = QStringLiteral("e\u0301").toUtf8();
    // The head is 66 plain characters and the closing text 3, so 931 accented letters make 1,000
    // in all. The log is to keep the head and 234 letters, which is 300 characters but 768 bytes,
    // so cutting by bytes or code points would fail the row.
    const QByteArray longFailure = head + accented.repeated(1000 - head.size() - 3) + "\"}}";
    QTest::newRow("long failed answer logged by 300 characters")
        << longFailure + "\n"
        << QByteArray() << -1 << big << failed << 0
        << QStringList{asking, reply(head + accented.repeated(300 - head.size()))};

    // A complete answer on standard error does not count, and neither does the exit status 0:
    // without an answer on standard output the fetch has failed.
    QTest::newRow("standard error is not read")
        << QByteArray() << okAnswer(1) + "\n"
        << 0 << big << failed << 0 << QStringList{asking, ended("0|-1")};
    QTest::newRow("ends without an answer") << QByteArray("hello\n") << QByteArray() << 5 << big
                                            << failed << 0 << QStringList{asking, ended("5|-1")};
    // The first line is broken both as UTF-8 and as JSON. The row shows that reading goes on with
    // the next line.
    QTest::newRow("invalid UTF-8 skipped")
        << "\xff\xfe{\"type\":\"control_response\"\n" + signedOutAnswer + "\n"
        << QByteArray() << -1 << big << signedOut << 0 << QStringList{asking};

    const QByteArray answer = okAnswer(9);
    // Spaces bring the line to exactly 200 bytes, which equals the bound. The line feed is not
    // counted, and spaces after the JSON do no harm.
    QTest::newRow("line at the bound kept")
        << answer + QByteArray(200 - answer.size(), ' ') + "\n"
        << QByteArray() << -1 << 200 << ok << 9 << QStringList{asking};
    // One space more makes 201 bytes, so the good answer is dropped. The signed-out line after it
    // decides the result, which shows that reading resumes at the next line.
    QTest::newRow("line over the bound skipped")
        << answer + QByteArray(201 - answer.size(), ' ') + "\n" + signedOutAnswer + "\n"
        << QByteArray() << -1 << 200 << signedOut << 0 << QStringList{asking};
}

void TestFetch::outcomes() {
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);
    QFETCH(int, exitStatus);
    QFETCH(int, maxLineBytes);
    QFETCH(int, kind);
    QFETCH(int, session);
    QFETCH(QStringList, log);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-replies"), dir);
    writeFile(dir + QStringLiteral("/reply"), output);
    if (!errorOutput.isEmpty())
        writeFile(dir + QStringLiteral("/stderr"), errorOutput);
    // For -1 no exit file is written, and the fake then stays until its input ends.
    if (exitStatus >= 0)
        writeFile(dir + QStringLiteral("/exit"), QByteArray::number(exitStatus));
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    options.maxLineBytes = maxLineBytes;
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(int(result_->kind()), kind);
    // The session figure is there just for an ok result; other kinds have no usage to read.
    if (result_->kind() == UsageResult::Case::ok)
        QCOMPARE(result_->usage()->session->percent, session);
    // Compared before the loop so that both lists can be indexed alike and an extra message fails
    // the row.
    QCOMPARE(log_.lines.size(), log.size());
    for (int i = 0; i < log.size(); ++i) {
        // Anchored, so a pattern that matches a part of the line is not enough.
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(log[i]));
        QVERIFY2(pattern.match(log_.lines[i]).hasMatch(), qPrintable(log_.lines[i]));
    }
}

void TestFetch::misbehavingTools_data() {
    QTest::addColumn<QString>("fake");
    QTest::addColumn<QString>("waitFor"); // before the request: "exit", a file of the fake, or ""
    QTest::addColumn<QString>("logged");  // the second log line, a pattern; empty: none
    // Ten minutes is far longer than the 30 s fetch() waits, so those rows fail unless something
    // other than the time limit ends the fetch.
    QTest::addColumn<int>("timeLimit");   // milliseconds
    const QString ended = QStringLiteral("Claude Code ended without an answer, exit ");
    // 15 is the number of SIGTERM, and the 9 in the next row that of SIGKILL, which follows when
    // the first signal is ignored for the length of killGrace.
    QTest::newRow("silent: ended by the time limit") << "claude-silent"
                                                     << "" << ended + "(15|-1)" << 300;
    QTest::newRow("ignores termination: killed") << "claude-stubborn"
                                                 << "stubborn" << ended + "(9|-1)" << 300;
    // The time limit would end the helper too; it must not be what ends this fetch.
    QTest::newRow("helper holds the output") << "claude-grandchild"
                                             << "grandchild.pid" << ended + "4" << 600'000;
    QTest::newRow("helper ignores termination: killed")
        << "claude-grandchild-stubborn"
        << "grandchild.pid" << ended + "4" << 600'000;
    // Waiting for the exit first makes sure that the request goes to a process that is gone, not
    // to one that may still be ending.
    QTest::newRow("gone before the request is written") << "claude-exits"
                                                        << "exit" << ended + "3" << 600'000;
    // The file has execute permission, so the search accepts it and the asking line is logged, but
    // the interpreter it names does not exist and the start fails.
    QTest::newRow("cannot be started") << "not-executable"
                                       << ""
                                       << "" << 600'000;
}

void TestFetch::misbehavingTools() {
    QFETCH(QString, fake);
    QFETCH(QString, waitFor);
    QFETCH(QString, logged);
    QFETCH(int, timeLimit);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    if (fake == u"not-executable") {
        QDir().mkpath(dir);
        writeFile(dir + QStringLiteral("/claude"), "#!/nonexistent/interpreter\n");
        QFile::setPermissions(dir + QStringLiteral("/claude"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else {
        installFake(fake, dir);
    }
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    options.timeLimit = std::chrono::milliseconds(timeLimit);
    // Short waits keep the rows quick. The first separates the request to end from the kill, the
    // second bounds the reading that goes on after the tool has exited.
    options.killGrace = 300ms;
    options.drainAfterExit = 300ms;
    // Blocks without running the event loop, so the fetch cannot move on until the fake has
    // reached the state the row needs.
    options.afterLaunch = [&](qint64 pid) {
        // WNOWAIT leaves the ended process to be reaped later. Without it the exit status would be
        // taken here and the child process set could not collect it.
        if (waitFor == u"exit") {
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        } else if (!waitFor.isEmpty()) {
            // Polls every 10 ms for up to 10 s and then goes on even if the file has not appeared.
            for (int i = 0; i < 1000 && !QFile::exists(dir + u'/' + waitFor); ++i)
                ::usleep(10'000);
        }
    };
    fetch(options);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result_->kind(), UsageResult::Case::failed);
    QCOMPARE(log_.lines.size(), logged.isEmpty() ? 1 : 2);
    QCOMPARE(log_.lines[0], QStringLiteral("asking Claude Code"));
    if (!logged.isEmpty())
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(logged))
                     .match(log_.lines[1])
                     .hasMatch(),
                 qPrintable(log_.lines[1]));
    // The helper is a child of the tool, so reaping the tool does not show that the helper has
    // ended too.
    if (waitFor == u"grandchild.pid") {
        // The helper is in the tool's process group and gets the termination request too; one
        // that ignores it is killed after the grace.
        const qint64 helper =
            readFile(dir + QStringLiteral("/grandchild.pid")).trimmed().toLongLong();
        // A missing file reads as text without digits, which converts to 0 and is caught here.
        QVERIFY(helper > 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(helper), 10'000);
    }
}

// A fetcher that goes while its fetch waits for the tool ends the fetch quietly; the set that
// started the tool still ends and reaps it.
void TestFetch::fetcherDestroyedMidway() {
    // Builds the fetcher by hand and not through fetch(), which waits for a result, because here
    // the fetcher has to go before there is one.
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-silent"), dir);
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    const QStringList fdsBefore = openDescriptors();
    int calls = 0;
    ChildProcessSet children;
    BootTimerFactory timers;
    const fakes::FakeSettings settings;
    const SystemFileProbe files;
    auto fetcher =
        std::make_unique<ClaudeCodeFetcher>(log_, children, timers, settings, files, options);
    fetcher->fetchUsage(Account{}, [&](UsageResult) { ++calls; });
    // The tool is started inside fetchUsage, so the fetch is under way although no event has been
    // handled yet.
    QCOMPARE(children.size(), 1);
    fetcher.reset();
    QVERIFY(reapedInTime(children));
    // Gives a call that might still be queued the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(calls, 0);
    // No message about the end follows, although the tool did end without an answer.
    QCOMPARE(log_.lines, QStringList{"asking Claude Code"});
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore);
}

// Asked for what uses the limits, the tool that gave the figures is asked again on the same
// process, after they were handed on, and the fetch ends with that answer, whatever it is.
void TestFetch::behaviorsAfterTheFigures_data() {
    QTest::addColumn<QByteArray>("reply");     // to the figures' request
    QTest::addColumn<QByteArray>("scanReply"); // to the second; empty: none
    QTest::addColumn<int>("scanExit");         // -1: the tool stays at the second request
    QTest::addColumn<int>("requests");         // request lines the tool read
    QTest::addColumn<QString>("top");          // the week's top behavior; "-": no report
    QTest::addColumn<QString>("logged");       // the last log line, a pattern

    const QString asked = QStringLiteral("asking Claude Code what uses the limits");
    QTest::newRow("report") << okAnswer(42) + "\n"
                            << behaviorsAnswer(weekOfLongContext) + "\n"
                            << -1 << 2 << "long_context" << asked;
    // The first answer has the right form but the id of the earlier request. If it were taken, the
    // top behavior would be cron.
    QTest::newRow("the answer to another request is not it")
        << okAnswer(42) + "\n"
        << behaviorsAnswer(R"({"week":{"behaviors":[{"key":"cron","pct":50}]}})", "1") + "\n" +
               behaviorsAnswer(weekOfLongContext) + "\n"
        << -1 << 2 << "long_context" << asked;
    // The scan was answered, but with nothing in it. The callback is still expected, without a
    // report.
    QTest::newRow("none given") << okAnswer(42) + "\n"
                                << behaviorsAnswer("null") + "\n"
                                << -1 << 2 << "-" << asked;
    QTest::newRow("error answer")
        << okAnswer(42) + "\n"
        << QByteArray(
               R"({"type":"control_response","response":{"subtype":"error","request_id":"2"}})"
               "\n")
        << -1 << 2 << "-" << asked;
    QTest::newRow("tool ends instead")
        << okAnswer(42) + "\n"
        << QByteArray() << 3 << 2 << "-"
        << "Claude Code ended without saying what uses the limits, exit (3|-1)";
    // The limit of 300 ms set in the test appears as 0 because the message gives whole seconds.
    QTest::newRow("no answer within the scan's time limit")
        << okAnswer(42) + "\n"
        << QByteArray() << -1 << 2 << "-"
        << "Claude Code did not say what uses the limits within 0 s";
    // A scan answer is prepared, yet just one request may be made. The scan's callback is still
    // expected, without a report, so a caller who waits for it is not left waiting.
    QTest::newRow("signed out: not asked") << signedOutAnswer + "\n"
                                           << behaviorsAnswer(weekOfLongContext) + "\n"
                                           << -1 << 1 << "-"
                                           << "asking Claude Code";
}

// Plays both requests of a fetch with one fake and checks the order of the two callbacks, the
// requests the tool read and the report.
void TestFetch::behaviorsAfterTheFigures() {
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, scanReply);
    QFETCH(int, scanExit);
    QFETCH(int, requests);
    QFETCH(QString, top);
    QFETCH(QString, logged);
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-scan"), dir);
    writeFile(dir + QStringLiteral("/reply"), reply);
    if (!scanReply.isEmpty())
        writeFile(dir + QStringLiteral("/scan-reply"), scanReply);
    if (scanExit >= 0)
        writeFile(dir + QStringLiteral("/scan-exit"), QByteArray::number(scanExit));
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    // Applies to all rows, so a fake that does answer has to do so within this time.
    options.scanTimeLimit = 300ms;
    options.killGrace = 300ms;
    options.drainAfterExit = 300ms;
    const QStringList fdsBefore = openDescriptors();
    // Both callbacks add to the same list, which makes their order visible as well as their
    // number.
    QStringList order;
    std::optional<Behaviors> report;
    ChildProcessSet children;
    BootTimerFactory timers;
    const fakes::FakeSettings settings;
    const SystemFileProbe files;
    ClaudeCodeFetcher fetcher(log_, children, timers, settings, files, options);
    // The second callback is what asks for the scan; fetch() passes none, and its fetches end with
    // the figures.
    fetcher.fetchUsage(
        Account{}, [&](const UsageResult& result) { order << outcomeName(result.kind()); },
        [&](const std::optional<Behaviors>& behaviors) {
            order << QStringLiteral("scanned");
            report = behaviors;
        });
    QTRY_VERIFY_WITH_TIMEOUT(order.size() == 2, 30'000);
    QVERIFY(reapedInTime(children));
    QTRY_COMPARE(fetcher.fetches(), 0);
    QCoreApplication::processEvents();
    // By now the tool is reaped and waiting events are handled, so a callback that ran twice would
    // make the list too long. Two requests go with ok, as the scan follows figures alone.
    QCOMPARE(order, (QStringList{requests == 2 ? "ok" : "signedOut", "scanned"}));
    const QList<QByteArray> lines = readFile(dir + QStringLiteral("/requests")).split('\n');
    // The line feed after the last request leaves an empty part at the end, so two requests give
    // three parts.
    QCOMPARE(lines.size(), requests + 1);
    QCOMPARE(lines[0] + '\n', usageRequestLine());
    if (requests == 2)
        QCOMPARE(lines[1] + '\n', behaviorsRequestLine());
    // One tool process for both requests.
    QCOMPARE(readFile(dir + QStringLiteral("/starts")).count('\n'), 1);
    // The first behavior in the list is taken as the top one. The dash stands for a scan that
    // ended without a report.
    QCOMPARE(report ? report->week->behaviors.front().key : QStringLiteral("-"), top);
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(logged))
                 .match(log_.lines.last())
                 .hasMatch(),
             qPrintable(log_.lines.join(u'|')));
    QCOMPARE(childProcesses(), QStringList());
    QCOMPARE(openDescriptors(), fdsBefore);
}

// The figures are handed on while the tool is still scanning its transcripts.
void TestFetch::figuresBeforeASlowScan() {
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-scan"), dir);
    writeFile(dir + QStringLiteral("/reply"), okAnswer(42) + "\n");
    writeFile(dir + QStringLiteral("/scan-reply"), behaviorsAnswer(weekOfLongContext) + "\n");
    // Its presence makes the fake hold back the second answer until scan-go exists; the content
    // does not matter.
    writeFile(dir + QStringLiteral("/scan-wait"), "");
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    std::optional<UsageResult> figures;
    // The outer optional tells whether the callback has run and the inner one whether it brought a
    // report.
    std::optional<std::optional<Behaviors>> scanned;
    ChildProcessSet children;
    BootTimerFactory timers;
    const fakes::FakeSettings settings;
    const SystemFileProbe files;
    ClaudeCodeFetcher fetcher(log_, children, timers, settings, files, options);
    fetcher.fetchUsage(
        Account{}, [&](const UsageResult& result) { figures = result; },
        [&](const std::optional<Behaviors>& behaviors) { scanned = behaviors; });
    QTRY_VERIFY_WITH_TIMEOUT(figures.has_value(), 30'000);
    QCOMPARE(figures->usage()->session->percent, 42);
    // The second request has reached the tool, which has not answered it.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(dir + QStringLiteral("/requests")).count('\n'), 2, 30'000);
    // An answer to the scan that had come too early would be delivered here, before the check that
    // there is none.
    QCoreApplication::processEvents();
    QVERIFY(!scanned);
    // The tool that gave the figures is still running and is the only one, so the scan uses the
    // same process.
    QCOMPARE(children.size(), 1);
    // Releases the answer. Before this the test has established that figures were handed on, so
    // the order does not depend on timing.
    writeFile(dir + QStringLiteral("/scan-go"), "");
    QTRY_VERIFY_WITH_TIMEOUT(scanned.has_value(), 30'000);
    // A scan that ran into its limit or failed would also call back, but with an empty report.
    QVERIFY(scanned->has_value());
    QVERIFY(reapedInTime(children));
}

// A fetcher that goes during the scan ends it quietly: the figures were handed on, the scan's
// callback never runs, and the tool is ended and reaped.
void TestFetch::fetcherDestroyedDuringTheScan() {
    const QString dir = tmp_->filePath(QStringLiteral(".local/bin"));
    installFake(QStringLiteral("claude-scan"), dir);
    writeFile(dir + QStringLiteral("/reply"), okAnswer(42) + "\n");
    // No scan-go is written in this test, so the scan cannot finish by itself before the fetcher
    // is destroyed.
    writeFile(dir + QStringLiteral("/scan-wait"), "");
    FetchOptions options;
    options.home = QFile::encodeName(tmp_->path());
    options.killGrace = 300ms;
    int figures = 0;
    int scans = 0;
    ChildProcessSet children;
    BootTimerFactory timers;
    const fakes::FakeSettings settings;
    const SystemFileProbe files;
    auto fetcher =
        std::make_unique<ClaudeCodeFetcher>(log_, children, timers, settings, files, options);
    fetcher->fetchUsage(
        Account{}, [&](const UsageResult&) { ++figures; },
        [&](const std::optional<Behaviors>&) { ++scans; });
    QTRY_COMPARE_WITH_TIMEOUT(figures, 1, 30'000);
    // Waits until the tool has read the second request. Destroying the fetcher earlier would test
    // the moment between the requests and not the scan.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(dir + QStringLiteral("/requests")).count('\n'), 2, 30'000);
    fetcher.reset();
    QVERIFY(reapedInTime(children));
    QCoreApplication::processEvents();
    // Unlike a scan that fails, which calls back without a report, one whose fetcher is gone must
    // not call back at all: what the callback refers to may be gone as well.
    QCOMPARE(scans, 0);
    QCOMPARE(childProcesses(), QStringList());
}

// Runs the tests with an event loop but no display. The moc output has to be included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"
