// The popup: the detail lines, "Refresh now" and "Usage History…". Uses only QtQuick and Plasma
// Components 3: both forms of the widget share it.
//#if plasma5
import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.kde.plasma.components 3.0 as PlasmaComponents3
//#endif
//#if plasma6
import QtQuick
import QtQuick.Layouts
import org.kde.plasma.components as PlasmaComponents3
//#endif

ColumnLayout {
    id: details

    property var view
    property bool refreshing: false
    signal refreshRequested()
    signal historyRequested()

    // Space around and between the lines and buttons (the widget's theme spacing).
    property real gap: 4
    spacing: gap
    Layout.minimumWidth: Math.max(lines.implicitWidth, buttons.implicitWidth) + 2 * gap
    Layout.minimumHeight: implicitHeight

    ColumnLayout {
        id: lines
        Layout.margins: details.gap
        spacing: details.gap / 2
        Repeater {
            model: details.view.details
            PlasmaComponents3.Label {
                text: modelData
                textFormat: Text.PlainText
                opacity: details.view.dimmed ? 0.7 : 1
            }
        }
    }

    RowLayout {
        id: buttons
        Layout.margins: details.gap
        spacing: details.gap
        PlasmaComponents3.Button {
            id: refreshButton
            text: "Refresh now"
            icon.name: "view-refresh"
            enabled: !details.refreshing
            onClicked: details.refreshRequested()
        }
        PlasmaComponents3.Button {
            text: "Usage History\u2026"
            icon.name: "office-chart-line"
            onClicked: details.historyRequested()
        }
    }
}
