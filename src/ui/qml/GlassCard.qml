import QtQuick

// A rounded, slightly translucent card in the surface green with a faint border and a soft shadow,
// as wide as the space offered. The content (a row or a column) sits inside with `insets` of
// spacing on every side.
Item {
    id: card

    default property alias content: contentArea.data
    property real insets: Theme.cardInsets

    objectName: "glassCard"
    implicitWidth: contentArea.childrenRect.width + 2 * insets
    implicitHeight: contentArea.childrenRect.height + 2 * insets

    // The soft shadow: two offset, blurred-looking layers under the card.
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: -6
        radius: Theme.radiusCard
        color: Theme.cardShadow
        opacity: 0.35
    }
    Rectangle {
        anchors.fill: parent
        anchors.topMargin: 2
        anchors.bottomMargin: -3
        radius: Theme.radiusCard
        color: Theme.cardShadow
        opacity: 0.5
    }
    Rectangle {
        objectName: "glassCardSurface"
        anchors.fill: parent
        radius: Theme.radiusCard
        color: Theme.cardFill
        border.color: Theme.cardBorder
        border.width: 1
    }
    Item {
        id: contentArea

        objectName: "glassCardContent"
        anchors.fill: parent
        anchors.margins: card.insets
    }
}
