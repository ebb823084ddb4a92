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

    // Texts and lines on the dark page.
    readonly property color textPrimary: "#FFFFFF"
    readonly property color textDim: "#B3FFFFFF"
    readonly property color textFaint: "#8AFFFFFF"
    readonly property color warning: "#FF9800"
    readonly property color ringIdle: "#3DFFFFFF"
    readonly property color ringBusy: "#8C52B788"
    readonly property color iconIdle: "#B3FFFFFF"
    readonly property color glow: "#6652B788"
    readonly property color divider: "#1FFFFFFF"
    readonly property color cardBorder: "#1AFFFFFF"
    readonly property color cardFill: "#D916352A"

    // Sizes of the screens.
    readonly property int radiusCard: 20
    readonly property int radiusDialog: 16
    readonly property int radiusField: 12
    readonly property int spacingSmall: 8
    readonly property int spacing: 16
    readonly property int spacingLarge: 24
    readonly property int textSmall: 12
    readonly property int textBody: 15
    readonly property int textTitle: 22
    readonly property int textHeadline: 30
    readonly property color clear: "#00000000"
}
