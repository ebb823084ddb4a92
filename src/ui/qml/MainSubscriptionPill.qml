import QtQuick
import VpnLindra

// The subscription pill under the main screen's header: green while the subscription renews,
// orange once renewal has been stopped.
Rectangle {
    id: pill

    required property VpnConnectScreenState screen

    readonly property color tint: screen.cancelled ? Theme.warning : Theme.brandGreen

    implicitWidth: label.implicitWidth + 2 * Theme.spacingLarge
    implicitHeight: label.implicitHeight + Theme.spacingSmall
    radius: height / 2
    color: Theme.surfaceGreen
    border.color: tint

    Text {
        id: label

        objectName: "subscriptionText"
        anchors.centerIn: parent
        text: pill.screen.pillText
        color: pill.tint
        font.pixelSize: Theme.fontSmall
    }
}
