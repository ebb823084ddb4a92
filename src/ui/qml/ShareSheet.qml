import QtQuick
import QtQuick.Layouts
import VpnLindra.L10n
import VpnLindra

// The body of the share sheet: where to send a text. Telegram and WhatsApp open their sharing
// pages, e-mail opens the mail program, the last entry copies the link the text holds (offered only
// when it holds one).
ColumnLayout {
    id: shareBody

    property string text: ""
    // The texts and the language of the moment the sheet opened (Sheets gives them); the body
    // keeps them when the language changes later.
    property var strings: Texts.strings
    property string language: LocaleController.language

    objectName: "shareSheet"
    spacing: Theme.spacingSmall

    Connections {
        target: ShareCenter
        function onSnackRequested(text, durationMs) {
            snackBar.show(text, durationMs)
        }
    }
    SnackBar {
        id: snackBar
    }

    Text {
        objectName: "shareText"
        Layout.fillWidth: true
        Layout.bottomMargin: Theme.spacingSmall
        text: shareBody.text
        textFormat: Text.PlainText
        color: Theme.textSecondary
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.WordWrap
        maximumLineCount: 4
        elide: Text.ElideRight
    }
    OutlinedButton {
        objectName: "shareTelegram"
        Layout.fillWidth: true
        text: "Telegram"
        iconName: "send"
        onClicked: ShareCenter.sendTo(ShareCenter.Telegram, shareBody.text)
    }
    OutlinedButton {
        objectName: "shareWhatsApp"
        Layout.fillWidth: true
        text: "WhatsApp"
        iconName: "chat"
        onClicked: ShareCenter.sendTo(ShareCenter.WhatsApp, shareBody.text)
    }
    OutlinedButton {
        objectName: "shareEmail"
        Layout.fillWidth: true
        text: shareBody.strings.email
        iconName: "mail"
        onClicked: ShareCenter.sendTo(ShareCenter.Email, shareBody.text)
    }
    OutlinedButton {
        objectName: "shareCopy"
        Layout.fillWidth: true
        text: shareBody.strings.copyLink
        iconName: "copy"
        outlineColor: Theme.lightOutline
        visible: ShareCenter.linkIn(shareBody.text).length > 0
        onClicked: ShareCenter.sendTo(ShareCenter.Copy, ShareCenter.linkIn(shareBody.text))
    }
}
