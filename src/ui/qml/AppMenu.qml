import QtQuick
import QtQuick.Controls.Basic

// The pop-up menu of the theme: surface green, rounded; its entries are AppMenuItem.
Menu {
    id: menu

    padding: Theme.spacingTiny

    background: Rectangle {
        implicitWidth: 220
        radius: Theme.radiusTile
        color: Theme.menuBackground
        border.color: Theme.cardBorder
    }
}
