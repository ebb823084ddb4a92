import QtQuick
import QtQuick.Controls.Basic
import VpnLindra

// A faint outlined tile holding, centred in one row, an icon in the brand green and a label on one
// line (cut with an ellipsis when too long). The whole tile reacts to a press; always enabled.
AbstractButton {
    id: control

    property string iconName: ""
    property string label: ""

    // The tile's action.
    signal tapped()

    text: label
    implicitHeight: Theme.controlHeight
    implicitWidth: Theme.iconSize + 2 * Theme.spacingLarge
    padding: Theme.spacingMedium
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: tapped()
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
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
    background: Rectangle {
        radius: Theme.radiusControl
        color: control.down ? Theme.pressedOverlay : Theme.ghostFill
        border.color: Theme.ghostBorder
        border.width: 1

        FocusRing {
            shown: control.visualFocus
        }
    }
}
