import QtQuick
import QtQuick.Layouts
import VpnLindra.L10n
import VpnLindra

// The body of the referrals sheet: the user's code, the rules, the QR code of the link with its
// caption, the counts, the first invitations and the copy and share buttons. Opened by
// Sheets.showReferralsSheet; everything comes from one referral request.
ColumnLayout {
    id: sheetBody

    property ApiHandle api: null
    // The texts and the language of the moment the sheet opened (Sheets gives them); the body
    // keeps them when the language changes later.
    property var strings: Texts.strings
    property string language: LocaleController.language
    readonly property ReferralsSheetState state: referrals

    // The sheet has been closed: late answers are dropped.
    function dispose() {
        referrals.dispose()
    }

    objectName: "referralsSheet"
    spacing: Theme.spacingMedium

    ReferralsSheetState {
        id: referrals

        objectName: "referralsState"
        api: sheetBody.api
        onSnackRequested: (text, durationMs) => snackBar.show(text, durationMs)
    }
    SnackBar {
        id: snackBar
    }

    AppBusyIndicator {
        objectName: "referralsProgress"
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: Theme.spacingHuge
        Layout.bottomMargin: Theme.spacingHuge
        visible: referrals.loading
        running: visible
    }

    ColumnLayout {
        objectName: "referralsError"
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        visible: !referrals.loading && referrals.hasError

        LiveText {
            objectName: "referralsErrorText"
            Layout.fillWidth: true
            text: referrals.error
            color: Theme.warning
            font.pixelSize: Theme.fontBody
            wrapMode: Text.WordWrap
        }
        PrimaryButton {
            objectName: "referralsRetry"
            Layout.fillWidth: true
            text: sheetBody.strings.retry
            onClicked: referrals.load()
        }
    }

    ColumnLayout {
        objectName: "referralsData"
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        visible: !referrals.loading && !referrals.hasError

        Text {
            objectName: "referralsYourCode"
            Layout.fillWidth: true
            text: sheetBody.strings.yourCode
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
        }
        TextEdit {
            objectName: "referralsCode"
            Layout.fillWidth: true
            text: referrals.codeText
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            selectByKeyboard: true
            activeFocusOnTab: true
            color: Theme.brandGreen
            selectionColor: Theme.selection
            selectedTextColor: Theme.textPrimary
            font.pixelSize: Theme.fontDisplay
            font.bold: true
            font.letterSpacing: 4
            Accessible.role: Accessible.StaticText
            Accessible.name: sheetBody.strings.yourCode + " " + text
        }
        Text {
            objectName: "referralsRules"
            Layout.fillWidth: true
            visible: text.length > 0
            text: referrals.rules
            textFormat: Text.PlainText
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            wrapMode: Text.WordWrap
        }
        QrCode {
            objectName: "referralsQr"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spacingSmall
            visible: referrals.link.length > 0
            text: referrals.link
            codeSize: 160
            margin: 12
            radius: Theme.radiusTile
            moduleColor: Theme.qrModule
            tileColor: Theme.qrTile
            Accessible.role: Accessible.Graphic
            Accessible.name: referrals.link
        }
        Text {
            objectName: "referralsQrCaption"
            Layout.fillWidth: true
            visible: referrals.link.length > 0
            text: referrals.qrCaption(sheetBody.language)
            color: Theme.textDim
            font.pixelSize: Theme.fontSmall
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "referralsInvitedCount"
            Layout.fillWidth: true
            text: sheetBody.strings.invitedCount + ": " + referrals.invitedCount
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: Theme.fontLabel
        }
        Text {
            objectName: "referralsBonusDays"
            Layout.fillWidth: true
            text: sheetBody.strings.bonusDaysEarned + ": " + referrals.bonusDaysEarned
            textFormat: Text.PlainText
            color: Theme.textPrimary
            font.pixelSize: Theme.fontLabel
        }
        Repeater {
            objectName: "referralsInvited"
            model: referrals.invited

            Text {
                required property var modelData
                required property int index

                objectName: "referralsInvitedLine" + index
                Layout.fillWidth: true
                // The sheet's language, from the delegate's outer scope.
                // qmllint disable unqualified
                text: LocaleController.invitedDaysLine(sheetBody.language, modelData.email, modelData.days)
                // qmllint enable unqualified
                textFormat: Text.PlainText
                color: Theme.textSecondary
                font.pixelSize: Theme.fontSmall
                elide: Text.ElideRight
            }
        }
        PrimaryButton {
            objectName: "referralsCopyCode"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            text: sheetBody.strings.copyCode
            iconName: "copy"
            onClicked: referrals.copyCode()
        }
        OutlinedButton {
            objectName: "referralsShare"
            Layout.fillWidth: true
            text: sheetBody.strings.shareRef
            iconName: "share"
            onClicked: referrals.share()
        }
        OutlinedButton {
            objectName: "referralsCopyLink"
            Layout.fillWidth: true
            text: sheetBody.strings.copyLink
            iconName: "link"
            outlineColor: Theme.lightOutline
            onClicked: referrals.copyLink()
        }
    }
}
