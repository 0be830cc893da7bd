#pragma once

#include "usage/Usage.h"

#include <QByteArray>
#include <optional>

namespace meterling {

/// A reading as compact JSON, for the shared store: every figure kept exactly (whole percents
/// beyond a double's exact range as decimal text, reset times as seconds since 1970).
QByteArray usageJson(const Usage& usage);

/// The reading written by usageJson; none for text that is not such a reading. Members it does
/// not know are ignored, so that an older version reads what a newer one wrote.
std::optional<Usage> usageFromJson(const QByteArray& json);

} // namespace meterling
