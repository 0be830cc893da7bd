#include "app/CommandLine.h"

namespace meterling {

namespace {

CommandLine invalid(const QString& error) {
    CommandLine line;
    line.command = Command::invalid;
    line.error = error;
    return line;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool formatGiven = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--help" || argument == u"-h") {
            line.command = Command::help;
            return line;
        }
        if (argument == u"--version") {
            line.command = Command::version;
            return line;
        }
        if (argument == u"--print" || argument == u"--watch") {
            const Command command = argument == u"--print" ? Command::print : Command::watch;
            if (line.command != Command::tray && line.command != command)
                return invalid(QStringLiteral("--print and --watch exclude each other"));
            line.command = command;
            continue;
        }
        if (argument == u"--notify") {
            line.notify = true;
            continue;
        }
        QString format;
        if (argument == u"--format") {
            if (++i == arguments.size())
                return invalid(QStringLiteral("--format needs a value: plain or waybar"));
            format = arguments[i];
        } else if (argument.startsWith(u"--format=")) {
            format = argument.mid(9);
        } else if (argument.startsWith(u'-')) {
            return invalid(QStringLiteral("unknown option '%1'").arg(argument));
        } else {
            return invalid(QStringLiteral("unexpected argument '%1'").arg(argument));
        }
        if (format == u"plain")
            line.format = ReadoutFormat::plain;
        else if (format == u"waybar")
            line.format = ReadoutFormat::waybar;
        else
            return invalid(QStringLiteral("unknown format '%1': plain or waybar").arg(format));
        formatGiven = true;
    }
    if (formatGiven && line.command != Command::print && line.command != Command::watch)
        return invalid(QStringLiteral("--format goes with --print or --watch"));
    if (line.notify && line.command != Command::watch)
        return invalid(QStringLiteral("--notify goes with --watch"));
    return line;
}

QString helpText() {
    return QStringLiteral(
        "Usage: meterling [--print | --watch [--notify]] [--format plain|waybar]\n"
        "\n"
        "Shows how much of your Claude Code usage allowance is used, in the system tray.\n"
        "Without a graphical session it shows the readout in the terminal instead.\n"
        "\n"
        "Options:\n"
        "  --print          ask Claude Code once, print the readout as one line and exit\n"
        "  --watch          keep refreshing as the tray application does and print the readout\n"
        "                   as one line each time it changes (for status bars)\n"
        "  --format FORMAT  with --print or --watch: plain (the bar text; the default) or\n"
        "                   waybar (a JSON object with text, tooltip, class and percentage;\n"
        "                   --watch adds the class \"paused\")\n"
        "  --notify         with --watch: also give desktop notifications near the limits,\n"
        "                   at their resets and when a problem begins, as the tray does\n"
        "  --help           show this help and exit\n"
        "  --version        show the version and exit\n"
        "\n"
        "Exit status:\n"
        "  0  a reading was printed (--print); the application ended normally\n"
        "  1  Claude Code gave no usable answer\n"
        "  2  the command line was not understood\n"
        "  3  Claude Code was not found\n"
        "  4  Claude Code is not signed in\n");
}

} // namespace meterling
