#pragma once

#include "usage/Reading.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace meterling {

/// An instant as UTC text to the second, e.g. "2026-12-15T09:05:20Z" (fractions dropped).
QString utcText(Date date);

/// How --history writes the readings.
enum class HistoryFormat { csv, json };

/// Writes readings one at a time as `--history` prints them, so that no list of them is held:
/// begin(), then add() for each reading, oldest first, then end(). Each call gives the bytes to
/// write next.
class HistoryWriter {
public:
    explicit HistoryWriter(HistoryFormat format) : format_(format) {}
    /// What comes before the first reading: the CSV header, or the JSON array's opening.
    QByteArray begin() const;
    /// One reading.
    QByteArray add(const Reading& reading);
    /// What comes after the last reading.
    QByteArray end() const;

private:
    HistoryFormat format_;
    bool first_ = true;
};

/// The readings as CSV: the header "time,session,week,fable", then one line per reading with
/// its UTC time and whole percents, an empty field for an absent figure. Lines end in "\n".
QByteArray historyCsv(const std::vector<Reading>& readings);

/// The readings as one JSON array of objects with time, session, sessionResetsAt, week,
/// weekResetsAt, fable and fableResetsAt (times as UTC text; absent values null), ending in "\n".
QByteArray historyJson(const std::vector<Reading>& readings);

} // namespace meterling
