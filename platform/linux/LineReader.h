#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace meterling {

/// Reads a non-blocking descriptor as lines, through the event loop of the thread that made it.
/// Memory stays bounded whatever is written: a line longer than `maxLineBytes` is skipped up to
/// its line feed and never delivered. A last line without a line feed is delivered at the end.
/// The descriptor is not owned.
class LineReader : public QObject {
    Q_OBJECT
public:
    LineReader(int fd, qsizetype maxLineBytes, QObject* parent = nullptr);

    /// Stops reading: no signal is emitted after this, also not for bytes already read.
    void stop();

signals:
    /// One line, without its line feed.
    void lineRead(const QByteArray& line);
    /// The input has ended (or could not be read further); emitted once, after the last line.
    void ended();

private:
    void readAvailable();
    void take(const char* data, qsizetype size);

    int fd_;
    qsizetype maxLineBytes_;
    QSocketNotifier* notifier_;
    QByteArray line_;
    bool skipping_ = false;
    bool stopped_ = false;
};

} // namespace meterling
