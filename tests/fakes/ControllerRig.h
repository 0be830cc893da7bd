#pragma once

// A controller wired to one fake of each platform service.

#include "Fakes.h"
#include "app/AppDelegate.h"

#include <QVariantMap>
#include <memory>

namespace meterling::fakes {

struct ControllerRig {
    static inline const QString claude = QStringLiteral("com.anthropic.claudefordesktop");

    FakeLog log;
    FakeSettings settings;
    FakeClock clock;
    FakeTimerFactory timers;
    FakeAppWatcher workspace;
    FakeFetcher fetcher{clock};
    FakeLoginItem login;
    FakeApplication app;
    FakeHistory history;
    FakeClaudeStatusLine statusLine;
    FakeClaudeLogins logins;
    std::unique_ptr<AppDelegate> delegate;

    /// `instances` of the watched application run; `stored` is what the settings store holds.
    explicit ControllerRig(int instances = 0, const QVariantMap& stored = {}) {
        workspace.running.insert(claude, instances);
        settings.stored = stored;
    }
    /// The controller, not launched; with `onlyAccount`, following that account alone.
    AppDelegate& make(std::optional<QString> onlyAccount = std::nullopt) {
        delegate =
            std::make_unique<AppDelegate>(Services{log, settings, clock, timers, workspace, fetcher,
                                                   login, app, history, statusLine, logins},
                                          std::move(onlyAccount));
        return *delegate;
    }
    AppDelegate& launch() {
        make().applicationDidFinishLaunching();
        return *delegate;
    }
    FakeStatusItem& item() { return *app.item; }
};

} // namespace meterling::fakes
