#pragma once

#include "platform/History.h"
#include "usage/Usage.h"

#include <QObject>

namespace meterling {

class AppDelegate;

/// Follows a controller and stores each successful reading in the history, at the time the
/// controller applied it.
class HistoryRecorder : public QObject {
    Q_OBJECT
public:
    HistoryRecorder(const AppDelegate& controller, History& history, QObject* parent = nullptr);

    /// Stores the reading of an ok outcome; other outcomes store nothing.
    void outcomeApplied(const UsageResult& result, Date at);

private:
    History& history_;
};

} // namespace meterling
