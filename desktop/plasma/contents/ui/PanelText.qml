// The bar text as the panel shows it, in the panel's font; dimmed while it is not a current
// reading. Uses only QtQuick and Plasma Components 3: both forms of the widget share it.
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

MouseArea {
    id: panelText

    property var view
    // Space left and right of the text (the widget's theme spacing).
    property real spacing: 4
    signal activated()

    // A panel lays widgets out by these; without them the text is drawn under its neighbours,
    // or not at all.
    Layout.minimumWidth: label.implicitWidth + 2 * spacing
    Layout.preferredWidth: Layout.minimumWidth
    Layout.maximumWidth: Layout.minimumWidth
    Layout.minimumHeight: label.implicitHeight
    Layout.fillHeight: true
    implicitWidth: Layout.minimumWidth
    implicitHeight: label.implicitHeight

    hoverEnabled: true
    onClicked: activated()

    PlasmaComponents3.Label {
        id: label
        anchors.centerIn: parent
        text: panelText.view.text
        textFormat: Text.PlainText
        wrapMode: Text.NoWrap
        opacity: panelText.view.dimmed ? 0.6 : 1
    }
}
