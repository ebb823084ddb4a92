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
        color: area.screen.connected ? Theme.brandGreen : Theme.textDim
        font.pixelSize: Theme.textBody
    }
    Text {
        objectName: "modeLine"
        Layout.alignment: Qt.AlignHCenter
        visible: text !== ""
        text: area.screen.modeLine
        color: Theme.textFaint
        font.pixelSize: Theme.textSmall
    }
    Text {
        objectName: "headline"
        Layout.alignment: Qt.AlignHCenter
        text: area.screen.headline
        color: Theme.textPrimary
        font.pixelSize: Theme.textHeadline
        font.weight: Font.ExtraBold
    }
    MainPowerButton {
        objectName: "powerButton"
        Accessible.name: area.screen.caption
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spacing
        Layout.bottomMargin: Theme.spacing
        connected: area.screen.connected
        busy: area.screen.busy
        onActivated: area.screen.toggle()
    }
    Text {
        objectName: "powerCaption"
        Layout.alignment: Qt.AlignHCenter
        text: area.screen.caption
        color: Theme.textDim
        font.pixelSize: Theme.textBody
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
