import QtQuick
import VpnLindra
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VpnLindra.L10n

// The sign-in screen: language, logo, title and taglines, the e-mail card with its message line
// and button, the tariff and help tiles, and the legal links. Scrolls when the window is small.
Flickable {
    id: signIn

    required property ClientAppState flow

    objectName: "signInScreen"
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

    ColumnLayout {
        id: column

        width: Math.min(signIn.width - 2 * Theme.spacingHuge, 440)
        x: (signIn.width - width) / 2
        y: Math.max(Theme.spacingHuge, (signIn.height - implicitHeight) / 2)
        spacing: Theme.spacingLarge

        AppLogo {
            objectName: "signInLogo"
            Layout.alignment: Qt.AlignHCenter
            size: 118
        }

        Text {
            Layout.fillWidth: true
            text: "VPN Lindra"
            color: Theme.textPrimary
            font.pixelSize: Theme.fontDisplay
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "tagline"
            Layout.fillWidth: true
            text: Texts.strings.tagline
            color: Theme.brandGreen
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "loginSubtitle"
            Layout.fillWidth: true
            text: Texts.strings.loginSubtitle
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        GlassCard {
            objectName: "signInCard"
            Layout.fillWidth: true

            ColumnLayout {
                width: parent.width
                spacing: Theme.spacingLarge

                AppTextField {
                    objectName: "emailField"
                    Accessible.name: Texts.strings.email
                    Layout.fillWidth: true
                    label: Texts.strings.email
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: signIn.flow.emailText
                    onTextEdited: signIn.flow.emailText = text
                    onAccepted: {
                        if (!signIn.flow.busy)
                            signIn.flow.login()
                    }
                }

                Text {
                    objectName: "loginMessage"
                    Layout.fillWidth: true
                    visible: signIn.flow.hasLoginMessage
                    text: signIn.flow.loginMessage
                    color: Theme.warning
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }

                PrimaryButton {
                    objectName: "loginButton"
                    Accessible.name: Texts.strings.login
                    Layout.fillWidth: true
                    text: Texts.strings.login
                    busy: signIn.flow.busy
                    onClicked: signIn.flow.login()
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingLarge

            GhostAction {
                objectName: "tariffAction"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                iconName: "price_tag"
                label: Texts.strings.tariffTitle
                onTapped: Sheets.showTariffSheet(signIn, signIn.flow.days, signIn.flow.priceRub,
                                                 signIn.flow.referralTotalDays)
            }
            GhostAction {
                objectName: "helpAction"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                iconName: "question"
                label: Texts.strings.helpTitle
                onTapped: Sheets.showHelpSheet(signIn, signIn.flow.supportEmail)
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacingLarge

            Repeater {
                model: [
                    { kind: "terms", label: Texts.strings.terms },
                    { kind: "privacy", label: Texts.strings.privacy }
                ]

                delegate: Button {
                    id: legalLink

                    required property var modelData

                    objectName: modelData.kind + "Link"
                    Accessible.name: modelData.label
                    flat: true
                    // qmllint disable unqualified
                    onClicked: signIn.flow.showLegal(modelData.kind)
                    // qmllint enable unqualified
                    contentItem: Text {
                        text: legalLink.modelData.label
                        color: Theme.textDim
                        font.pixelSize: Theme.fontSmall
                    }
                    background: null
                }
            }
        }
    }
}
