#include "claude/ClaudeCode.h"

#include "claude/ClaudeTool.h"
#include "claude/Reply.h"
#include "claude/ToolLookup.h"
#include "platform/LineSource.h"
#include "usage/SettingsTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace meterling {

namespace {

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

constexpr char standardPath[] = "/usr/bin:/bin:/usr/sbin:/sbin";

// The tool's PATH: the standard one, after the tool's own folder where Node.js may be installed
// beside it (a folder whose name holds the separator cannot be on a PATH).
QByteArray toolPath(const ToolLookup& tool) {
    const qsizetype slash = tool.program.lastIndexOf('/');
    const QByteArray folder =
        slash == 0 ? QByteArray("/") : tool.program.first(std::max<qsizetype>(slash, 0));
    if (!tool.ownFolderFirst || folder.isEmpty() || folder.contains(':'))
        return standardPath;
    return folder + ':' + standardPath;
}

SpawnRequest toolRequest(const ToolLookup& tool, const QByteArray& home,
                         const QByteArray& configDir) {
    const QByteArray& program = tool.program;
    SpawnRequest request;
    request.program = program;
    request.arguments = {program};
    for (const QString& argument : usageRequestArguments())
        request.arguments << argument.toUtf8();
    request.environment = {
        "HOME=" + home,           "USER=" + loginName(), "LANG=en_US.UTF-8",
        "PATH=" + toolPath(tool), "DISABLE_TELEMETRY=1", "DISABLE_ERROR_REPORTING=1",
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

} // namespace

// One fetch from the launch on: the request, the time limit, the answer, and, when asked for,
// the second request on the same tool (what uses the limits) and its own time limit. Its fetcher
// holds it until its tool has been reaped, which may be after the outcomes were handed on.
class ClaudeCodeFetcher::Fetch : public QObject {
public:
    Fetch(ClaudeCodeFetcher& owner, FetchOptions options, ChildProcess* child)
        : owner_(owner), options_(std::move(options)), child_(child),
          reader_(child->readOutputLines(options_.maxLineBytes, this)),
          limit_(owner.timers_.makeTimer(this)) {
        // Reaped before an outcome only after the time limit ended it and its group.
        connect(child, &ChildProcess::reaped, this, [this] {
            outputEnded();
            owner_.release(this);
        });
        connect(child, &ChildProcess::exited, this, &Fetch::toolExited);
        connect(reader_, &LineSource::lineRead, this, &Fetch::takeLine);
        connect(reader_, &LineSource::ended, this, &Fetch::outputEnded);
        connect(limit_, &ContinuousTimer::timeout, this, &Fetch::timedOut);
    }

    // A fetch that has not ended yet ends quietly: its tool is asked to end.
    ~Fetch() override {
        done_ = nullptr;
        scanned_ = nullptr;
        end();
    }

    // Arms the time limit, sends the request and starts reading; `done` gets the outcome (and
    // `scanned`, when given, the answer to the second request) unless the fetcher is destroyed
    // first.
    void run(std::function<void(UsageResult)> done,
             std::function<void(std::optional<Behaviors>)> scanned) {
        done_ = std::move(done);
        scanned_ = std::move(scanned);
        arm(options_.timeLimit);
        if (options_.afterLaunch)
            options_.afterLaunch(child_->processId());
        // The input stays open: the tool ends its session when it closes.
        child_->writeInput(usageRequestLine());
    }

private:
    enum class Stage { figures, behaviors, ended };

    void arm(std::chrono::milliseconds limit) {
        const int armed = ++armed_;
        if (!limit_->start(limit))
            QTimer::singleShot(limit, this, [this, armed] {
                if (armed == armed_)
                    timedOut();
            });
    }

    void timedOut() {
        if (stage_ == Stage::behaviors) {
            owner_.log_.info("Claude Code did not say what uses the limits within %{public}d s",
                             {static_cast<int>(options_.scanTimeLimit.count() / 1000)});
            scanEnded(std::nullopt);
        } else if (child_) {
            // The outcome follows when the tool has gone (outputEnded).
            child_->terminate(options_.killGrace);
        }
    }

    void takeLine(QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (stage_ == Stage::behaviors) {
            if (const std::optional<BehaviorsAnswer> answer = parseBehaviorsReply(line))
                scanEnded(answer->behaviors);
            return;
        }
        if (const std::optional<UsageResult> result = parseReply(line)) {
            if (result->kind() == UsageResult::Case::failed)
                owner_.log_.info("Claude Code reply: %{public}s",
                                 {firstCharacters(QString::fromUtf8(line), loggedReplyCharacters)});
            decide(*result);
        }
    }

    // Output a helper of the tool still holds open is not waited for beyond the drain time.
    void toolExited() {
        if (stage_ != Stage::ended)
            QTimer::singleShot(options_.drainAfterExit, this, &Fetch::outputEnded);
    }

    void outputEnded() {
        if (stage_ == Stage::ended)
            return;
        std::optional<int> exit;
        if (child_) {
            child_->pollExit();
            exit = child_->exitValue();
        }
        if (stage_ == Stage::behaviors) {
            owner_.log_.info("Claude Code ended without saying what uses the limits, exit "
                             "%{public}d",
                             {exit.value_or(-1)});
            scanEnded(std::nullopt);
            return;
        }
        owner_.log_.info("Claude Code ended without an answer, exit %{public}d",
                         {exit.value_or(-1)});
        decide(UsageResult::failed());
    }

    // Hands `result` on; then asks the same tool what uses the limits, if that is wanted and the
    // figures came, else ends.
    void decide(const UsageResult& result) {
        if (stage_ != Stage::figures)
            return;
        post(std::move(done_), result);
        done_ = nullptr;
        if (scanned_ && result.kind() == UsageResult::Case::ok && child_) {
            stage_ = Stage::behaviors;
            owner_.log_.info("asking Claude Code what uses the limits");
            arm(options_.scanTimeLimit);
            if (child_->writeInput(behaviorsRequestLine()))
                return;
        }
        scanEnded(std::nullopt);
    }

    void scanEnded(const std::optional<Behaviors>& behaviors) {
        if (scanned_)
            post(std::move(scanned_), behaviors);
        scanned_ = nullptr;
        end();
    }

    // Later, on the fetcher, as every outcome is handed on.
    template <typename Callback, typename Value> void post(Callback callback, const Value& value) {
        if (callback)
            QTimer::singleShot(0, &owner_,
                               [callback = std::move(callback), value] { callback(value); });
    }

    // Ends reading and the tool.
    void end() {
        if (stage_ == Stage::ended)
            return;
        stage_ = Stage::ended;
        reader_->stop();
        limit_->stop();
        ++armed_;
        if (child_) {
            child_->closeOutput();
            child_->closeInput();
            child_->terminate(options_.killGrace);
        }
    }

    ClaudeCodeFetcher& owner_;
    const FetchOptions options_;
    QPointer<ChildProcess> child_;
    LineSource* reader_;
    ContinuousTimer* limit_;
    std::function<void(UsageResult)> done_;
    std::function<void(std::optional<Behaviors>)> scanned_;
    Stage stage_ = Stage::figures;
    int armed_ = 0;
};

ClaudeCodeFetcher::ClaudeCodeFetcher(Log& log, ProcessStarter& processes,
                                     ContinuousTimerFactory& timers, const Settings& settings,
                                     const FileProbe& files, FetchOptions options, QObject* parent)
    : QObject(parent), log_(log), processes_(processes), timers_(timers), settings_(settings),
      files_(files), options_(std::move(options)) {}

ClaudeCodeFetcher::~ClaudeCodeFetcher() = default;

void ClaudeCodeFetcher::release(Fetch* fetch) {
    // Later: the fetch is in the middle of a signal of its tool.
    QTimer::singleShot(0, this, [this, fetch] {
        std::erase_if(fetches_, [fetch](const auto& held) { return held.get() == fetch; });
    });
}

void ClaudeCodeFetcher::fetchUsage(const Account& account, std::function<void(UsageResult)> done,
                                   std::function<void(std::optional<Behaviors>)> scanned) {
    const auto post = [&](UsageResult result) {
        QTimer::singleShot(0, this, [done = std::move(done), result] { done(result); });
        if (scanned)
            QTimer::singleShot(0, this, [scanned = std::move(scanned)] { scanned(std::nullopt); });
    };
    FetchOptions options = options_;
    if (!account.configDir.isEmpty()) {
        options.configDir = QFile::encodeName(account.configDir);
        if (!holdsClaudeLogin(account.configDir)) {
            post(UsageResult::signedOut());
            return;
        }
    }
    const QByteArray home = options.home.isEmpty() ? currentHome() : options.home;
    const QString claudePath = read(settings_, setting::claudePath).value_or(QString());
    ToolLookup tool;
    if (!options.locations.isEmpty()) {
        std::vector<ToolPlace> places;
        for (const QByteArray& location : options.locations)
            places.push_back({ToolPlace::Kind::file, location});
        tool = findTool(places, home, files_);
    } else if (!claudePath.isEmpty()) {
        tool = findConfiguredTool(claudePath, files_);
    } else {
        tool =
            findTool(toolPlaces(home, options.searchPath.value_or(qgetenv("PATH"))), home, files_);
    }
    if (tool.program.isEmpty()) {
        post(UsageResult::notFound(tool.search));
        return;
    }
    log_.info("asking Claude Code");
    ChildProcess* child = processes_.spawn(toolRequest(tool, home, options.configDir));
    if (child == nullptr) {
        post(UsageResult::failed());
        return;
    }
    fetches_.push_back(std::make_unique<Fetch>(*this, std::move(options), child));
    fetches_.back()->run(std::move(done), std::move(scanned));
}

} // namespace meterling
