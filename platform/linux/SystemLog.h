#pragma once

#include "platform/Log.h"

#include <QByteArray>

namespace meterling {

/// The application log on Linux: every message goes to the system log through syslog(3) (the
/// journal where one runs), at LOG_NOTICE for the default level and LOG_ERR for errors, tagged
/// with `ident`; with `echoToStderr` the same text also goes to standard error.
class SystemLog : public Log {
public:
    SystemLog(const QByteArray& ident, bool echoToStderr);
    ~SystemLog() override;
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    void write(LogLevel level, const QString& message) override;

private:
    QByteArray ident_; // syslog keeps a pointer to it until closelog
    bool echoToStderr_;
};

} // namespace meterling
