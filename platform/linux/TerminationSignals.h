#pragma once

#include "platform/linux/UniqueFd.h"

#include <QObject>

class QSocketNotifier;

namespace meterling {

/// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal delivered by the event loop of the thread
/// that made it, so that the program can end in order (its children ended and reaped) instead of
/// dying with them still running. Also ignores SIGPIPE, so that writing to a reader that has gone
/// is a write error, not the end of the program. At most one object exists at a time; its
/// destruction restores the default dispositions.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// The number of the first signal received, or 0.
    int received() const { return received_; }
    /// The exit status that reports the received signal the usual way (128 + its number), or
    /// `otherwise` when none was received.
    int exitStatus(int otherwise) const { return received_ != 0 ? 128 + received_ : otherwise; }

signals:
    /// A termination signal arrived; emitted for each one.
    void requested(int signalNumber);

private:
    void drain();

    UniqueFd readEnd_;
    UniqueFd writeEnd_;
    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
};

} // namespace meterling
