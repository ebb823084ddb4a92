import QtQuick
import QtQuick.Controls.Basic

// One entry of an AppMenu: white text, the highlighted entry in the deep green.
MenuItem {
    id: item

    implicitHeight: Theme.controlHeight - Theme.spacingSmall
    Accessible.name: text
    Keys.onReturnPressed: triggered()
    Keys.onEnterPressed: triggered()

    contentItem: Text {
        leftPadding: Theme.spacingMedium
        text: item.text
        color: item.enabled ? Theme.textPrimary : Theme.disabledText
        font.pixelSize: Theme.fontLabel
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        radius: Theme.radiusSmall
        color: item.highlighted ? Theme.menuHighlight : Theme.none
    }
}
