/*
 * Decides whether a running process counts as a Claude application, from its name, executable
 * path, arguments and parent. claudeApplication hands the test to the watcher as a function beside
 * the identifier, and the test keeps no state between calls. Order matters: helpers are refused
 * first, then desktop matches are accepted, so the exclusion of usage requests applies to
 * command-line sessions alone.
 */
#include "claude/ClaudeProcesses.h"

#include "claude/ClaudeTool.h"

namespace meterling {

namespace {

// Without a slash lastIndexOf gives -1, so the whole path is returned.
QString baseName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Index 0 is the program itself and is skipped.
bool anyArgument(const QStringList& args, const std::function<bool(const QString&)>& test) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (test(args[i]))
            return true;
    }
    return false;
}

bool matchesClaude(const ProcessInfo& p, const QString& selfExe) {
    // Electron helper processes (renderer, GPU, zygote) are not the application.
    if (anyArgument(p.args,
                    [](const QString& a) { return a.startsWith(QLatin1String("--type=")); }))
        return false;
    const QString exeBase = baseName(p.exe);
    const QLatin1String desktopName("claude-desktop");
    const QLatin1String desktopFolder("/claude-desktop/");
    if (p.comm == desktopName || exeBase == desktopName || p.exe.contains(desktopFolder) ||
        anyArgument(p.args, [&](const QString& a) { return a.contains(desktopFolder); }))
        return true;

    // "node" is a prefix test, so nodejs passes too, but only with the package folder in an
    // argument.
    const bool code =
        p.comm == QLatin1String("claude") || exeBase == QLatin1String("claude") ||
        exeBase == QLatin1String("claude.exe") ||
        (exeBase.startsWith(QLatin1String("node")) && anyArgument(p.args, [](const QString& a) {
             return a.contains(QLatin1String("/@anthropic-ai/claude-code/"));
         }));
    if (!code)
        return false;
    // Our own fetches, and those of another Meterling (by their arguments), are no session.
    if (!selfExe.isEmpty() && p.parentExe == selfExe)
        return false;
    return !asksForUsage(p.args);
}

} // namespace

KnownApplication claudeApplication() {
    return {QString::fromLatin1(claudeDesktopIdentifier), matchesClaude};
}

} // namespace meterling
