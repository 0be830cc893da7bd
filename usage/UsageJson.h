#pragma once

#include "usage/Usage.h"

#include <QByteArray>
#include <optional>

namespace meterling {

/// A reading as compact JSON, for the shared store: every figure kept exactly (whole percents
/// beyond a double's exact range as decimal text, reset times as seconds since 1970).
QByteArray usageJson(const Usage& usage);

/// The other weekly limits and the extra usage of a reading as compact JSON, for a history
/// row; empty when it has neither.
QByteArray extrasJson(const std::vector<NamedLimit>& others,
                      const std::optional<ExtraUsage>& extraUsage);

/// Reads what extrasJson wrote into `others` and `extraUsage`; what it cannot read is left out.
void extrasFromJson(const QByteArray& json, std::vector<NamedLimit>& others,
                    std::optional<ExtraUsage>& extraUsage);

/// The reading written by usageJson; none for text that is not such a reading. Members it does
/// not know are ignored, so that an older version reads what a newer one wrote. Its texts are
/// read as printableText, whatever an older version stored.
std::optional<Usage> usageFromJson(const QByteArray& json);

} // namespace meterling
