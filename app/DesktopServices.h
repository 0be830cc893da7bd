#pragma once

#include "platform/Application.h"
#include "platform/Log.h"
#include "platform/UsageFetcher.h"

namespace meterling {

/// The application on a Linux desktop: a tray icon as status item, a Qt About window.
class DesktopApplication final : public Application {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override;
    std::optional<QString> shortVersion() const override;
    /// True when the running executable is the one installed under the configured prefix.
    bool runsFromInstallLocation() const override;
    void activate() override {}
    void terminate() override;
};

/// The application without a display: its status item only keeps what it is given, so the
/// controller runs unchanged while another view (a terminal line) follows its state.
class HeadlessApplication final : public Application {
public:
    std::unique_ptr<StatusItem> makeStatusItem() override;
    std::unique_ptr<Window> makeAboutWindow(const AboutView& view) override;
    std::optional<QString> shortVersion() const override;
    bool runsFromInstallLocation() const override { return false; }
    void activate() override {}
    void terminate() override;
};

/// Fetches usage from the Claude Code tool with the standard options.
class ClaudeCodeFetcher final : public UsageFetcher {
public:
    explicit ClaudeCodeFetcher(Log& log) : log_(log) {}
    void fetchUsage(std::function<void(UsageResult)> done) override;

private:
    Log& log_;
};

/// Whether `executable` is the installed copy: the canonical path of
/// `<installPrefix>/bin/meterling`.
bool isInstalledExecutable(const QString& executable, const QString& installPrefix);

} // namespace meterling
