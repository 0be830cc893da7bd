#pragma once

#include <QByteArray>
#include <QObject>

namespace meterling {

/// Lines read from a stream through the event loop of the thread that made the source. Memory
/// stays bounded whatever is written: a line longer than the source's bound is skipped up to its
/// line feed and never delivered. A last line without a line feed is delivered at the end.
class LineSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    /// Stops reading: no signal is emitted after this, also not for bytes already read.
    virtual void stop() = 0;

signals:
    /// One line, without its line feed.
    void lineRead(const QByteArray& line);
    /// The input has ended (or could not be read further); emitted once, after the last line.
    void ended();
};

} // namespace meterling
