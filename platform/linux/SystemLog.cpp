/*
 * Passes messages to syslog, whose connection belongs to the whole process: the constructor opens
 * it and the destructor closes it.
 */
#include "platform/linux/SystemLog.h"

#include <cstdio>
#include <syslog.h>

namespace meterling {

SystemLog::SystemLog(const QByteArray& ident, bool echoToStderr)
    : ident_(ident), echoToStderr_(echoToStderr) {
    ::openlog(ident_.constData(), LOG_PID, LOG_USER);
}

SystemLog::~SystemLog() {
    ::closelog();
}

void SystemLog::write(LogLevel level, const QString& message) {
    // The text is an argument of "%s", never the format, so a `%` in a message is printed as it
    // is.
    const QByteArray text = message.toUtf8();
    ::syslog(level == LogLevel::error ? LOG_ERR : LOG_NOTICE, "%s", text.constData());
    if (echoToStderr_)
        std::fprintf(stderr, "%s: %s\n", ident_.constData(), text.constData());
}

} // namespace meterling
