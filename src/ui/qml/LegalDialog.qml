import QtQuick
import QtQuick.Controls.Basic
import VpnLindra

// The legal text (terms or privacy) in a dialog, scrollable, with one action, back, that closes
// it. Made when a legal text arrives, and destroyed once closed: the first screen loads no
// controls for a dialog it may never show.
AppDialog {
    id: legalDialog

    property string text: ""

    objectName: "legalDialog"
    height: Math.min(parent.height - 4 * Theme.spacingHuge, 520)
    onClosed: destroy()

    ScrollView {
        anchors.fill: parent
        clip: true

        Text {
            objectName: "legalText"
            width: legalDialog.availableWidth
            text: legalDialog.text
            textFormat: Text.PlainText
            color: Theme.textPrimary
            wrapMode: Text.Wrap
        }
    }

    footer: DialogButtonBox {
        background: null

        OutlinedButton {
            objectName: "legalBack"
            text: Texts.strings.back
            onClicked: legalDialog.close()
        }
    }
}
