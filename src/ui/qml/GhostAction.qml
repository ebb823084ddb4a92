import QtQuick
import VpnLindra

// A faint outlined tile holding, centred in one row, an icon in the brand green and a label on one
// line (cut with an ellipsis when too long). The whole tile reacts to a press; always enabled.
ButtonArea {
    id: control

    property string iconName: ""
    property string label: ""
    // The room the row has inside the tile.
    readonly property real availableWidth: width - 2 * Theme.spacingMedium

    // The tile's action.
    signal tapped()

    text: label
    implicitHeight: Theme.controlHeight
    implicitWidth: Theme.iconSize + 2 * Theme.spacingLarge
    onClicked: tapped()

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusControl
        color: control.down ? Theme.pressedOverlay : Theme.ghostFill
        border.color: Theme.ghostBorder
        border.width: 1

        FocusRing {
            shown: control.visualFocus
        }
    }
    Row {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, control.availableWidth)
        spacing: Theme.spacingSmall

        AppIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: Theme.iconSize
            height: Theme.iconSize
            name: control.iconName
            color: Theme.brandGreen
        }
        Text {
            objectName: control.objectName + "Label"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, control.availableWidth - Theme.iconSize - Theme.spacingSmall)
            text: control.label
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
}
