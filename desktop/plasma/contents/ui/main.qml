// Meterling's panel widget for Plasma 5.27: the bar text in the panel, the detail lines in its
// tooltip and popup. It runs the installed `meterling --print --format json` through Plasma's
// executable data engine every few seconds; what to show is worked out in ../code/readout.js,
// shared with the GNOME Shell extension. A Plasma 6 package needs its own copy of this file
// only (PlasmoidItem root, the plasma5support data source) and its own metadata.json.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.kde.plasma.plasmoid 2.0
import org.kde.plasma.core 2.0 as PlasmaCore

import "../code/readout.js" as Readout

Item {
    id: root

    property var view: Readout.waitingView()
    property bool refreshing: false
    readonly property string program: Plasmoid.configuration.program
    readonly property string pollCommand: Readout.shellCommand(program, Readout.pollArguments())
    readonly property string refreshCommand: Readout.shellCommand(program, Readout.refreshArguments())
    readonly property string historyCommand: Readout.shellCommand(program, Readout.historyArguments())

    Plasmoid.preferredRepresentation: Plasmoid.compactRepresentation
    Plasmoid.toolTipMainText: view.text
    Plasmoid.toolTipSubText: view.tooltip
    Plasmoid.toolTipTextFormat: Text.PlainText

    Plasmoid.compactRepresentation: PanelText {
        view: root.view
        onActivated: Plasmoid.expanded = !Plasmoid.expanded
    }

    Plasmoid.fullRepresentation: Details {
        view: root.view
        refreshing: root.refreshing
        onRefreshRequested: root.refresh()
        onHistoryRequested: {
            root.openHistory();
            Plasmoid.expanded = false;
        }
    }

    function apply(data) {
        const next = Readout.viewOfRun(program, data["stdout"], data["exit code"], data["stderr"]);
        // Most runs read the same stored reading: nothing to lay out again.
        if (!Readout.sameView(view, next))
            view = next;
    }

    function refresh() {
        refreshing = true;
        commands.connectSource(refreshCommand);
    }

    function openHistory() {
        commands.connectSource(historyCommand);
    }

    // The regular run; the engine runs it again every interval.
    PlasmaCore.DataSource {
        id: poller
        engine: "executable"
        interval: Readout.pollSeconds() * 1000
        connectedSources: [root.pollCommand]
        onNewData: function (source, data) {
            root.apply(data);
        }
    }

    // Runs started by a click, each once: dropped when they end.
    PlasmaCore.DataSource {
        id: commands
        engine: "executable"
        onNewData: function (source, data) {
            if (source === root.refreshCommand) {
                root.apply(data);
                root.refreshing = false;
            }
            disconnectSource(source);
        }
    }
}
