/*
 * Parses the command line into one command, runs it and returns its exit status. The cases of the
 * switch build the log, settings and history they need on the stack and hand them by reference to
 * a run function, so these objects live until the command is done. Only the tray command leaves
 * the switch; it then goes to the tray module or, without a graphical session, to the readout in
 * the terminal.
 */
#include "Version.h"
#include "app/CheckCommand.h"
#include "app/CommandLine.h"
#include "app/Headless.h"
#include "app/HistoryCommand.h"
#include "app/PrintCommand.h"
#include "app/SettingsReaders.h"
#include "app/StandardOutput.h"
#include "app/StatusLineCommand.h"
#include "app/TrayLoader.h"
#include "app/WaitCommand.h"
#include "platform/linux/QtSettingsStore.h"
#include "platform/linux/SqliteHistory.h"
#include "platform/linux/SqliteOutcomeStore.h"
#include "platform/linux/StampFile.h"
#include "platform/linux/StoreFiles.h"
#include "platform/linux/SystemLog.h"
#include "usage/Account.h"
#include "usage/SettingsTable.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

using namespace meterling;

namespace {

// The account of `accounts` named `name`; says on standard error which there are if none is.
std::optional<Account> knownAccount(const std::vector<Account>& accounts, const QString& name) {
    const std::optional<Account> named = accountNamed(accounts, name);
    if (!named)
        std::fprintf(stderr, "%s\n", qPrintable(unknownAccountMessage(accounts, name)));
    return named;
}

// Meterling writes UTF-8 (" · "). Qt moves a process whose locale's character type is not UTF-8
// (the C locale of cron or `env -i`) to a UTF-8 one itself, and from Qt 6.8 on says so on
// standard error at every start; the same move made here first keeps that stream to Meterling's
// own messages. LC_ALL, when set, overrides LC_CTYPE: that choice is left to Qt.
void useUtf8CharacterType() {
    // Takes up the locale the environment asks for. Null means that this locale is not installed,
    // which is handled like one that is not UTF-8.
    if (std::setlocale(LC_ALL, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0)
            return;
    }
    // Only the character type changes: with LANG=de_DE.ISO-8859-1, the other categories stay
    // German. This sets the environment, not the running locale; Qt reads it when an application
    // object is made. An LC_ALL that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty("LC_ALL"))
        qputenv("LC_CTYPE", "C.UTF-8");
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before any application object is made, since Qt checks the locale at that point.
    useUtf8CharacterType();
    QStringList arguments;
    // Copied before an application object exists, because Qt removes the options it recognises
    // from argc and argv.
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = parseCommandLine(arguments);
    switch (line.command) {
    case Command::help:
        // A failed write becomes a failed status, so a script can tell that the text did not get
        // out.
        return writeStandardOutput(helpText().toLocal8Bit()) == 0 ? exitStatus::ok
                                                                  : exitStatus::failed;
    case Command::version:
        return writeStandardOutput(QByteArray("meterling ") + build::version + '\n') == 0
                   ? exitStatus::ok
                   : exitStatus::failed;
    case Command::invalid:
        std::fprintf(stderr, "meterling: %s\nTry 'meterling --help'.\n",
                     line.error.toLocal8Bit().constData());
        return exitStatus::usage;
    case Command::print: {
        QCoreApplication app(argc, argv);
        // The log is declared before the history that uses it: locals are destroyed in reverse
        // order, so the history goes first and can log until its end.
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        return runPrint(PrintRequest{line.format, line.maxAge, line.account}, settings, log,
                        history);
    }
    case Command::check: {
        QCoreApplication app(argc, argv);
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        return runCheck(
            CheckRequest{line.format, line.maxAge, line.account, line.threshold, line.limits},
            settings, log, history);
    }
    case Command::wait: {
        // The wait runs a QEventLoop with timers, which needs this application object.
        QCoreApplication app(argc, argv);
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        return runWait(WaitRequest{line.threshold, line.limits, line.account, line.timeout},
                       settings, log, history);
    }
    case Command::statusLine: {
        const QByteArray input = readStatusLineInput(STDIN_FILENO);
        SystemLog log(build::appId, false);
        QtSettingsStore settings;
        SqliteHistory history(historyDatabasePath(), log);
        // Built on the history, which in turn uses the log; the order of these declarations keeps
        // each one alive for as long as the next needs it.
        SqliteOutcomeStore outcomes(history);
        StampFile stamp(storeStampPath());
        return runStatusLine(input, settings, outcomes, stamp);
    }
    case Command::statusLineSetup:
        // The temporary settings object lives until the call has returned.
        return runStatusLineSetup(line.statusLineOn, QtSettingsStore());
    case Command::historyWindow:
        return runTrayModule(argc, argv, TrayEntry::historyWindow);
    case Command::history: {
        // Problems with the history file go to the terminal too: they explain an empty answer.
        SystemLog log(build::appId, true);
        const std::vector<Account> accounts = configuredAccounts(QtSettingsStore());
        std::optional<Account> only;
        // The assignment inside the condition is intended. Without an account on the command line,
        // the test stops early and `only` stays empty; a known name fills it; an unknown one has
        // been reported by knownAccount() and ends the command.
        if (line.account && !(only = knownAccount(accounts, *line.account)))
            return exitStatus::usage;
        return runHistory(line.historyFormat, line.days, accounts, only, log);
    }
    case Command::watch:
        // Only checks the name, so that a wrong one ends here with a message; the account found is
        // dropped and runHeadless() gets the name.
        if (line.account && !knownAccount(configuredAccounts(QtSettingsStore()), *line.account))
            return exitStatus::usage;
        // loadNotifier is passed on, not called, here. Without line.notify the factory is empty,
        // so it cannot load the notifications module.
        return runHeadless(argc, argv, line.format,
                           line.notify ? NotifierFactory(loadNotifier) : NotifierFactory(),
                           line.account);
    case Command::tray:
        break;
    }
    // Checked for the tray command alone; the history window command has already returned above.
    if (!hasGraphicalSession()) {
        std::fprintf(stderr, "meterling: no graphical session (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set), so no tray icon; showing the readout "
                             "here instead (Ctrl+C ends it)\n");
        // The fallback uses fixed choices: the terminal format, no notifications and no single
        // account.
        return runHeadless(argc, argv, ReadoutFormat::terminal, NotifierFactory(), std::nullopt);
    }
    return runTrayModule(argc, argv);
}
