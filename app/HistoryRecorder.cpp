/*
 * Connects to the controller's outcomeApplied signal on construction and passes each outcome that
 * carries usage to the history, which must outlive the recorder.
 */
#include "app/HistoryRecorder.h"

#include "app/AppDelegate.h"

namespace meterling {

HistoryRecorder::HistoryRecorder(const AppDelegate& controller, History& history, QObject* parent)
    : QObject(parent), history_(history) {
    connect(&controller, &AppDelegate::outcomeApplied, this, &HistoryRecorder::outcomeApplied);
}

void HistoryRecorder::outcomeApplied(const UsageResult& result, Date at) {
    if (result.usage())
        history_.record(at, *result.usage());
}

} // namespace meterling
