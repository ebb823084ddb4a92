import QtQuick
import QtQuick.Controls.Basic
import VpnLindra.L10n
import VpnLindra

// A pill holding the language drop-down: Russian, English and Hindi, each named in the current
// language; the selected entry is the controller's language. Choosing an entry, the selected one
// included, switches the language without waiting for it.
Rectangle {
    id: chip

    // The language selection (the process-wide LocaleController unless a caller passes another).
    property var controller: LocaleController

    objectName: "languageChip"
    implicitWidth: selector.implicitWidth + 2 * Theme.spacingSmall
    implicitHeight: 40
    radius: height / 2
    color: Theme.ghostFill
    border.color: Theme.ghostBorder

    ComboBox {
        id: selector

        objectName: "languageSelector"
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingSmall
        anchors.rightMargin: Theme.spacingTiny
        textRole: "label"
        valueRole: "code"
        model: [
            { label: Texts.strings.russian, code: "ru" },
            { label: Texts.strings.english, code: "en" },
            { label: Texts.strings.hindi, code: "hi" }
        ]
        currentIndex: ["ru", "en", "hi"].indexOf(chip.controller.language)
        focusPolicy: Qt.StrongFocus
        Accessible.name: displayText
        onActivated: index => chip.controller.choose(valueAt(index))

        contentItem: Text {
            leftPadding: Theme.spacingSmall
            text: selector.displayText
            color: Theme.textPrimary
            font.pixelSize: Theme.fontBody
            verticalAlignment: Text.AlignVCenter
        }
        indicator: AppIcon {
            x: selector.width - width - Theme.spacingSmall
            y: (selector.height - height) / 2
            width: 18
            height: 18
            name: "chevron_down"
            color: Theme.brandGreen
        }
        background: FocusRing {
            shown: selector.visualFocus
            controlRadius: chip.radius
        }
        // Qt 6.4's linter reports every outer id used in a delegate with required properties as
        // unqualified (it lacks the bound component behaviour of later versions).
        // qmllint disable unqualified
        delegate: ItemDelegate {
            id: entry

            required property var modelData
            required property int index

            objectName: "languageEntry_" + modelData.code
            width: selector.width
            text: modelData.label
            highlighted: selector.highlightedIndex === index
            Accessible.name: modelData.label

            contentItem: Text {
                text: entry.text
                color: Theme.textPrimary
                font.pixelSize: Theme.fontBody
            }
            background: Rectangle {
                color: entry.highlighted ? Theme.menuHighlight : Theme.none
            }
        }
        // qmllint enable unqualified
        popup: Popup {
            y: selector.height
            width: Math.max(selector.width, 160)
            padding: Theme.spacingTiny
            implicitHeight: contentItem.implicitHeight + 2 * padding

            contentItem: ListView {
                clip: true
                implicitHeight: contentHeight
                model: selector.popup.visible ? selector.delegateModel : null
                currentIndex: selector.highlightedIndex
            }
            background: Rectangle {
                radius: Theme.radiusTile
                color: Theme.menuBackground
                border.color: Theme.cardBorder
            }
        }
    }
}
