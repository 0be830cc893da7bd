#pragma once

#include "usage/Reading.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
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
    /// `others`: the names of the other weekly limits to give CSV columns of their own, after
    /// the first four, in this order (JSON lists each reading's own).
    /// `withAccount`: a last CSV column (and a JSON member) names each reading's account.
    explicit HistoryWriter(HistoryFormat format, QStringList others = {}, bool withAccount = false)
        : format_(format), others_(std::move(others)), withAccount_(withAccount) {}
    /// What comes before the first reading: the CSV header, or the JSON array's opening.
    QByteArray begin() const;
    /// One reading, of `account` (empty: the default account).
    QByteArray add(const Reading& reading, const QString& account);
    /// What comes after the last reading.
    QByteArray end() const;

private:
    HistoryFormat format_;
    QStringList others_;
    bool withAccount_ = false;
    bool first_ = true;
};

/// The names of the other weekly limits in `readings`, in the order they first appear.
QStringList otherLimitNames(const std::vector<Reading>& readings);

/// The readings as CSV: the header "time,session,week,fable" and a column for each other weekly
/// limit they have, then one line per reading with its UTC time and whole percents, an empty
/// field for an absent figure. Lines end in "\n".
QByteArray historyCsv(const std::vector<Reading>& readings);

/// The readings as one JSON array of objects with time, session, sessionResetsAt, week,
/// weekResetsAt, fable and fableResetsAt (times as UTC text; absent values null), and, where a
/// reading has them, others (an object of name: {percent, resetsAt}) and extraUsage, ending in
/// "\n".
QByteArray historyJson(const std::vector<Reading>& readings);

} // namespace meterling
