#include "claude/ClaudeCode.h"

#include "platform/linux/BootTimer.h"
#include "usage/Reply.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace meterling {

namespace {

// Sent as these exact bytes: key order and the absence of whitespace matter to nobody but the
// tool, and a JSON writer would promise neither.
constexpr char requestLine[] =
    R"({"type":"control_request","request_id":"1","request":{"subtype":"get_usage","skip_behaviors":true}})"
    "\n";
static_assert(sizeof requestLine - 1 == 100);

constexpr int loggedReplyCharacters = 300;

const passwd* userEntry() {
    return ::getpwuid(::getuid());
}

QString currentHome() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) {
        if (const passwd* entry = userEntry(); entry != nullptr && entry->pw_dir != nullptr)
            home = QString::fromLocal8Bit(entry->pw_dir);
    }
    while (home.size() > 1 && home.endsWith(u'/'))
        home.chop(1);
    return home;
}

QString loginName() {
    const passwd* entry = userEntry();
    return entry != nullptr && entry->pw_name != nullptr ? QString::fromLocal8Bit(entry->pw_name)
                                                         : QString();
}

// A regular file (after following links) that this user may execute.
bool isExecutableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(native.constData(), X_OK) == 0;
}

QString firstCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < count; ++i) {
        if (finder.toNextBoundary() < 0)
            return text;
    }
    return text.left(finder.position());
}

// Moves a descriptor to 3 or above, so that the child's dup2 onto 0, 1 and 2 cannot clobber
// it; matters when the program was started with one of its standard streams closed.
int aboveStandardStreams(int fd) {
    if (fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fds[0] = aboveStandardStreams(fds[0]);
    fds[1] = aboveStandardStreams(fds[1]);
    if (fds[0] >= 0 && fds[1] >= 0)
        return true;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0)
            ::close(fds[i]);
    }
    return false;
}

// Whether a live process other than `leader` is in the process group that `leader` leads.
bool groupHasOthers(pid_t leader) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    while (!found) {
        const dirent* entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == leader)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char stat[512];
        const ssize_t got = ::read(fd, stat, sizeof stat - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        stat[got] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
        const char* nameEnd = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0, group = 0;
        if (nameEnd != nullptr &&
            std::sscanf(nameEnd + 1, " %c %ld %ld", &state, &parent, &group) == 3 &&
            group == leader && state != 'Z' && state != 'X')
            found = true;
    }
    ::closedir(proc);
    return found;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Writes all bytes. A reader that has gone away gives an error, never a SIGPIPE that would end
// the program: the signal is blocked on this thread for the write and a pending one is taken.
bool writeAll(int fd, const char* data, std::size_t size) {
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    bool ok = true;
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            ok = false;
            if (errno == EPIPE && !pendingBefore) {
                const timespec noWait{};
                while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
                }
            }
            break;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

std::vector<std::string> utf8List(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int childrenInFlight = 0;
std::vector<std::function<void()>> whenReaped;

void childReaped() {
    if (--childrenInFlight > 0)
        return;
    auto waiting = std::move(whenReaped);
    whenReaped.clear();
    for (auto& then : waiting)
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
}

// One call of fetchUsage from the launch on. It outlives the call's outcome by the time its
// child takes to end, and deletes itself once it has reaped the child.
class Fetch : public QObject {
public:
    Fetch(Log& log, const FetchOptions& options) : log_(log), options_(options) {}

    ~Fetch() override {
        delete reader_;
        delete childWatch_;
        closeFd(inFd_);
        closeFd(outFd_);
        closeFd(pidFd_);
    }

    // Launches the tool; false (with nothing left running or open) when that fails.
    bool launch(const QString& program, const QString& home) {
        int in[2], out[2];
        if (!makePipe(in))
            return false;
        if (!makePipe(out)) {
            closeFd(in[0]);
            closeFd(in[1]);
            return false;
        }
        inFd_ = in[1];
        outFd_ = out[0];

        std::vector<std::string> args =
            utf8List({program, "-p", "--input-format", "stream-json", "--output-format",
                      "stream-json", "--verbose", "--no-session-persistence", "--strict-mcp-config",
                      "--setting-sources", ""});
        std::vector<std::string> env = utf8List({
            "HOME=" + home,
            "USER=" + loginName(),
            "LANG=en_US.UTF-8",
            "PATH=/usr/bin:/bin:/usr/sbin:/sbin",
            "DISABLE_TELEMETRY=1",
            "DISABLE_ERROR_REPORTING=1",
            "DISABLE_AUTOUPDATER=1",
        });
        const std::string path = QFile::encodeName(program).toStdString();
        const std::string workDir = QFile::encodeName(QDir::tempPath()).toStdString();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
        // Nothing of ours beyond the three standard streams reaches the tool, also descriptors
        // that other code opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);

        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        // An ignored SIGPIPE or SIGTERM would otherwise be inherited across exec.
        posix_spawnattr_setsigdefault(&attr, &all);
        // Its own process group, so that the termination request also reaches helpers it
        // started, which would otherwise hold the output open.
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                            POSIX_SPAWN_SETPGROUP);

        auto argv = pointers(args);
        auto envp = pointers(env);
        const int failure =
            ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        closeFd(in[0]);
        closeFd(out[1]);
        if (failure != 0) {
            pid_ = -1;
            return false;
        }
        ++childrenInFlight;
        watchChild();
        return true;
    }

    // Arms the time limit, sends the request and starts reading; `done` gets the outcome
    // unless `context` is destroyed first, which ends the fetch quietly.
    void run(QObject* context, std::function<void(UsageResult)> done) {
        context_ = context;
        done_ = std::move(done);
        connect(context, &QObject::destroyed, this, [this] {
            done_ = nullptr;
            if (!decided_)
                decide(UsageResult::failed());
        });

        auto* limit = new BootTimer(this);
        connect(limit, &BootTimer::timeout, this, &Fetch::terminate);
        limit_ = limit;
        if (!limit->start(options_.timeLimit))
            QTimer::singleShot(options_.timeLimit, limit, &BootTimer::timeout);

        if (options_.afterLaunch)
            options_.afterLaunch(pid_);
        writeAll(inFd_, requestLine, sizeof requestLine - 1);

        ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
        reader_ = new QSocketNotifier(outFd_, QSocketNotifier::Read, this);
        connect(reader_, &QSocketNotifier::activated, this, &Fetch::readOutput);
    }

private:
    void watchChild() {
        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        if (pidFd_ >= 0) {
            auto* notifier = new QSocketNotifier(pidFd_, QSocketNotifier::Read);
            childWatch_ = notifier;
            connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
                if (checkEnded())
                    notifier->setEnabled(false);
            });
            return;
        }
        // Kernels before 5.3 have no pidfd: look every so often.
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (checkEnded())
                poll->stop();
        });
        poll->start(100);
    }

    // Notes the child's end without reaping it, so that its process id (and group) stay ours
    // until the clean-up is over. True once it has ended.
    bool checkEnded() {
        if (ended_)
            return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            // Not our child to wait for (SIGCHLD ignored: the system reaped it).
            ended_ = true;
            reaped_ = true;
        } else if (info.si_pid == 0) {
            return false;
        } else {
            ended_ = true;
            status_ = info.si_status; // the exit code, or the signal that ended it
        }
        if (decided_) {
            finish();
        } else {
            // Output a helper still holds open is not waited for beyond this.
            auto* drain = new QTimer(this);
            drain->setSingleShot(true);
            connect(drain, &QTimer::timeout, this, &Fetch::outputEnded);
            drain->start(options_.drainAfterExit);
        }
        return true;
    }

    void readOutput() {
        char chunk[64 * 1024];
        // Bounded per pass so that a flood of output cannot hold up the event loop.
        for (int pass = 0; pass < 16 && !decided_; ++pass) {
            const ssize_t got = ::read(outFd_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got <= 0) {
                // A last line without a line feed still counts.
                if (!skipping_ && !line_.isEmpty())
                    takeLine(std::exchange(line_, QByteArray()));
                outputEnded();
                return;
            }
            takeBytes(chunk, static_cast<std::size_t>(got));
        }
    }

    void takeBytes(const char* data, std::size_t size) {
        const char* end = data + size;
        while (data < end && !decided_) {
            const char* feed = static_cast<const char*>(
                std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
            const char* stop = feed != nullptr ? feed : end;
            if (!skipping_) {
                if (line_.size() + (stop - data) > options_.maxLineBytes) {
                    line_.clear();
                    line_.squeeze();
                    skipping_ = true;
                } else {
                    line_.append(data, stop - data);
                }
            }
            if (feed == nullptr)
                return;
            data = feed + 1;
            if (skipping_) {
                skipping_ = false;
                continue;
            }
            takeLine(std::exchange(line_, QByteArray()));
        }
    }

    void takeLine(QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (const auto result = parseReply(line)) {
            if (result->kind() == UsageResult::Case::failed)
                log_.info("Claude Code reply: %{public}s",
                          {firstCharacters(QString::fromUtf8(line), loggedReplyCharacters)});
            decide(*result);
        }
    }

    void outputEnded() {
        if (decided_)
            return;
        checkEnded();
        log_.info("Claude Code ended without an answer, exit %{public}d", {status_.value_or(-1)});
        decide(UsageResult::failed());
    }

    // Ends reading with `result`, cleans up and hands the result on.
    void decide(const UsageResult& result) {
        decided_ = true;
        // Called from the notifier's own signal: disabled now, deleted with this object.
        reader_->setEnabled(false);
        closeFd(outFd_);
        line_ = QByteArray();

        delete limit_;
        limit_ = nullptr;
        closeFd(inFd_);
        terminate();

        if (done_) {
            QTimer::singleShot(0, context_, [done = std::move(done_), result] { done(result); });
            done_ = nullptr;
        }
        if (ended_)
            finish();
    }

    // Asks the child and what it started (its process group) to end, and kills what is left of
    // the group after the grace. Helpers are asked too when the child itself has already ended.
    void terminate() {
        if (reaped_)
            return;
        ::kill(-pid_, SIGTERM);
        armKill();
    }

    void armKill() {
        if (killTimer_ == nullptr) {
            killTimer_ = new QTimer(this);
            killTimer_->setSingleShot(true);
            connect(killTimer_, &QTimer::timeout, this, [this] {
                if (reaped_)
                    return;
                ::kill(-pid_, SIGKILL);
                if (decided_ && ended_)
                    reap();
            });
        }
        if (!killTimer_->isActive())
            killTimer_->start(options_.killGrace);
    }

    // Reading is over and the child has ended: reaps it once no helper of its group is left
    // alive, or once the rest of the group was killed after the grace. Until then the unreaped
    // child keeps its process id, and so its group's id, from being given to anyone else; a
    // helper that ignores the termination request would otherwise outlive every fetch.
    void finish() {
        if (reaped_ || !groupHasOthers(pid_)) {
            reap();
            return;
        }
        armKill();
        if (sweep_ != nullptr)
            return;
        sweep_ = new QTimer(this);
        connect(sweep_, &QTimer::timeout, this, [this] {
            if (!groupHasOthers(pid_))
                reap();
        });
        sweep_->start(20);
    }

    void reap() {
        if (finished_)
            return;
        finished_ = true;
        if (!reaped_) {
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) != 0 &&
                   errno == EINTR) {
            }
            reaped_ = true;
        }
        childReaped();
        deleteLater();
    }

    Log& log_;
    QObject* context_ = nullptr;
    std::function<void(UsageResult)> done_;
    FetchOptions options_;
    pid_t pid_ = -1;
    int pidFd_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    QSocketNotifier* reader_ = nullptr;
    QObject* childWatch_ = nullptr;
    QObject* limit_ = nullptr;
    QTimer* killTimer_ = nullptr;
    QTimer* sweep_ = nullptr;
    QByteArray line_;
    bool skipping_ = false;
    bool decided_ = false;
    bool ended_ = false;
    bool reaped_ = false;
    bool finished_ = false;
    std::optional<int> status_;
};

} // namespace

QStringList toolLocations(const QString& home) {
    return {home + QStringLiteral("/.local/bin/claude"), QStringLiteral("/opt/homebrew/bin/claude"),
            QStringLiteral("/usr/local/bin/claude")};
}

void fetchUsage(Log& log, QObject* context, std::function<void(UsageResult)> done,
                const FetchOptions& options) {
    auto post = [&](UsageResult result) {
        QTimer::singleShot(0, context, [done = std::move(done), result] { done(result); });
    };
    const QString home = options.home.isEmpty() ? currentHome() : options.home;
    const QStringList locations =
        options.locations.isEmpty() ? toolLocations(home) : options.locations;
    QString program;
    for (const QString& location : locations) {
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
    auto* fetch = new Fetch(log, options);
    if (!fetch->launch(program, home)) {
        delete fetch;
        post(UsageResult::failed());
        return;
    }
    fetch->run(context, std::move(done));
}

void fetchUsage(Log& log, std::function<void(UsageResult)> done, const FetchOptions& options) {
    fetchUsage(log, QCoreApplication::instance(), std::move(done), options);
}

void whenChildrenReaped(std::function<void()> then) {
    if (childrenInFlight == 0)
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(then));
    else
        whenReaped.push_back(std::move(then));
}

} // namespace meterling
