import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import VpnLindra

// A short notice at the bottom of the window, above everything else, for a given time. It takes
// no focus and never blocks the page; screen readers are asked to read it out when it shows.
Popup {
    id: bar

    property string text: ""

    // Shows `message` for `durationMs` milliseconds, replacing a notice that is still shown.
    function show(message, durationMs) {
        text = message
        stay.duration = durationMs
        bar.open()
        hiding.restart()
        ScreenReader.announce(bar.contentItem)
    }

    objectName: "snackBar"
    parent: T.Overlay.overlay
    x: (parent ? parent.width - width : 0) / 2
    y: parent ? parent.height - height - Theme.spacingHuge : 0
    width: Math.min(parent ? parent.width - 2 * Theme.pagePadding : 360, 560)
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: Theme.spacingLarge

    contentItem: Text {
        objectName: "snackBarText"
        text: bar.text
        textFormat: Text.PlainText
        color: Theme.snackText
        font.pixelSize: Theme.fontBody
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: bar.text
    }
    background: Rectangle {
        radius: Theme.radiusSmall
        color: Theme.snackBackground
    }

    // How long the notice stays up.
    SequentialAnimation {
        id: hiding

        PauseAnimation {
            id: stay
        }
        ScriptAction {
            script: bar.close()
        }
    }
}
