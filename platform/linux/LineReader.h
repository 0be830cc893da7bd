#pragma once

#include "platform/LineSource.h"

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace meterling {

/// A LineSource on a non-blocking descriptor, whose bound is `maxLineBytes`. The descriptor is
/// not owned.
class LineReader final : public LineSource {
    Q_OBJECT
public:
    LineReader(int fd, qsizetype maxLineBytes, QObject* parent = nullptr);

    void stop() override;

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
