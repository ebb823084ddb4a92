import QtQuick
import QtQuick.Controls.Basic
import VpnLindra

// An icon in the brand green above a centred label that wraps. The whole area reacts to a press;
// always enabled.
AbstractButton {
    id: control

    property string iconName: ""
    property string label: ""

    // The action's work.
    signal tapped()

    text: label
    padding: Theme.spacingSmall
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: tapped()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Column {
        spacing: Theme.spacingSmall

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.iconSize + 4
            height: width
            name: control.iconName
            color: Theme.brandGreen
        }
        Text {
            objectName: control.objectName + "Label"
            width: parent.width
            text: control.label
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
    background: Rectangle {
        radius: Theme.radiusTile
        color: control.down ? Theme.pressedOverlay : Theme.none

        FocusRing {
            shown: control.visualFocus
            controlRadius: Theme.radiusTile
        }
    }
}
