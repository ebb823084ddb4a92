import QtQuick
import QtQuick.Layouts

// The body of the help sheet: the three steps from sign-in to a running VPN, the hint about free
// access and, when there is a support address, the support line as selectable text.
ColumnLayout {
    id: help

    property string supportEmail: ""

    objectName: "helpSheet"
    spacing: Theme.spacingLarge

    Step {
        objectName: "helpStep1"
        Layout.fillWidth: true
        number: "1"
        title: Texts.strings.helpStep1Title
        body: Texts.strings.helpStep1Body
    }
    Step {
        objectName: "helpStep2"
        Layout.fillWidth: true
        number: "2"
        title: Texts.strings.helpStep2Title
        body: Texts.strings.helpStep2Body
    }
    Step {
        objectName: "helpStep3"
        Layout.fillWidth: true
        number: "3"
        title: Texts.strings.helpStep3Title
        body: Texts.strings.helpStep3Body
    }
    Text {
        objectName: "helpFreeHint"
        Layout.fillWidth: true
        text: Texts.strings.freeHint
        color: Theme.textDim
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.WordWrap
    }
    TextEdit {
        objectName: "helpSupportLine"
        Layout.fillWidth: true
        visible: help.supportEmail.length > 0
        text: Texts.strings.support + ": " + help.supportEmail
        readOnly: true
        selectByMouse: true
        selectByKeyboard: true
        activeFocusOnTab: true
        persistentSelection: true
        color: Theme.brandGreen
        selectionColor: Theme.selection
        selectedTextColor: Theme.textPrimary
        font.pixelSize: Theme.fontBody
        wrapMode: TextEdit.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
