#pragma once

#include "usage/Reading.h"

#include <QByteArray>
#include <QString>
#include <vector>

namespace meterling {

/// An instant as UTC text to the second, e.g. "2026-12-15T09:05:20Z" (fractions dropped).
QString utcText(Date date);

/// The readings as CSV: the header "time,session,week,fable", then one line per reading with
/// its UTC time and whole percents, an empty field for an absent figure. Lines end in "\n".
QByteArray historyCsv(const std::vector<Reading>& readings);

/// The readings as one JSON array of objects with time, session, sessionResetsAt, week,
/// weekResetsAt, fable and fableResetsAt (times as UTC text; absent values null), ending in "\n".
QByteArray historyJson(const std::vector<Reading>& readings);

} // namespace meterling
