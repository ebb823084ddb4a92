import QtQuick
import VpnLindra

// Asks before the subscription's renewal is stopped: "No" or closing keeps it, "Yes" stops it.
// Made when the main screen asks for it, and destroyed once closed.
AppDialog {
    id: cancelDialog

    required property VpnConnectScreenState screen
    property bool answered: false

    function answer(yes) {
        answered = true
        screen.answerCancel(yes)
        close()
    }

    objectName: "cancelDialog"
    title: Texts.strings.cancelConfirm
    onClosed: {
        if (!answered)
            screen.answerCancel(false)
        destroy()
    }

    Text {
        objectName: "cancelHint"
        width: cancelDialog.availableWidth
        text: Texts.strings.cancelSubHint
        color: Theme.textSecondary
        wrapMode: Text.Wrap
    }

    // The two answers side by side with equal widths, as a dialog's button box lays them out
    // (the plain PrimaryButton is no button of the controls that such a box would take).
    footer: Item {
        implicitHeight: Math.max(cancelNo.implicitHeight, cancelYes.implicitHeight)
                        + 2 * Theme.spacingMedium

        Row {
            anchors.fill: parent
            anchors.margins: Theme.spacingMedium
            spacing: 1

            OutlinedButton {
                id: cancelNo

                objectName: "cancelNo"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
                text: Texts.strings.no
                onClicked: cancelDialog.answer(false)
            }
            PrimaryButton {
                id: cancelYes

                objectName: "cancelYes"
                width: (parent.width - parent.spacing) / 2
                height: parent.height
                text: Texts.strings.yes
                onClicked: cancelDialog.answer(true)
            }
        }
    }
}
