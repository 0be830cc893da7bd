#pragma once

#include <QTest>
#include <functional>

// Looking at a private X server from a test: which windows a tray took in, where they are, and
// the pointer. Needs xdotool and xwininfo.

#include <QApplication>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

namespace meterling::xtools {

inline QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10'000))
        return {};
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

/// Every window in the trees below the windows of process `pid`.
inline QSet<WId> windowsBelow(qint64 pid) {
    QSet<WId> ids;
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-fA-F]+) "),
                                          QRegularExpression::MultilineOption);
    const QStringList tops =
        run(QStringLiteral("xdotool"), {"search", "--pid", QString::number(pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& top : tops) {
        const QString tree = run(QStringLiteral("xwininfo"), {"-tree", "-id", top.trimmed()});
        for (auto it = child.globalMatch(tree); it.hasNext();)
            ids.insert(it.next().captured(1).toULongLong(nullptr, 16));
    }
    return ids;
}

/// Our top-level window that lives inside the tray's windows (the docked icon); 0 if none.
inline WId embeddedIn(qint64 trayPid) {
    const QSet<WId> inTray = windowsBelow(trayPid);
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->internalWinId() != 0 && inTray.contains(w->internalWinId()))
            return w->internalWinId();
    }
    return 0;
}

/// The centre of a window on the screen, as the X server has it: Qt does not learn where the
/// tray put the window it took in.
inline QPoint screenCentre(WId window) {
    const QString info =
        run(QStringLiteral("xwininfo"), {"-id", QStringLiteral("0x%1").arg(window, 0, 16)});
    const auto field = [&](const char* name) {
        const QRegularExpression re(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X") + field("Width") / 2,
            field("Absolute upper-left Y") + field("Height") / 2};
}

/// Moves the pointer to `to`, clicking the left button there when `click` is set.
inline void moveMouse(QPoint to, bool click = false) {
    QStringList args{"mousemove", QString::number(to.x()), QString::number(to.y())};
    if (click)
        args << "click"
             << "1";
    run(QStringLiteral("xdotool"), args);
}

/// Clicks the middle of `window` until `done` holds, at most five times two seconds: a window
/// that was just taken into a tray may not take the first click yet.
inline bool clickUntil(const std::function<WId()>& window, const std::function<bool()>& done) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        moveMouse(screenCentre(window()), true);
        if (QTest::qWaitFor(done, 2'000))
            return true;
    }
    return false;
}

/// Types keys, e.g. "Up", "Return", to the focused window.
inline void pressKeys(const QStringList& keys) {
    run(QStringLiteral("xdotool"), QStringList{"key"} + keys);
}

} // namespace meterling::xtools
