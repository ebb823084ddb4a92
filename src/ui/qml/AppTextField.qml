import QtQuick
import QtQuick.Controls.Basic

// The text field of the theme: rounded and faintly filled; the border turns brand green while the
// field has focus; `label` floats above the text when the field has focus or content, and
// `placeholderText` shows inside an empty focused field.
TextField {
    id: control

    property string label: ""
    readonly property bool floating: activeFocus || text.length > 0

    implicitHeight: Theme.controlHeight + (label.length > 0 ? Theme.spacingMedium : 0)
    topPadding: label.length > 0 ? Theme.spacingLarge + Theme.spacingSmall : Theme.spacingMedium
    bottomPadding: Theme.spacingMedium
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    color: Theme.textPrimary
    placeholderTextColor: label.length > 0 && !floating ? Theme.none : Theme.textDim
    selectionColor: Theme.selection
    selectedTextColor: Theme.textPrimary
    font.pixelSize: Theme.fontLabel
    Accessible.name: label.length > 0 ? label : placeholderText

    Text {
        objectName: control.objectName + "Label"
        x: control.leftPadding
        y: control.floating ? Theme.spacingSmall : (control.height - height) / 2
        text: control.label
        visible: control.label.length > 0
        color: control.activeFocus ? Theme.brandGreen : Theme.textSecondary
        font.pixelSize: control.floating ? Theme.fontSmall : Theme.fontLabel

        Behavior on y {
            NumberAnimation { duration: Theme.animationMs }
        }
    }

    background: Rectangle {
        radius: Theme.radiusControl
        color: Theme.fieldFill
        border.color: control.activeFocus ? Theme.brandGreen : Theme.fieldBorder
        border.width: control.activeFocus ? 2 : 1
    }
}
