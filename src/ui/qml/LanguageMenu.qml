import QtQuick
import QtQuick.Controls.Basic
import VpnLindra

// The language chip's drop-down, under its selector (the popup's parent): one entry per language
// of the chip, the current one highlighted on opening. A press on an entry, or Enter, Return or
// Space on the highlighted one (moved with Up and Down), chooses it through the chip's controller.
// Made only when the chip is first opened, so that the first screen loads no controls.
Popup {
    id: menu

    required property LanguageChip chip
    // Opened from the keyboard: closing gives the focus back to the selector.
    property bool keyboard: false
    property int highlightedIndex: -1

    function choose(index) {
        if (index < 0)
            return
        close()
        menu.chip.controller.choose(menu.chip.entries[index].code)
    }

    y: parent ? parent.height : 0
    width: Math.max(parent ? parent.width : 0, 160)
    padding: Theme.spacingTiny
    implicitHeight: entries.implicitHeight + 2 * padding
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
    onAboutToShow: highlightedIndex = chip.currentIndex
    onClosed: {
        if (keyboard)
            parent.forceActiveFocus(Qt.TabFocusReason)
    }

    ListView {
        id: entries

        anchors.fill: parent
        clip: true
        focus: true
        implicitHeight: contentHeight
        model: menu.chip.entries
        currentIndex: menu.highlightedIndex
        Keys.onUpPressed: menu.highlightedIndex = Math.max(0, menu.highlightedIndex - 1)
        Keys.onDownPressed: menu.highlightedIndex = Math.min(count - 1, menu.highlightedIndex + 1)
        Keys.onReturnPressed: menu.choose(menu.highlightedIndex)
        Keys.onEnterPressed: menu.choose(menu.highlightedIndex)
        Keys.onSpacePressed: menu.choose(menu.highlightedIndex)

        // Qt 6.4's linter reports every outer id used in a delegate with required properties as
        // unqualified (it lacks the bound component behaviour of later versions).
        // qmllint disable unqualified
        delegate: ItemDelegate {
            id: entry

            required property var modelData
            required property int index

            objectName: "languageEntry_" + modelData.code
            width: menu.parent ? menu.parent.width : 0
            text: modelData.label
            highlighted: menu.highlightedIndex === index
            Accessible.name: modelData.label
            onHoveredChanged: {
                if (hovered)
                    menu.highlightedIndex = index
            }
            onClicked: menu.choose(index)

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
    }
    background: Rectangle {
        radius: Theme.radiusTile
        color: Theme.menuBackground
        border.color: Theme.cardBorder
    }
}
