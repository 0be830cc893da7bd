#include "claude/ClaudeCode.h"

#include "claude/ClaudeTool.h"
#include "claude/Reply.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/ChildProcess.h"
#include "platform/linux/LineReader.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace meterling {

namespace {

// Sent as these exact bytes: key order and the absence of whitespace matter to nobody but the
// tool, and a JSON writer would promise neither.
constexpr char requestLine[] =
    R"({"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}})"
    "\n";
static_assert(sizeof requestLine - 1 == 100);

constexpr int loggedReplyCharacters = 300;

// Paths stay bytes from the environment and the passwd entry to stat and exec: a home folder
// whose name is not valid UTF-8 must still be found.
QByteArray currentHome() {
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir)
            home = entry->pw_dir;
    }
    while (home.size() > 1 && home.endsWith('/'))
        home.chop(1);
    return home;
}

QByteArray loginName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr && entry->pw_name != nullptr ? QByteArray(entry->pw_name)
                                                         : QByteArray();
}

QByteArray temporaryFolder() {
    QByteArray folder = qgetenv("TMPDIR");
    if (folder.isEmpty())
        folder = "/tmp";
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

// A regular file (after following links) that this user may execute.
bool isExecutableFile(const QByteArray& path) {
    struct stat info {};
    return ::stat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}

SpawnRequest toolRequest(const QByteArray& program, const QByteArray& home,
                         const QByteArray& configDir) {
    SpawnRequest request;
    request.program = program;
    request.arguments = {program};
    for (const QString& argument : usageRequestArguments())
        request.arguments << argument.toUtf8();
    request.environment = {
        "HOME=" + home,          "USER=" + loginName(),
        "LANG=en_US.UTF-8",      "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
        "DISABLE_TELEMETRY=1",   "DISABLE_ERROR_REPORTING=1",
        "DISABLE_AUTOUPDATER=1",
    };
    if (!configDir.isEmpty())
        request.environment << "CLAUDE_CONFIG_DIR=" + configDir;
    request.workingDirectory = temporaryFolder();
    return request;
}

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < count; ++i) {
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

// One fetch from the launch on: the request, the time limit, the answer. It lives until its
// tool has been reaped, which may be after the outcome was handed on.
class Fetch : public QObject {
public:
    Fetch(Log& log, const FetchOptions& options, ChildProcess* child)
        : log_(log), options_(options), child_(child),
          reader_(new LineReader(child->outputFd(), options.maxLineBytes, this)),
          limit_(new BootTimer(this)) {
        // Reaped before an outcome only after the time limit ended it and its group.
        connect(child, &ChildProcess::reaped, this, [this] {
            outputEnded();
            deleteLater();
        });
        connect(child, &ChildProcess::exited, this, &Fetch::toolExited);
        connect(reader_, &LineReader::lineRead, this, &Fetch::takeLine);
        connect(reader_, &LineReader::ended, this, &Fetch::outputEnded);
        connect(limit_, &BootTimer::timeout, this,
                [this] { child_->terminate(options_.killGrace); });
    }

    // Arms the time limit, sends the request and starts reading; `done` gets the outcome
    // unless `context` is destroyed first, which ends the fetch quietly.
    void run(QObject* context, std::function<void(UsageResult)> done) {
        context_ = context;
        done_ = std::move(done);
        connect(context, &QObject::destroyed, this, [this] {
            done_ = nullptr;
            decide(UsageResult::failed());
        });
        if (!limit_->start(options_.timeLimit))
            QTimer::singleShot(options_.timeLimit, limit_, &BootTimer::timeout);
        if (options_.afterLaunch)
            options_.afterLaunch(child_->pid());
        // The input stays open: the tool ends its session when it closes.
        child_->writeInput(QByteArrayView(requestLine, sizeof requestLine - 1));
    }

private:
    void takeLine(QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (const std::optional<UsageResult> result = parseReply(line)) {
            if (result->kind() == UsageResult::Case::failed)
                log_.info("Claude Code reply: %{public}s",
                          {firstCharacters(QString::fromUtf8(line), loggedReplyCharacters)});
            decide(*result);
        }
    }

    // Output a helper of the tool still holds open is not waited for beyond the drain time.
    void toolExited() {
        if (!decided_)
            QTimer::singleShot(options_.drainAfterExit, this, &Fetch::outputEnded);
    }

    void outputEnded() {
        if (decided_)
            return;
        child_->pollExit();
        log_.info("Claude Code ended without an answer, exit %{public}d",
                  {child_->exitValue().value_or(-1)});
        decide(UsageResult::failed());
    }

    // Ends reading with `result`, ends the tool and hands the result on.
    void decide(const UsageResult& result) {
        if (decided_)
            return;
        decided_ = true;
        reader_->stop();
        limit_->stop();
        if (child_) {
            child_->closeOutput();
            child_->closeInput();
            child_->terminate(options_.killGrace);
        }
        if (done_) {
            QTimer::singleShot(0, context_, [done = std::move(done_), result] { done(result); });
            done_ = nullptr;
        }
    }

    Log& log_;
    FetchOptions options_;
    QPointer<ChildProcess> child_;
    LineReader* reader_;
    BootTimer* limit_;
    QObject* context_ = nullptr;
    std::function<void(UsageResult)> done_;
    bool decided_ = false;
};

} // namespace

QByteArrayList toolLocations(const QByteArray& home) {
    return {home + "/.local/bin/claude", "/opt/homebrew/bin/claude", "/usr/local/bin/claude"};
}

void fetchUsage(Log& log, QObject* context, std::function<void(UsageResult)> done,
                const FetchOptions& options) {
    auto post = [&](UsageResult result) {
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
    };
    const QByteArray home = options.home.isEmpty() ? currentHome() : options.home;
    const QByteArrayList locations =
        options.locations.isEmpty() ? toolLocations(home) : options.locations;
    QByteArray program;
    for (const QByteArray& location : locations) {
        if (isExecutableFile(location)) {
            program = location;
            break;
        }
    }
    if (program.isEmpty()) {
        post(UsageResult::notFound());
        return;
    }
    log.info("asking Claude Code");
    ChildProcess* child =
        ChildProcessSet::processWide().spawn(toolRequest(program, home, options.configDir));
    if (child == nullptr) {
        post(UsageResult::failed());
        return;
    }
    (new Fetch(log, options, child))->run(context, std::move(done));
}

void fetchUsage(Log& log, std::function<void(UsageResult)> done, const FetchOptions& options) {
    fetchUsage(log, QCoreApplication::instance(), std::move(done), options);
}

void ClaudeCodeFetcher::fetchUsage(const Account& account, std::function<void(UsageResult)> done) {
    FetchOptions options = options_;
    if (!account.configDir.isEmpty()) {
        options.configDir = QFile::encodeName(account.configDir);
        if (!holdsClaudeLogin(account.configDir)) {
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [done = std::move(done)] { done(UsageResult::signedOut()); });
            return;
        }
    }
    meterling::fetchUsage(log_, std::move(done), options);
}

} // namespace meterling
