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

    // Opens a sheet of the module by its file name with the given properties.
    function openSheet(file, properties) {
        const component = Qt.createComponent(file)
        if (component.status === Component.Ready)
            component.createObject(signIn, properties).open()
    }

    objectName: "signInScreen"
    contentWidth: width
    contentHeight: Math.max(height, column.implicitHeight + 2 * Theme.spacingLarge)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ComboBox {
        id: languageChip

        objectName: "languageChip"
        Accessible.name: LocaleController.strings[LocaleController.language === "ru" ? "russian"
                                                  : LocaleController.language === "hi" ? "hindi" : "english"]
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: Theme.spacing
        textRole: "label"
        valueRole: "code"
        model: [
            { code: "ru", label: LocaleController.strings.russian },
            { code: "en", label: LocaleController.strings.english },
            { code: "hi", label: LocaleController.strings.hindi }
        ]
        currentIndex: Math.max(0, LocaleController.supportedLanguages.indexOf(LocaleController.language))
        onActivated: index => LocaleController.choose(model[index].code)
    }

    ColumnLayout {
        id: column

        width: Math.min(signIn.width - 2 * Theme.spacingLarge, 440)
        x: (signIn.width - width) / 2
        y: Math.max(Theme.spacingLarge, (signIn.height - implicitHeight) / 2)
        spacing: Theme.spacing

        Rectangle {
            objectName: "signInLogo"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 118
            implicitHeight: 118
            radius: width / 2
            color: Theme.surfaceGreen
            border.color: Theme.glow
            border.width: 4
        }

        Text {
            Layout.fillWidth: true
            text: "VPN Lindra"
            color: Theme.textPrimary
            font.pixelSize: Theme.textHeadline
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
        }
        Text {
            objectName: "tagline"
            Layout.fillWidth: true
            text: LocaleController.strings.tagline
            color: Theme.brandGreen
            font.pixelSize: Theme.textBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "loginSubtitle"
            Layout.fillWidth: true
            text: LocaleController.strings.loginSubtitle
            color: Theme.textDim
            font.pixelSize: Theme.textBody
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Rectangle {
            objectName: "signInCard"
            Layout.fillWidth: true
            implicitHeight: card.implicitHeight + 2 * Theme.spacingLarge
            radius: Theme.radiusCard
            color: Theme.cardFill
            border.color: Theme.cardBorder

            ColumnLayout {
                id: card

                anchors.fill: parent
                anchors.margins: Theme.spacingLarge
                spacing: Theme.spacing

                TextField {
                    id: emailField

                    objectName: "emailField"
                    Accessible.name: LocaleController.strings.email
                    Layout.fillWidth: true
                    placeholderText: LocaleController.strings.email
                    placeholderTextColor: Theme.textFaint
                    color: Theme.textPrimary
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    text: signIn.flow.emailText
                    onTextEdited: signIn.flow.emailText = text
                    onAccepted: signIn.flow.login()
                    background: Rectangle {
                        radius: Theme.radiusField
                        color: Theme.surfaceGreen
                        border.color: emailField.activeFocus ? Theme.brandGreen : Theme.cardBorder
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

                Button {
                    id: loginButton

                    objectName: "loginButton"
                    Accessible.name: LocaleController.strings.login
                    Layout.fillWidth: true
                    enabled: !signIn.flow.busy
                    onClicked: signIn.flow.login()
                    contentItem: Item {
                        implicitHeight: 24

                        Text {
                            anchors.centerIn: parent
                            visible: !signIn.flow.busy
                            text: LocaleController.strings.login
                            color: Theme.onBrand
                            font.bold: true
                        }
                        BusyIndicator {
                            anchors.centerIn: parent
                            width: 24
                            height: 24
                            running: signIn.flow.busy
                            visible: running
                        }
                    }
                    background: Rectangle {
                        radius: Theme.radiusField
                        color: Theme.brandGreen
                        opacity: loginButton.enabled ? 1 : 0.6
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing

            Repeater {
                model: [
                    { name: "tariffAction", label: LocaleController.strings.tariffTitle, sheet: "TariffSheet.qml" },
                    { name: "helpAction", label: LocaleController.strings.helpTitle, sheet: "HelpSheet.qml" }
                ]

                delegate: Button {
                    required property var modelData

                    objectName: modelData.name
                    Accessible.name: modelData.label
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    flat: true
                    onClicked: signIn.openSheet(modelData.sheet, {
                        days: signIn.flow.days,
                        priceRub: signIn.flow.priceRub,
                        referralTotalDays: signIn.flow.referralTotalDays,
                        supportEmail: signIn.flow.supportEmail
                    })
                    contentItem: Text {
                        text: parent.modelData.label
                        color: Theme.textPrimary
                        elide: Text.ElideRight
                        horizontalAlignment: Text.AlignHCenter
                    }
                    background: Rectangle {
                        radius: Theme.radiusField
                        color: Theme.clear
                        border.color: Theme.cardBorder
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: Theme.spacing

            Repeater {
                model: [
                    { kind: "terms", label: LocaleController.strings.terms },
                    { kind: "privacy", label: LocaleController.strings.privacy }
                ]

                delegate: Button {
                    required property var modelData

                    objectName: modelData.kind + "Link"
                    Accessible.name: modelData.label
                    flat: true
                    onClicked: signIn.flow.showLegal(modelData.kind)
                    contentItem: Text {
                        text: parent.modelData.label
                        color: Theme.textFaint
                        font.pixelSize: Theme.textSmall
                    }
                    background: null
                }
            }
        }
    }
}
