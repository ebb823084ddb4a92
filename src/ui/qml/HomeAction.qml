import QtQuick
import VpnLindra

// An icon in the brand green above a centred label that wraps. The whole area reacts to a press;
// always enabled.
ButtonArea {
    id: control

    property string iconName: ""
    property string label: ""
    readonly property real padding: Theme.spacingSmall

    // The action's work.
    signal tapped()

    text: label
    implicitWidth: Math.max(Theme.iconSize + 4, caption.implicitWidth) + 2 * padding
    implicitHeight: content.implicitHeight + 2 * padding
    onClicked: tapped()

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusTile
        color: control.down ? Theme.pressedOverlay : Theme.none

        FocusRing {
            shown: control.visualFocus
            controlRadius: Theme.radiusTile
        }
    }
    Column {
        id: content

        x: control.padding
        y: control.padding
        width: control.width - 2 * control.padding
        spacing: Theme.spacingSmall

        AppIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Theme.iconSize + 4
            height: width
            name: control.iconName
            color: Theme.brandGreen
        }
        Text {
            id: caption

            objectName: control.objectName + "Label"
            width: parent.width
            text: control.label
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
    }
}
