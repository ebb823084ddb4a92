pragma Singleton

import QtQuick

// Design tokens of the one dark, green-accented theme. The only QML file that
// writes colour literals: every other file names a token here.
QtObject {
    readonly property color brandGreen: "#52B788"
    readonly property color deepGreen: "#2D6A4F"
    readonly property color surfaceGreen: "#16352A"
    readonly property color pageBackground: "#0B1210"
    readonly property color onBrand: "#062016"
    readonly property color error: "#CF6679"

    // The vertical page gradient: top, middle (at 55 % of the height) and bottom.
    readonly property color pageGradientTop: "#153D2E"
    readonly property color pageGradientMiddle: "#0B1210"
    readonly property color pageGradientBottom: "#080C0A"
    readonly property real pageGradientMiddleStop: 0.55
}
