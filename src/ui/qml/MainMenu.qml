import QtQuick
import VpnLindra
import QtQuick.Controls.Basic
import VpnLindra.L10n

// The main screen's menu: the three languages, the referrals, cancelling the subscription (only
// for a renewing, non-administrator profile) and signing out.
AppMenu {
    id: menu

    required property VpnConnectScreenState screen

    objectName: "mainMenu"

    Repeater {
        model: [
            { value: "lang_ru", label: LocaleController.strings.russian, warn: false },
            { value: "lang_en", label: LocaleController.strings.english, warn: false },
            { value: "lang_hi", label: LocaleController.strings.hindi, warn: false },
            { value: "referrals", label: LocaleController.strings.inviteFriend, warn: false },
            { value: "cancel", label: LocaleController.strings.cancelSub, warn: true },
            { value: "logout", label: LocaleController.strings.logout, warn: false }
        ]

        delegate: AppMenuItem {
            required property var modelData

            objectName: "menu_" + modelData.value
            Accessible.name: modelData.label
            visible: modelData.value !== "cancel" || menu.screen.canCancel
            height: visible ? implicitHeight : 0
            onTriggered: menu.screen.chooseMenu(modelData.value)
            contentItem: Text {
                text: parent.modelData.label
                color: parent.modelData.warn ? Theme.warning : Theme.textPrimary
            }
        }
    }
}
