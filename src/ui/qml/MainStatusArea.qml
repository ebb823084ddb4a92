import QtQuick
import VpnLindra

// The main screen's status area: status line, mode line, headline, power button, caption and the
// orange error line, all from the screen's state. The lines are centred and never wider than the
// area; the error line wraps across the area's width. Screen readers are told of each new status
// and of each error line as they come.
Column {
    id: area

    required property VpnConnectScreenState screen

    spacing: Theme.spacingSmall

    LiveText {
        objectName: "statusLine"
        x: Math.round((area.width - width) / 2)
        width: Math.min(implicitWidth, area.width)
        text: area.screen.statusLine
        color: area.screen.connected ? Theme.brandGreen : Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    Text {
        objectName: "modeLine"
        x: Math.round((area.width - width) / 2)
        width: Math.min(implicitWidth, area.width)
        visible: text !== ""
        text: area.screen.modeLine
        color: Theme.textDim
        font.pixelSize: Theme.fontSmall
    }
    Text {
        objectName: "headline"
        x: Math.round((area.width - width) / 2)
        width: Math.min(implicitWidth, area.width)
        text: area.screen.headline
        color: Theme.textPrimary
        font.pixelSize: Theme.fontDisplay
        font.weight: Font.ExtraBold
    }
    // The power button with room above and below it.
    Item {
        width: area.width
        height: power.height + 2 * Theme.spacingLarge

        MainPowerButton {
            id: power

            objectName: "powerButton"
            // What pressing it does, or that it is connecting; the status is its description.
            text: area.screen.busy ? area.screen.headline : area.screen.caption
            Accessible.description: area.screen.busy ? ScreenReader.busyNote : area.screen.statusLine
            x: Math.round((parent.width - width) / 2)
            y: Theme.spacingLarge
            connected: area.screen.connected
            busy: area.screen.busy
            onActivated: area.screen.toggle()
        }
    }
    Text {
        objectName: "powerCaption"
        x: Math.round((area.width - width) / 2)
        width: Math.min(implicitWidth, area.width)
        text: area.screen.caption
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    SessionFigures { objectName: "sessionFigures"; width: area.width; figures: area.screen.figures }
    LiveText {
        objectName: "connectError"
        width: area.width
        visible: area.screen.hasError
        text: area.screen.errorText
        color: Theme.warning
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
