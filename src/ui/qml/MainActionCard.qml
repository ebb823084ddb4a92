import QtQuick
import VpnLindra

// The main screen's action card: invite a friend and share the referral, both opening the
// referrals sheet, side by side with equal widths and a thin divider between them, each centred
// on the height of the taller.
GlassCard {
    id: card

    signal referralsRequested()

    // Laid out on whole pixels: each edge at the nearest pixel of where an even split puts it.
    Item {
        id: actions

        // Each action's share of the row before rounding.
        readonly property real half: (width - 1 - 2 * Theme.spacingMedium) / 2

        width: parent.width
        height: Math.ceil(Math.max(invite.implicitHeight, share.implicitHeight))

        HomeAction {
            id: invite

            objectName: "inviteAction"
            y: Math.round((parent.height - height) / 2)
            width: Math.round(actions.half)
            height: Math.ceil(implicitHeight)
            iconName: "person_add"
            label: Texts.strings.inviteFriend
            onTapped: card.referralsRequested()
        }
        Rectangle {
            x: Math.round(actions.half + Theme.spacingMedium)
            width: 1
            height: parent.height
            color: Theme.divider
        }
        HomeAction {
            id: share

            objectName: "shareAction"
            x: Math.round(actions.half + 1 + 2 * Theme.spacingMedium)
            y: Math.round((parent.height - height) / 2)
            width: Math.round(actions.width) - x
            height: Math.ceil(implicitHeight)
            iconName: "share"
            label: Texts.strings.shareRef
            onTapped: card.referralsRequested()
        }
    }
}
