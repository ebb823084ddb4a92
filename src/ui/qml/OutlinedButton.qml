import QtQuick
import QtQuick.Controls.Basic
import VpnLindra

// The outlined button of the theme: text and border in `outlineColor` (brand green unless the
// caller names another), rounded; `iconName` puts an icon of the set before the text.
Button {
    id: control

    property string iconName: ""
    property color outlineColor: Theme.brandGreen

    implicitHeight: Theme.controlHeight
    focusPolicy: Qt.StrongFocus
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: Math.max(children[0].implicitHeight, Theme.iconSize)

        Row {
            anchors.centerIn: parent
            spacing: Theme.spacingSmall

            AppIcon {
                width: Theme.iconSize
                height: Theme.iconSize
                anchors.verticalCenter: parent.verticalCenter
                name: control.iconName
                color: control.outlineColor
                visible: control.iconName.length > 0
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: control.text
                color: control.enabled ? control.outlineColor : Theme.disabledText
                font.pixelSize: Theme.fontLabel
                font.bold: true
            }
        }
    }
    background: Rectangle {
        implicitWidth: 120
        radius: Theme.radiusControl
        color: control.down ? Theme.pressedOverlay : Theme.none
        border.color: control.enabled ? control.outlineColor : Theme.disabledText
        border.width: 1.5

        FocusRing {
            shown: control.visualFocus
        }
    }
}
