import QtQuick
import QtQuick.Layouts
import VpnLindra
import VpnLindra.L10n

// The main screen's action card: invite a friend and share the referral, both opening the
// referrals sheet, side by side with a thin divider between them.
GlassCard {
    id: card

    signal referralsRequested()

    RowLayout {
        width: parent.width
        spacing: Theme.spacingMedium

        HomeAction {
            objectName: "inviteAction"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "person_add"
            label: Texts.strings.inviteFriend
            onTapped: card.referralsRequested()
        }
        Rectangle {
            Layout.fillHeight: true
            implicitWidth: 1
            color: Theme.divider
        }
        HomeAction {
            objectName: "shareAction"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            iconName: "share"
            label: Texts.strings.shareRef
            onTapped: card.referralsRequested()
        }
    }
}
