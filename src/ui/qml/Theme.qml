pragma Singleton

import QtQuick

// Design tokens of the one dark, green-accented theme: colours, radii, spacing and type sizes. The
// only QML file that writes colour literals: every other file names a token here.
QtObject {
    // Nothing: an area that is not painted.
    readonly property color none: "transparent"

    // Brand colours.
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

    // The colour scheme of the dark theme: what is drawn on each of its colours (a name that begins
    // with "on" would read as a signal handler in QML).
    readonly property color textOnPrimary: "#000000"
    readonly property color textOnSecondary: "#000000"
    readonly property color textOnError: "#000000"
    readonly property color textOnSurface: "#FFFFFF"

    // Text.
    readonly property color textPrimary: "#FFFFFF"
    readonly property color textSecondary: "#B3FFFFFF"
    readonly property color textDim: "#80FFFFFF"
    // Failure lines of the screens and sheets.
    readonly property color warning: "#FFA94D"

    // Cards, tiles and outlines.
    readonly property color cardFill: "#D916352A"
    readonly property color cardBorder: "#26FFFFFF"
    readonly property color cardShadow: "#59000000"
    readonly property color ghostFill: "#0AFFFFFF"
    readonly property color ghostBorder: "#33FFFFFF"
    readonly property color pressedOverlay: "#1FFFFFFF"
    readonly property color divider: "#26FFFFFF"
    readonly property color lightOutline: "#D0D0D0"
    readonly property color priceBoxFill: "#2952B788"
    readonly property color priceBoxBorder: "#8052B788"
    readonly property color stepFill: "#2E52B788"
    readonly property color logoGlow: "#52B788"

    // Text fields.
    readonly property color fieldFill: "#12FFFFFF"
    readonly property color fieldBorder: "#33FFFFFF"
    readonly property color selection: "#8052B788"

    // Buttons.
    readonly property color disabledFill: "#3352B788"
    readonly property color disabledText: "#66FFFFFF"

    // Sheets, dialogs, menus and snack bars.
    readonly property color sheetBackground: "#11271F"
    readonly property color sheetHandle: "#59FFFFFF"
    readonly property color scrim: "#99000000"
    readonly property color dialogBackground: "#16352A"
    readonly property color menuBackground: "#16352A"
    readonly property color menuHighlight: "#2D6A4F"
    readonly property color snackBackground: "#E8F3EE"
    readonly property color snackText: "#062016"
    readonly property color focusRing: "#52B788"

    // QR codes: black modules on a white tile.
    readonly property color qrModule: "#000000"
    readonly property color qrTile: "#FFFFFF"

    // Radii.
    readonly property int radiusSmall: 8
    readonly property int radiusTile: 12
    readonly property int radiusControl: 14
    readonly property int radiusCard: 20
    readonly property int radiusSheet: 24

    // Spacing.
    readonly property int spacingTiny: 4
    readonly property int spacingSmall: 8
    readonly property int spacingMedium: 12
    readonly property int spacingLarge: 16
    readonly property int spacingHuge: 24
    readonly property int pagePadding: 20
    readonly property int cardInsets: 20
    readonly property int controlHeight: 48
    readonly property int iconSize: 22
    readonly property int sheetMaxWidth: 640

    // Type sizes.
    readonly property int fontSmall: 12
    readonly property int fontBody: 14
    readonly property int fontLabel: 15
    readonly property int fontTitle: 20
    readonly property int fontHeadline: 24
    readonly property int fontDisplay: 28

    // Duration of the theme's animations.
    readonly property int animationMs: 180

    // The main screen's power button: its ring at rest and while busy, its icon at rest, its glow.
    readonly property color powerRingIdle: "#3DFFFFFF"
    readonly property color powerRingBusy: "#8C52B788"
    readonly property color powerIconIdle: "#B3FFFFFF"
    readonly property color powerGlow: "#6652B788"
}
