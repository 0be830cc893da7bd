#include "Version.h"
#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/HistoryCommand.h"
#include "app/PrintCommand.h"
#include "app/StatusLineCommand.h"
#include "app/TrayLoader.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/SystemLog.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

using namespace meterling;

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments);
    switch (line.command) {
    case Command::help:
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return exitStatus::ok;
    case Command::version:
        std::printf("meterling %s\n", build::version);
        return exitStatus::ok;
    case Command::invalid:
        std::fprintf(stderr, "meterling: %s\nTry 'meterling --help'.\n",
                     line.error.toLocal8Bit().constData());
        return exitStatus::usage;
    case Command::print: {
        QCoreApplication app(argc, argv);
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        return runPrint(PrintRequest{line.format, line.maxAge}, settings, log, history);
    }
    case Command::statusLine: {
        const QByteArray input = readStatusLineInput(STDIN_FILENO);
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        StampFile stamp(storeStampPath());
        return runStatusLine(input, settings, history, stamp);
    }
    case Command::statusLineSetup:
        return runStatusLineSetup(line.statusLineOn);
    case Command::historyWindow:
        return runTrayModule(argc, argv, TrayEntry::historyWindow);
    case Command::history: {
        // Problems with the history file go to the terminal too: they explain an empty answer.
        SystemLog log(build::appId, true);
        return runHistory(line.historyFormat, line.days, log);
    }
    case Command::watch:
        return runHeadless(argc, argv, line.format,
                           line.notify ? NotifierFactory(loadNotifier) : NotifierFactory());
    case Command::tray:
        break;
    }
    if (!hasGraphicalSession()) {
        std::fprintf(stderr, "meterling: no graphical session (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set), so no tray icon; showing the readout "
                             "here instead (Ctrl+C ends it)\n");
        return runHeadless(argc, argv, ReadoutFormat::terminal);
    }
    return runTrayModule(argc, argv);
}
