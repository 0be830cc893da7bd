// Plasma's executable data engine: runs each connected source, a command line for /bin/sh, and
// gives its stdout, stderr and exit code when it ends (again every interval, when one is set).
//#if plasma5
import QtQuick 2.15
import org.kde.plasma.core 2.0 as PlasmaCore

PlasmaCore.DataSource {
//#endif
//#if plasma6
import QtQuick
import org.kde.plasma.plasma5support as Plasma5Support

Plasma5Support.DataSource {
//#endif
    engine: "executable"
}
