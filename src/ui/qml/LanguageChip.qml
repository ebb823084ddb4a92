import QtQuick
import VpnLindra.L10n
import VpnLindra

// A pill holding the language selector: it shows the current language, named in that language's
// catalogue, and opens the drop-down of Russian, English and Hindi (LanguageMenu, made on the first
// opening: the chip itself is plain Qt Quick, so that the first screen loads no controls).
// Choosing an entry, the selected one included, switches the language without waiting for it.
// Screen readers know it as the language selector and its current language ("Language: English").
Rectangle {
    id: chip

    // The language selection (the process-wide LocaleController unless a caller passes another).
    property var controller: LocaleController
    // The entries of the drop-down, in order, each named in the current language.
    readonly property var entries: [
        { label: Texts.strings.russian, code: "ru" },
        { label: Texts.strings.english, code: "en" },
        { label: Texts.strings.hindi, code: "hi" }
    ]
    readonly property int currentIndex: ["ru", "en", "hi"].indexOf(controller.language)
    property var menu: null

    // Opens the drop-down under the selector, or closes it when it is open.
    function toggleMenu() {
        if (menu && menu.visible) {
            menu.close()
            return
        }
        if (!menu) {
            const component = Qt.createComponent("LanguageMenu.qml")
            if (component.status !== Component.Ready)
                throw new Error(component.errorString())
            menu = component.createObject(selector, { chip: chip })
        }
        menu.keyboard = selector.visualFocus
        menu.open()
    }

    objectName: "languageChip"
    implicitWidth: selector.implicitWidth + 2 * Theme.spacingSmall
    implicitHeight: 40
    radius: height / 2
    color: Theme.ghostFill
    border.color: Theme.ghostBorder

    ButtonArea {
        id: selector

        readonly property string displayText: chip.currentIndex >= 0 ? chip.entries[chip.currentIndex].label : ""

        objectName: "languageSelector"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingSmall
        anchors.rightMargin: Theme.spacingTiny
        // The label, a gap, the chevron and room after it.
        implicitWidth: current.implicitWidth + Theme.spacingSmall + chevron.width + Theme.spacingSmall
        text: displayText
        Accessible.role: Accessible.ComboBox
        Accessible.name: ScreenReader.languageSelectorName
        onClicked: chip.toggleMenu()

        FocusRing {
            shown: selector.visualFocus
            controlRadius: chip.radius
        }
        Text {
            id: current

            objectName: "languageLabel"
            height: parent.height
            leftPadding: Theme.spacingSmall
            text: selector.displayText
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            verticalAlignment: Text.AlignVCenter
        }
        AppIcon {
            id: chevron

            objectName: "languageChevron"
            x: selector.width - width - Theme.spacingSmall
            y: (selector.height - height) / 2
            width: 18
            height: 18
            name: "chevron_down"
            color: Theme.brandGreen
        }
    }
}
