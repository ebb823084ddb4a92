import QtQuick
import QtQuick.Layouts
import VpnLindra.L10n

// The body of the help sheet: the three steps from sign-in to a running VPN, the hint about free
// access and, when there is a support address, the support line as selectable text.
ColumnLayout {
    id: help

    property string supportEmail: ""
    // The texts and the language of the moment the sheet opened (Sheets gives them); the body
    // keeps them when the language changes later.
    property var strings: Texts.strings
    property string language: LocaleController.language

    objectName: "helpSheet"
    spacing: Theme.spacingLarge

    Step {
        objectName: "helpStep1"
        Layout.fillWidth: true
        number: "1"
        title: help.strings.helpStep1Title
        body: help.strings.helpStep1Body
    }
    Step {
        objectName: "helpStep2"
        Layout.fillWidth: true
        number: "2"
        title: help.strings.helpStep2Title
        body: help.strings.helpStep2Body
    }
    Step {
        objectName: "helpStep3"
        Layout.fillWidth: true
        number: "3"
        title: help.strings.helpStep3Title
        body: help.strings.helpStep3Body
    }
    Text {
        objectName: "helpFreeHint"
        Layout.fillWidth: true
        text: help.strings.freeHint
        color: Theme.textDim
        font.pixelSize: Theme.fontSmall
        wrapMode: Text.WordWrap
    }
    TextEdit {
        objectName: "helpSupportLine"
        Layout.fillWidth: true
        visible: help.supportEmail.length > 0
        text: help.strings.support + ": " + help.supportEmail
        textFormat: TextEdit.PlainText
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
