import QtQuick
import VpnLindra
import QtQuick.Layouts

// The main screen's status area: status line, mode line, headline, power button, caption and the
// orange error line, all from the screen's state.
ColumnLayout {
    id: area

    required property VpnConnectScreenState screen

    spacing: Theme.spacingSmall

    Text {
        objectName: "statusLine"
        Layout.alignment: Qt.AlignHCenter
        text: area.screen.statusLine
        color: area.screen.connected ? Theme.brandGreen : Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    Text {
        objectName: "modeLine"
        Layout.alignment: Qt.AlignHCenter
        visible: text !== ""
        text: area.screen.modeLine
        color: Theme.textDim
        font.pixelSize: Theme.fontSmall
    }
    Text {
        objectName: "headline"
        Layout.alignment: Qt.AlignHCenter
        text: area.screen.headline
        color: Theme.textPrimary
        font.pixelSize: Theme.fontDisplay
        font.weight: Font.ExtraBold
    }
    MainPowerButton {
        objectName: "powerButton"
        Accessible.name: area.screen.caption
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spacingLarge
        Layout.bottomMargin: Theme.spacingLarge
        connected: area.screen.connected
        busy: area.screen.busy
        onActivated: area.screen.toggle()
    }
    Text {
        objectName: "powerCaption"
        Layout.alignment: Qt.AlignHCenter
        text: area.screen.caption
        color: Theme.textSecondary
        font.pixelSize: Theme.fontBody
    }
    Text {
        objectName: "connectError"
        Layout.fillWidth: true
        visible: area.screen.hasError
        text: area.screen.errorText
        color: Theme.warning
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }
}
