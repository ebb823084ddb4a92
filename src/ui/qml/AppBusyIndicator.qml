import QtQuick

// The progress ring of the theme: a turning arc in `ringColor` (brand green by default), drawn
// 6 pixels inside its box. Plain Qt Quick: the sign-in button holds one on the first screen.
Item {
    id: control

    property bool running: true
    property color ringColor: Theme.brandGreen

    implicitWidth: 36
    implicitHeight: 36
    Accessible.role: Accessible.ProgressBar

    Canvas {
        anchors.fill: parent
        anchors.margins: 6
        visible: control.running
        onPaint: {
            const context = getContext("2d")
            context.reset()
            const line = Math.max(2, width / 10)
            context.lineWidth = line
            context.lineCap = "round"
            context.strokeStyle = control.ringColor
            context.beginPath()
            context.arc(width / 2, height / 2, (Math.min(width, height) - line) / 2, 0, Math.PI * 1.4)
            context.stroke()
        }

        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running && control.visible
        }
    }
}
