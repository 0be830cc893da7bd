#pragma once

#include "usage/BarReadout.h"

#include <QObject>
#include <functional>

namespace meterling {

class AppDelegate;
class Clock;
class Settings;

/// Follows a controller and writes its readout as one line each time the line changes.
class ReadoutPrinter : public QObject {
    Q_OBJECT
public:
    /// `write` takes one line without its line feed and returns false when the reader has gone.
    ReadoutPrinter(const AppDelegate& controller, const Settings& settings, const Clock& clock,
                   ReadoutFormat format, std::function<bool(const QByteArray&)> write,
                   QObject* parent = nullptr);

    /// Works out the readout now and writes it when it differs from the last line written.
    void update();

signals:
    /// The reader of the lines has gone; nothing more will be written.
    void readerGone();

private:
    const AppDelegate& controller_;
    const Settings& settings_;
    const Clock& clock_;
    ReadoutFormat format_;
    std::function<bool(const QByteArray&)> write_;
    QByteArray last_;
    bool gone_ = false;
};

} // namespace meterling
