// Meterling's panel widget: the bar text in the panel, the detail lines in its tooltip and
// popup. What to show is worked out in ../code/readout.js, shared with the GNOME Shell extension.
// Plasma's executable data engine can only poll: every few seconds the widget runs a check in
// the shell alone (has an outcome been stored, or the program changed, since its last run?), and
// runs the installed `meterling --print --format json` only when the check says so, and once a
// minute (the countdowns move on).
//
// One source, two forms: the build keeps the lines between `//#if plasma5` (Plasma 5.27) or
// `//#if plasma6` (Plasma 6) and `//#endif`, and drops the others (../../../variant.awk).
//#if plasma5
import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.kde.plasma.plasmoid 2.0
import org.kde.plasma.core 2.0 as PlasmaCore
//#endif
//#if plasma6
import QtQuick
import QtQuick.Layouts
import org.kde.plasma.plasmoid
import org.kde.kirigami as Kirigami
//#endif

import "../code/readout.js" as Readout

//#if plasma5
Item {
//#endif
//#if plasma6
PlasmoidItem {
//#endif
    id: root

    property var view: Readout.waitingView()
    property bool refreshing: false
    readonly property string program: Plasmoid.configuration.program
    readonly property string checkCommand: Readout.checkCommand(program, Plasmoid.id)
    readonly property string runCommand:
        Readout.markedCommand(program, Readout.pollArguments(), Plasmoid.id)
    readonly property string refreshCommand:
        Readout.markedCommand(program, Readout.refreshArguments(), Plasmoid.id)
    readonly property string historyCommand: Readout.shellCommand(program, Readout.historyArguments())
//#if plasma5
    readonly property real spacing: PlasmaCore.Units.smallSpacing

    Plasmoid.preferredRepresentation: Plasmoid.compactRepresentation
    Plasmoid.toolTipMainText: view.text
    Plasmoid.toolTipSubText: view.tooltip
    Plasmoid.toolTipTextFormat: Text.PlainText
    Plasmoid.compactRepresentation: compact
    Plasmoid.fullRepresentation: full

    function toggle() {
        Plasmoid.expanded = !Plasmoid.expanded;
    }

    function collapse() {
        Plasmoid.expanded = false;
    }
//#endif
//#if plasma6
    readonly property real spacing: Kirigami.Units.smallSpacing

    preferredRepresentation: compactRepresentation
    toolTipMainText: view.text
    toolTipSubText: view.tooltip
    toolTipTextFormat: Text.PlainText
    compactRepresentation: compact
    fullRepresentation: full

    function toggle() {
        root.expanded = !root.expanded;
    }

    function collapse() {
        root.expanded = false;
    }
//#endif

    Component {
        id: compact
        PanelText {
            view: root.view
            spacing: root.spacing
            onActivated: root.toggle()
        }
    }

    Component {
        id: full
        Details {
            view: root.view
            gap: 2 * root.spacing
            refreshing: root.refreshing
            onRefreshRequested: root.refresh()
            onHistoryRequested: {
                root.openHistory();
                root.collapse();
            }
        }
    }

    function apply(data) {
        const next = Readout.viewOfRun(program, data["stdout"], data["exit code"], data["stderr"]);
        // Most runs read the same stored reading: nothing to lay out again.
        if (!Readout.sameView(view, next))
            view = next;
    }

    // A run now, unless one is going (connecting a source that is connected does nothing).
    function run() {
        commands.connectSource(runCommand);
    }

    function refresh() {
        refreshing = true;
        commands.connectSource(refreshCommand);
    }

    function openHistory() {
        commands.connectSource(historyCommand);
    }

    // The check, again every few seconds: anything but a quiet success asks for a run.
    ExecutableSource {
        interval: Readout.pollSeconds() * 1000
        connectedSources: [root.checkCommand]
        onNewData: function (source, data) {
            if (data["exit code"] !== 0 || String(data["stdout"]).trim() !== "")
                root.run();
        }
    }

    Timer {
        interval: Readout.runSeconds() * 1000
        running: true
        repeat: true
        triggeredOnStart: true
        onTriggered: root.run()
    }

    // Runs, each once: dropped when they end.
    ExecutableSource {
        id: commands
        onNewData: function (source, data) {
            if (source === root.runCommand)
                root.apply(data);
            if (source === root.refreshCommand) {
                root.apply(data);
                root.refreshing = false;
            }
            disconnectSource(source);
        }
    }
}
