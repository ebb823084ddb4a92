import QtQuick
import QtQuick.Controls.Basic

// The main screen's power button: a 132-pixel disc in the surface green with a 3-pixel ring, a
// green glow while connected, and a spinner instead of the power sign while busy. Changes animate.
Item {
    id: button

    property bool connected: false
    property bool busy: false
    readonly property int animationMs: 280

    signal activated()

    implicitWidth: 132
    implicitHeight: 132
    Accessible.role: Accessible.Button
    Accessible.onPressAction: if (!busy) activated()

    Rectangle {
        objectName: "powerGlow"
        anchors.centerIn: parent
        width: parent.width + 36
        height: width
        radius: width / 2
        color: Theme.glow
        opacity: button.connected ? 0.55 : 0
        Behavior on opacity { NumberAnimation { duration: button.animationMs } }
    }

    Rectangle {
        objectName: "powerDisc"
        anchors.fill: parent
        radius: width / 2
        color: Theme.surfaceGreen
        border.width: 3
        border.color: button.connected ? Theme.brandGreen : button.busy ? Theme.ringBusy : Theme.ringIdle
        Behavior on border.color { ColorAnimation { duration: button.animationMs } }
    }

    BusyIndicator {
        anchors.centerIn: parent
        width: 48
        height: 48
        running: button.busy
        visible: running
    }

    Canvas {
        id: powerIcon

        readonly property color tint: button.connected ? Theme.brandGreen : Theme.iconIdle

        anchors.centerIn: parent
        width: 54
        height: 54
        visible: !button.busy
        onTintChanged: requestPaint()
        onPaint: {
            const context = getContext("2d")
            context.reset()
            context.strokeStyle = tint
            context.lineWidth = 5
            context.lineCap = "round"
            context.beginPath()
            context.arc(width / 2, height / 2 + 3, width / 2 - 6, -Math.PI / 2 + 0.7, 3 * Math.PI / 2 - 0.7)
            context.stroke()
            context.beginPath()
            context.moveTo(width / 2, 4)
            context.lineTo(width / 2, height / 2)
            context.stroke()
        }
    }

    MouseArea {
        anchors.fill: parent
        enabled: !button.busy
        cursorShape: Qt.PointingHandCursor
        onClicked: button.activated()
    }
}
