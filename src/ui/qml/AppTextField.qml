import QtQuick
import VpnLindra

// The text field of the theme: rounded and faintly filled; the border turns brand green while the
// field has focus; `label` floats above the text when the field has focus or content, and
// `placeholderText` shows inside an empty focused field; `iconName` names an icon of the set shown
// at the field's start. Plain Qt Quick (a TextInput with its padding), so that the sign-in screen
// loads no controls.
TextInput {
    id: control

    property string label: ""
    property string placeholderText: ""
    property string iconName: ""
    property color placeholderTextColor: label.length > 0 && !floating ? Theme.none : Theme.textDim
    readonly property bool floating: activeFocus || text.length > 0

    // The field's height, and where the text line's room begins (under the label, when there is
    // one): the line is centred in that room. A TextInput's implicit height is its line and its
    // padding, so the padding above and below the line makes up the field's height.
    readonly property real fieldHeight: Theme.controlHeight + (label.length > 0 ? Theme.spacingMedium : 0)
    readonly property real textRoomTop: label.length > 0 ? Theme.spacingLarge + Theme.spacingSmall : Theme.spacingMedium

    topPadding: textRoomTop + (fieldHeight - textRoomTop - Theme.spacingMedium - contentHeight) / 2
    bottomPadding: fieldHeight - topPadding - contentHeight
    leftPadding: Theme.spacingLarge + (iconName.length > 0 ? Theme.iconSize + Theme.spacingMedium : 0)
    rightPadding: Theme.spacingLarge
    verticalAlignment: TextInput.AlignVCenter
    activeFocusOnTab: true
    selectByMouse: true
    color: Theme.textPrimary
    selectionColor: Theme.selection
    selectedTextColor: Theme.textPrimary
    font.pixelSize: Theme.fontLabel
    Accessible.role: Accessible.EditableText
    Accessible.name: label.length > 0 ? label : placeholderText

    Rectangle {
        z: -1
        anchors.fill: parent
        radius: Theme.radiusControl
        color: Theme.fieldFill
        border.color: control.activeFocus ? Theme.brandGreen : Theme.fieldBorder
        border.width: control.activeFocus ? 2 : 1
    }
    AppIcon {
        objectName: control.objectName + "Icon"
        x: Theme.spacingLarge
        y: (control.height - height) / 2
        width: Theme.iconSize
        height: Theme.iconSize
        visible: control.iconName.length > 0
        name: control.iconName
        color: control.activeFocus ? Theme.brandGreen : Theme.textSecondary
    }
    Text {
        objectName: control.objectName + "Placeholder"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.contentHeight
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
        visible: !control.length && !control.preeditText
    }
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
}
