import QtQuick

// The keyboard-focus outline of an interactive item: shown while `shown` (its control has focus
// from the keyboard), drawn just outside the control's shape.
Rectangle {
    property bool shown: false
    property real controlRadius: Theme.radiusControl

    anchors.fill: parent
    anchors.margins: -3
    radius: controlRadius + 3
    color: Theme.none
    border.color: Theme.focusRing
    border.width: 2
    visible: shown
}
