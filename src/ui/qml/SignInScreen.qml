import QtQuick
import VpnLindra
import VpnLindra.L10n

// The sign-in screen: language, logo, title and taglines, the e-mail card with its message line
// and button, the tariff and help tiles, and the legal links. Scrolls when the window is small.
// The application's first screen, so plain Qt Quick only: neither controls nor layouts are loaded
// before it is drawn.
Flickable {
    id: signIn

    required property ClientAppState flow

    objectName: "signInScreen"
    // The e-mail field has the focus when the screen appears; Tab goes from the language selector
    // through the card, the tiles and the legal links, and back to the selector.
    Component.onCompleted: emailField.forceActiveFocus(Qt.OtherFocusReason)
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.spacingHuge)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    LanguageChip {
        objectName: "languageChip"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: Theme.spacingLarge
        controller: LocaleController
    }

    Column {
        id: column

        width: Math.min(signIn.width - 2 * Theme.spacingHuge, 440)
        x: (signIn.width - width) / 2
        y: Math.max(Theme.spacingHuge, (signIn.height - implicitHeight) / 2)
        spacing: Theme.spacingLarge

        AppLogo {
            objectName: "signInLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 118
        }

        Text {
            width: parent.width
            text: "VPN Lindra"
            color: Theme.textPrimary
            font.pixelSize: Theme.fontDisplay
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "tagline"
            width: parent.width
            text: Texts.strings.tagline
            color: Theme.brandGreen
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "loginSubtitle"
            width: parent.width
            text: Texts.strings.loginSubtitle
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        GlassCard {
            objectName: "signInCard"
            width: parent.width

            Column {
                width: parent.width
                spacing: Theme.spacingLarge

                AppTextField {
                    id: emailField

                    objectName: "emailField"
                    Accessible.name: Texts.strings.email
                    width: parent.width
                    label: Texts.strings.email
                    iconName: "mail"
                    // Two distinct bits: their sum is compiled ahead of time, where "|" would look
                    // up every flag of the Qt namespace while the first frame is made.
                    inputMethodHints: Qt.ImhEmailCharactersOnly + Qt.ImhNoAutoUppercase
                    text: signIn.flow.emailText
                    onTextEdited: signIn.flow.emailText = text
                    onAccepted: {
                        if (!signIn.flow.busy)
                            signIn.flow.login()
                    }
                }

                LiveText {
                    objectName: "loginMessage"
                    width: parent.width
                    visible: signIn.flow.hasLoginMessage
                    text: signIn.flow.loginMessage
                    color: Theme.warning
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                PrimaryButton {
                    objectName: "loginButton"
                    Accessible.name: Texts.strings.login
                    width: parent.width
                    text: Texts.strings.login
                    busy: signIn.flow.busy
                    onClicked: signIn.flow.login()
                }
            }
        }

        Row {
            width: parent.width
            spacing: Theme.spacingLarge

            GhostAction {
                objectName: "tariffAction"
                width: (parent.width - parent.spacing) / 2
                iconName: "price_tag"
                label: Texts.strings.tariffTitle
                onTapped: Sheets.showTariffSheet(signIn, signIn.flow.days, signIn.flow.priceRub,
                                                 signIn.flow.referralTotalDays)
            }
            GhostAction {
                objectName: "helpAction"
                width: (parent.width - parent.spacing) / 2
                iconName: "question"
                label: Texts.strings.helpTitle
                onTapped: Sheets.showHelpSheet(signIn, signIn.flow.supportEmail)
            }
        }

        Row {
            x: Math.round((parent.width - width) / 2)
            spacing: Theme.spacingLarge

            LegalLink {
                objectName: "termsLink"
                text: Texts.strings.terms
                onClicked: signIn.flow.showLegal("terms")
            }
            LegalLink {
                objectName: "privacyLink"
                text: Texts.strings.privacy
                onClicked: signIn.flow.showLegal("privacy")
            }
        }
    }

    // A small text button: the text with room around it (whole pixels wide), no background.
    component LegalLink: ButtonArea {
        id: legalLink

        // The room above and below the text.
        readonly property int verticalPadding: 6

        implicitWidth: Math.ceil(legalLabel.implicitWidth + 2 * Theme.spacingSmall)
        implicitHeight: Math.ceil(legalLabel.implicitHeight + 2 * verticalPadding)

        Text {
            id: legalLabel

            x: Theme.spacingSmall
            y: legalLink.verticalPadding
            text: legalLink.text
            color: Theme.textDim
            font.pixelSize: Theme.fontSmall
        }
        FocusRing {
            shown: legalLink.visualFocus
            controlRadius: Theme.radiusSmall
        }
    }
}
