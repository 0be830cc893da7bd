#include "usage/BarReadout.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace meterling {

BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const QLocale& locale) {
    return barReadout(usage, status, showFable, showBudget, now, Forecast{}, locale);
}

BarReadout barReadout(const std::optional<Usage>& usage, const RefreshStatus& status,
                      bool showFable, bool showBudget, Date now, const Forecast& forecast,
                      const QLocale& locale) {
    BarReadout readout;
    readout.text = barText(usage, showFable, showBudget, now);
    readout.details = readoutLines(usage, status, now, forecast, locale);
    if (status.paused)
        readout.cssClass = QStringLiteral("paused");
    else if (status.problem)
        readout.cssClass = QStringLiteral("problem");
    else if (status.failedAt)
        readout.cssClass = QStringLiteral("failed");
    else if (usage)
        readout.cssClass = QStringLiteral("ok");
    else
        readout.cssClass = QStringLiteral("updating");
    if (usage && usage->session)
        readout.percentage = usage->session->percent;
    return readout;
}

QByteArray formatReadout(const BarReadout& readout, ReadoutFormat format) {
    switch (format) {
    case ReadoutFormat::plain:
        return readout.text.toUtf8();
    case ReadoutFormat::terminal: {
        const QString status = readout.details.isEmpty() ? QString() : readout.details.last();
        return (readout.text + QStringLiteral("  |  ") + status).toUtf8();
    }
    case ReadoutFormat::waybar: {
        QJsonObject object{
            {QStringLiteral("text"), readout.text},
            {QStringLiteral("tooltip"), readout.details.join(QLatin1Char('\n'))},
            {QStringLiteral("class"), readout.cssClass},
        };
        // JSON numbers are doubles: a percent beyond 2^53 is not worth a figure.
        if (readout.percentage && *readout.percentage >= -(std::int64_t{1} << 53) &&
            *readout.percentage <= (std::int64_t{1} << 53))
            object.insert(QStringLiteral("percentage"), static_cast<double>(*readout.percentage));
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    }
    return {};
}

} // namespace meterling
