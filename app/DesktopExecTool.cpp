// Prints the Exec value of a desktop entry that starts the program at the path given, as the
// autostart entry writes it; used by `cmake --install` for the application menu's entry, so that
// both entries quote a path the same way. Exit status 1 when the path cannot be written.

#include "platform/linux/XdgAutostart.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: meterling-desktop-exec PATH\n", stderr);
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const std::optional<QString> exec =
        path.startsWith(QLatin1Char('/'))
            ? meterling::desktopExecValue(meterling::desktopLaunchArgv(path))
            : std::nullopt;
    if (!exec) {
        std::fprintf(stderr, "meterling-desktop-exec: cannot start %s from a desktop entry\n",
                     argv[1]);
        return 1;
    }
    std::printf("%s\n", exec->toUtf8().constData());
    return 0;
}
