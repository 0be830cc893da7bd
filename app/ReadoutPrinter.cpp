/*
 * Turns each state change of the controller into a formatted line and hands it to `write_` only
 * when it differs from the last one; the first failed write silences the printer for good and is
 * announced through readerGone.
 */
#include "app/ReadoutPrinter.h"

#include "app/AppDelegate.h"
#include "app/SettingsReaders.h"
#include "platform/Clock.h"
#include "platform/Settings.h"
#include "usage/SettingsTable.h"

namespace meterling {

ReadoutPrinter::ReadoutPrinter(const AppDelegate& controller, const Settings& settings,
                               const Clock& clock, ReadoutFormat format,
                               std::function<bool(const QByteArray&)> write, QObject* parent)
    : QObject(parent), controller_(controller), settings_(settings), clock_(clock), format_(format),
      write_(std::move(write)) {
    connect(&controller, &AppDelegate::stateChanged, this, &ReadoutPrinter::update);
}

void ReadoutPrinter::update() {
    if (gone_)
        return;
    const BarReadout readout = controller_.readout(barSettings(settings_), clock_.now());
    const QByteArray line = formatReadout(readout, format_);
    if (line == last_)
        return;
    last_ = line;
    if (!write_(line)) {
        // Set before the signal, so that an update reached from a connected slot returns at once.
        gone_ = true;
        emit readerGone();
    }
}

} // namespace meterling
