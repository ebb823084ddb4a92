import QtQuick
import VpnLindra

// The main screen's power button: a 132-pixel disc in the surface green with a 3-pixel ring, a
// green glow while connected, and a spinner instead of the power sign while busy. Changes animate.
// It takes the keyboard focus in the tab order and shows the focus ring; a press, Enter, Return or
// Space toggles, except while busy, when it keeps its focus and does not react.
ButtonArea {
    id: button

    property bool connected: false
    property bool busy: false
    readonly property int animationMs: 280

    signal activated()

    implicitWidth: 132
    implicitHeight: 132
    cursorShape: busy ? Qt.ArrowCursor : Qt.PointingHandCursor
    Accessible.description: busy ? ScreenReader.busyNote : ""
    onClicked: {
        if (!busy)
            activated()
    }

    Rectangle {
        objectName: "powerGlow"
        anchors.centerIn: parent
        width: parent.width + 36
        height: width
        radius: width / 2
        color: Theme.powerGlow
        opacity: button.connected ? 0.55 : 0
        Behavior on opacity { NumberAnimation { duration: button.animationMs } }
    }

    Rectangle {
        objectName: "powerDisc"
        anchors.fill: parent
        radius: width / 2
        color: Theme.surfaceGreen
        border.width: 3
        border.color: button.connected ? Theme.brandGreen : button.busy ? Theme.powerRingBusy : Theme.powerRingIdle
        Behavior on border.color { ColorAnimation { duration: button.animationMs } }

        FocusRing {
            objectName: "powerFocusRing"
            shown: button.visualFocus
            controlRadius: button.width / 2
        }
    }

    AppBusyIndicator {
        anchors.centerIn: parent
        width: 48
        height: 48
        running: button.busy
        visible: running
    }

    AppIcon {
        objectName: "powerIcon"
        anchors.centerIn: parent
        width: 54
        height: 54
        name: "power"
        color: button.connected ? Theme.brandGreen : Theme.powerIconIdle
        visible: !button.busy
    }
}
