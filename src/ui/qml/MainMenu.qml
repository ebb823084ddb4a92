import QtQuick
import VpnLindra
import QtQuick.Controls.Basic
import VpnLindra.L10n

// The main screen's menu: the three languages, the referrals, cancelling the subscription (only
// for a renewing, non-administrator profile) and signing out. Made when the menu button is first
// pressed.
AppMenu {
    id: menu

    required property VpnConnectScreenState screen

    objectName: "mainMenu"

    Repeater {
        // The cancel entry is left out, not hidden: a hidden entry would still be reached and
        // chosen with the arrow keys.
        model: [
            { value: "lang_ru", label: Texts.strings.russian, warn: false },
            { value: "lang_en", label: Texts.strings.english, warn: false },
            { value: "lang_hi", label: Texts.strings.hindi, warn: false },
            { value: "referrals", label: Texts.strings.inviteFriend, warn: false },
            { value: "cancel", label: Texts.strings.cancelSub, warn: true },
            { value: "logout", label: Texts.strings.logout, warn: false }
        ].filter(entry => entry.value !== "cancel" || menu.screen.canCancel)

        delegate: AppMenuItem {
            id: entry

            required property var modelData

            objectName: "menu_" + modelData.value
            // A cancellation that runs cannot be asked for again.
            enabled: modelData.value !== "cancel" || !menu.screen.cancelling
            Accessible.name: modelData.label
            // A language choice rebuilds every entry, this one included, before the menu would
            // close itself: close it first.
            // qmllint disable
            onTriggered: {
                const value = modelData.value
                menu.close()
                menu.screen.chooseMenu(value)
            }
            // qmllint enable
            contentItem: Text {
                text: entry.modelData.label
                color: entry.modelData.warn ? Theme.warning : Theme.textPrimary
            }
        }
    }
}
