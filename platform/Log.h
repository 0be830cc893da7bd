#pragma once

#include <QString>
#include <variant>
#include <vector>

namespace meterling {

/// The two levels the application logs at.
enum class LogLevel { standard, error };

/// One argument of a log format: "%{public}s" takes text, "%{public}d" an int,
/// "%{bool,public}d" a bool (shown as true or false).
using LogArg = std::variant<QString, int, bool>;

/// Fills the placeholders of `format` with `args` in order. A placeholder without an argument
/// is left as it stands; surplus arguments are dropped.
QString renderLogFormat(const char* format, const std::vector<LogArg>& args);

/// The application log. Every argument is recorded in the clear.
class Log {
public:
    virtual ~Log() = default;
    /// Records one rendered message.
    virtual void write(LogLevel level, const QString& message) = 0;

    /// Renders `format` with `args` and records it at the default level.
    void info(const char* format, const std::vector<LogArg>& args = {}) {
        write(LogLevel::standard, renderLogFormat(format, args));
    }
    /// Renders `format` with `args` and records it at the error level.
    void error(const char* format, const std::vector<LogArg>& args = {}) {
        write(LogLevel::error, renderLogFormat(format, args));
    }
};

} // namespace meterling
