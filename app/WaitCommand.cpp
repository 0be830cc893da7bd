#include "app/WaitCommand.h"

#include "app/AccountReadings.h"
#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/SettingsReaders.h"
#include "platform/ContinuousTimer.h"
#include "platform/linux/BootTimer.h"
#include "platform/linux/TerminationSignals.h"
#include "usage/LimitGate.h"

#include <QEventLoop>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace meterling {

namespace {

// How the waiting line shows on standard error.
enum class LineStyle {
    none,    // not a terminal: nothing until the end
    inPlace, // one line, rewritten in place
    plain,   // a terminal that takes no escape codes (TERM=dumb): each new text on a line
};

LineStyle lineStyle() {
    if (::isatty(STDERR_FILENO) != 1)
        return LineStyle::none;
    return qgetenv("TERM") == "dumb" ? LineStyle::plain : LineStyle::inPlace;
}

// The waiting line on a terminal, in its style; nothing at all elsewhere.
class TerminalLine {
public:
    explicit TerminalLine(LineStyle style) : style_(style) {}
    ~TerminalLine() { clear(); }
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    void show(const QString& text) {
        if (style_ == LineStyle::none || text == text_)
            return;
        text_ = text;
        if (style_ == LineStyle::plain)
            write(text.toUtf8() + '\n');
        else
            write("\r\033[K" + text.toUtf8());
    }
    void clear() {
        if (style_ == LineStyle::none || text_.isEmpty())
            return;
        text_.clear();
        if (style_ == LineStyle::inPlace)
            write("\r\033[K");
    }

private:
    static void write(const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
        std::fflush(stderr);
    }

    LineStyle style_;
    QString text_;
};

std::chrono::milliseconds millisecondsUntil(Date at, Date now) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(std::max(0.0, at - now) * 1000.0)));
}

// The wait itself: read, decide, sleep, read again, until the gate opens or something ends it.
class Wait {
public:
    Wait(const WaitRequest& request, const std::vector<Account>& accounts, Settings& settings,
         AccountReadings& readings, ContinuousTimerFactory& timers)
        : request_(request), accounts_(accounts), settings_(settings), readings_(readings),
          below_(request.below.value_or(gateThreshold(settings))),
          // Standard error, not standard output: a script's output stays clean, and the line
          // still shows when standard output goes to a file or a pipe.
          line_(lineStyle()), sleep_(timers.makeTimer(nullptr)),
          deadline_(timers.makeTimer(nullptr)) {
        QObject::connect(sleep_.get(), &ContinuousTimer::timeout, [this] { wake(); });
        QObject::connect(deadline_.get(), &ContinuousTimer::timeout, [this] {
            timedOut_ = true;
            if (!reading_)
                finish(exitStatus::limitReached);
        });
        QObject::connect(&termination_, &TerminationSignals::requested, &loop_, &QEventLoop::quit);
    }

    int run() {
        if (request_.timeout)
            deadline_->start(std::chrono::seconds(*request_.timeout));
        read(refreshPeriod(settings_));
        loop_.exec();
        *alive_ = false;
        line_.clear();
        if (termination_.received() != 0) {
            readings_.endAll();
            return termination_.exitStatus(exitStatus::failed);
        }
        if (status_ == exitStatus::limitReached && !blocked_.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(blocked_));
        return status_.value_or(exitStatus::failed);
    }

private:
    void read(double maxAge) {
        reading_ = true;
        readings_.read(
            accounts_, maxAge,
            [this, alive = std::weak_ptr<bool>(alive_)](std::vector<AccountOutcome> taken) {
                if (const auto live = alive.lock(); live && *live)
                    decide(taken);
            });
    }

    void wake() {
        const Date now = readings_.now();
        // After a reset, only a reading taken since tells of the new window.
        read(step_.reset ? std::max(0.0, now - *step_.reset) : refreshPeriod(settings_));
    }

    void decide(const std::vector<AccountOutcome>& taken) {
        reading_ = false;
        const Date now = readings_.now();
        const double refresh = refreshPeriod(settings_);
        const OutcomesGate gate = gateOutcomes(taken, request_.limits, below_, now);
        if (gate.status == exitStatus::usage) {
            line_.clear();
            std::fprintf(stderr, "%s\n", qPrintable(gate.error));
            finish(gate.status);
            return;
        }
        if (gate.status == exitStatus::notFound || gate.status == exitStatus::signedOut) {
            line_.clear();
            // The problems as --print says them.
            const QByteArray problems = printOutput(taken, ReadoutFormat::plain, BarSettings{}, now,
                                                    QString(), std::nullopt)
                                            .standardError;
            std::fwrite(problems.constData(), 1, static_cast<std::size_t>(problems.size()), stderr);
            finish(gate.status);
            return;
        }
        if (gate.status == exitStatus::ok && gate.verdict.open()) {
            finish(exitStatus::ok);
            return;
        }
        if (gate.status != exitStatus::ok) {
            // A failure may pass: tried again a refresh interval on.
            step_ = {Date{now.secondsSince1970 + refresh}, std::nullopt};
            blocked_ = QStringLiteral("Claude Code gave no usable answer");
            line_.show(waitForReadingLine(step_.wakeAt, now));
        } else {
            step_ = nextWaitStep(gate.verdict, waited_, now, refresh);
            if (step_.reset)
                waited_ = step_.reset;
            blocked_ = blockingText(gate.verdict, below_, now);
            if (step_.wakeAt - now > 0)
                line_.show(waitLine(gate.verdict, below_, step_, now));
        }
        if (timedOut_) {
            finish(exitStatus::limitReached);
            return;
        }
        sleep_->start(millisecondsUntil(step_.wakeAt, now));
    }

    void finish(int status) {
        status_ = status;
        loop_.quit();
    }

    const WaitRequest& request_;
    const std::vector<Account>& accounts_;
    Settings& settings_;
    AccountReadings& readings_;
    const int below_;
    TerminalLine line_;
    TerminationSignals termination_;
    // On a clock that keeps counting while the computer sleeps: a wake-up time survives a suspend.
    std::unique_ptr<ContinuousTimer> sleep_;
    std::unique_ptr<ContinuousTimer> deadline_;
    QEventLoop loop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool reading_ = false;
    bool timedOut_ = false;
    WaitStep step_;
    std::optional<Date> waited_;
    QString blocked_;
    std::optional<int> status_;
};

} // namespace

int runWait(const WaitRequest& request, Settings& settings, Log& log, SqliteHistory& history,
            const FetchOptions& options) {
    const std::optional<std::vector<Account>> accounts = readoutAccounts(settings, request.account);
    if (!accounts)
        return exitStatus::usage;
    AccountReadings readings(log, history, settings, options);
    BootTimerFactory timers;
    return Wait(request, *accounts, settings, readings, timers).run();
}

} // namespace meterling
