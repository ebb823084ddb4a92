import QtQuick
import VpnLindra

// The filled (primary) button of the theme: brand green, bold text in the on-brand colour,
// rounded. `iconName` puts an icon of the set before the text; while `busy` the button is disabled,
// shows a small progress ring instead of its text and tells screen readers that it is busy.
ButtonArea {
    id: control

    property string iconName: ""
    property bool busy: false

    enabled: !busy
    Accessible.description: busy ? ScreenReader.busyNote : ""
    implicitWidth: Math.max(120, caption.implicitWidth + 2 * Theme.spacingSmall)
    implicitHeight: Theme.controlHeight

    Rectangle {
        anchors.fill: parent
        radius: Theme.radiusControl
        color: control.enabled || control.busy ? Theme.brandGreen : Theme.disabledFill

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.pressedOverlay
            visible: control.down
        }
        FocusRing {
            shown: control.visualFocus
        }
    }
    Row {
        id: caption

        anchors.centerIn: parent
        spacing: Theme.spacingSmall
        visible: !control.busy

        AppIcon {
            width: Theme.iconSize
            height: Theme.iconSize
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            color: Theme.onBrand
            visible: control.iconName.length > 0
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            color: control.enabled ? Theme.onBrand : Theme.disabledText
            font.pixelSize: Theme.fontLabel
            font.bold: true
            elide: Text.ElideRight
        }
    }
    AppBusyIndicator {
        objectName: control.objectName + "Progress"
        anchors.centerIn: parent
        width: Theme.iconSize
        height: Theme.iconSize
        running: control.busy
        visible: control.busy
        ringColor: Theme.onBrand
    }
}
