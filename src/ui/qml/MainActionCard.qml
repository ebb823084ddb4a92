import QtQuick
import QtQuick.Layouts
import VpnLindra.L10n

// The main screen's action card: two tiles, invite a friend and share the referral, both opening
// the referrals sheet, with a thin divider between them.
Rectangle {
    id: card

    signal referralsRequested()

    implicitHeight: row.implicitHeight + 2 * Theme.spacing
    radius: Theme.radiusCard
    color: Theme.cardFill
    border.color: Theme.cardBorder

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: Theme.spacing
        spacing: 0

        Repeater {
            model: [
                { name: "inviteAction", label: LocaleController.strings.inviteFriend, glyph: "+" },
                { name: "shareAction", label: LocaleController.strings.shareRef, glyph: "↗" }
            ]

            delegate: Item {
                required property var modelData
                required property int index

                objectName: modelData.name
                Accessible.role: Accessible.Button
                Accessible.name: modelData.label
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: tile.implicitHeight

                Rectangle {
                    visible: parent.index > 0
                    width: 1
                    height: parent.height
                    color: Theme.divider
                }
                Column {
                    id: tile

                    anchors.horizontalCenter: parent.horizontalCenter
                    width: parent.width - Theme.spacing
                    spacing: Theme.spacingSmall / 2

                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: modelData.glyph
                        color: Theme.brandGreen
                        font.pixelSize: Theme.textTitle
                    }
                    Text {
                        width: parent.width
                        text: modelData.label
                        color: Theme.textPrimary
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: card.referralsRequested()
                }
            }
        }
    }
}
