/*
 * Carries signals from the handler to the event loop through a pipe. The handler writes the
 * signal's number as one byte; the notifier then wakes drain(), which keeps the first number and
 * emits requested() for each. The handler has no object to work with, so it finds the pipe through
 * a file-level variable.
 */
#include "platform/linux/TerminationSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace meterling {

namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the self-pipe; the handler may only do async-signal-safe work.
volatile sig_atomic_t writeEnd = -1;

extern "C" void onSignal(int number) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    if (writeEnd >= 0) [[maybe_unused]]
        const ssize_t ignored = ::write(writeEnd, &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    // Non-blocking at both ends: a full pipe cannot hold the handler, and drain() stops when the
    // pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("meterling: no pipe for signals; Ctrl+C ends the program at once");
        return;
    }
    readEnd_ = UniqueFd(fds[0]);
    writeEnd_ = UniqueFd(fds[1]);
    writeEnd = writeEnd_.get();
    notifier_ = new QSocketNotifier(readEnd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::drain);
    // The handlers come last, when the pipe and its notifier are ready for a first signal.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : handled)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    for (const int number : handled)
        std::signal(number, SIG_DFL);
    // The handler lets go of the write end before the pipe closes after this.
    writeEnd = -1;
    // Deleted here because QObject would delete its children only after readEnd_, which the
    // notifier watches, had closed.
    delete notifier_;
}

void TerminationSignals::drain() {
    unsigned char numbers[16];
    ssize_t got;
    while ((got = ::read(readEnd_.get(), numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            // The first signal decides the exit status: SIGINT (2) and then SIGTERM (15) still
            // give 130.
            if (received_ == 0)
                received_ = numbers[i];
            emit requested(numbers[i]);
        }
    }
}

} // namespace meterling
