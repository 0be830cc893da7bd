// The bar text as the panel shows it, in the panel's font; dimmed while it is not a current
// reading. Uses only QtQuick and Plasma Components 3, so Plasma 5 and 6 packages can share it.
import QtQuick 2.15
import QtQuick.Layouts 1.15
import org.kde.plasma.components 3.0 as PlasmaComponents3

MouseArea {
    id: panelText

    property var view
    signal activated()

    // A panel lays widgets out by these; without them the text is drawn under its neighbours.
    Layout.minimumWidth: label.implicitWidth + label.implicitHeight / 2
    Layout.preferredWidth: Layout.minimumWidth
    Layout.fillHeight: true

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
