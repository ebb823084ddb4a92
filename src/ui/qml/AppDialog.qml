import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// The modal dialog of the theme: surface green, rounded, title in bold white; closes on Escape.
// Callers give the content and the buttons (PrimaryButton, OutlinedButton) in `footer`.
Dialog {
    id: dialog

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(dialog.parent ? dialog.parent.width - 2 * Theme.pagePadding : 480, 480)
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: Theme.pagePadding

    T.Overlay.modal: Rectangle {
        color: Theme.scrim
    }
    background: Rectangle {
        radius: Theme.radiusCard
        color: Theme.dialogBackground
        border.color: Theme.cardBorder
    }
    header: Text {
        objectName: dialog.objectName + "Title"
        visible: dialog.title.length > 0
        text: dialog.title
        color: Theme.textPrimary
        font.pixelSize: Theme.fontTitle
        font.bold: true
        wrapMode: Text.WordWrap
        topPadding: Theme.pagePadding
        leftPadding: Theme.pagePadding
        rightPadding: Theme.pagePadding
        Accessible.role: Accessible.Heading
        Accessible.name: dialog.title
    }
}
