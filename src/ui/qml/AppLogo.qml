import QtQuick
import VpnLindra

// The round logo with a brand-green glow: the logo asset clipped to a circle of `size`, or, when
// the asset cannot be read, the surface-green circle with the shield icon. It has no action.
Item {
    id: logo

    property real size: 118
    // The picture; the application's own logo unless a caller names another.
    property url source: Qt.resolvedUrl("assets/logo.png")

    objectName: "appLogo"
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    // One ring of the glow; the outer rings are fainter.
    component GlowRing: Rectangle {
        property real diameter
        property int step

        anchors.centerIn: parent
        width: diameter * (1.06 + step * 0.06)
        height: width
        radius: width / 2
        color: Theme.none
        border.color: Theme.logoGlow
        border.width: diameter * 0.03
        opacity: 0.22 - step * 0.05
    }

    GlowRing { diameter: logo.size; step: 0 }
    GlowRing { diameter: logo.size; step: 1 }
    GlowRing { diameter: logo.size; step: 2 }
    GlowRing { diameter: logo.size; step: 3 }
    // Made only when the picture cannot be read.
    Loader {
        anchors.fill: parent
        active: !picture.loaded

        sourceComponent: Rectangle {
            objectName: "appLogoFallback"
            radius: width / 2
            color: Theme.surfaceGreen

            AppIcon {
                objectName: "appLogoShield"
                anchors.centerIn: parent
                width: parent.width * 0.5
                height: width
                name: "shield"
                color: Theme.brandGreen
            }
        }
    }
    CircleImage {
        id: picture

        objectName: "appLogoImage"
        anchors.fill: parent
        source: logo.source
        visible: loaded
    }
}
