import QtQuick
import VpnLindra
import QtQuick.Controls.Basic
import QtQuick.Layouts
import VpnLindra.L10n

// The main screen: header with the menu, the subscription pill, the status area with the power
// button, and the referral card; the cancellation dialog it asks for.
Item {
    id: mainScreen

    required property ClientAppState flow
    required property VpnConnectScreenState screen

    objectName: "vpnConnectScreen"

    Connections {
        target: mainScreen.screen
        function onReferralsRequested() {
            Sheets.showReferralsSheet(mainScreen, mainScreen.flow.api)
        }
        function onCancelConfirmRequested() {
            // The linter knows the made object as a QObject only.
            // qmllint disable
            cancelDialogComponent.createObject(mainScreen, { screen: mainScreen.screen }).open()
            // qmllint enable
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingHuge
        spacing: Theme.spacingLarge

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingLarge

            AppLogo {
                objectName: "headerLogo"
                size: 40
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Text {
                    text: "VPN Lindra"
                    color: Theme.textPrimary
                    font.pixelSize: Theme.fontTitle
                    font.bold: true
                }
                Text {
                    objectName: "signedInEmail"
                    Layout.fillWidth: true
                    text: mainScreen.screen.email
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
            }
            Button {
                id: menuButton

                objectName: "menuButton"
                Accessible.name: mainScreen.screen.email
                flat: true
                onClicked: menu.popup(menuButton, 0, menuButton.height)
                contentItem: AppIcon {
                    implicitWidth: Theme.iconSize
                    implicitHeight: Theme.iconSize
                    name: "menu"
                    color: Theme.textPrimary
                }
                background: null

                MainMenu {
                    id: menu

                    screen: mainScreen.screen
                }
            }
        }

        MainSubscriptionPill {
            objectName: "subscriptionPill"
            Layout.alignment: Qt.AlignLeft
            visible: mainScreen.screen.hasProfile
            screen: mainScreen.screen
        }

        Item { Layout.fillHeight: true }

        MainStatusArea {
            objectName: "statusArea"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(parent.width, 560)
            screen: mainScreen.screen
        }

        Item { Layout.fillHeight: true }

        MainActionCard {
            objectName: "actionCard"
            Layout.fillWidth: true
            Layout.maximumWidth: 560
            Layout.alignment: Qt.AlignHCenter
            onReferralsRequested: mainScreen.screen.chooseMenu("referrals")
        }

        AppBusyIndicator {
            objectName: "cancellingSpinner"
            Layout.alignment: Qt.AlignHCenter
            running: mainScreen.screen.cancelling
            visible: running
        }
    }

    // Made when it is asked for: the screen builds no dialog that it may never show.
    Component {
        id: cancelDialogComponent

        AppDialog {
            id: cancelDialog

            required property VpnConnectScreenState screen
            property bool answered: false

            function answer(yes) {
                answered = true
                screen.answerCancel(yes)
                close()
            }

            objectName: "cancelDialog"
            title: Texts.strings.cancelConfirm
            onClosed: {
                if (!answered)
                    screen.answerCancel(false)
                destroy()
            }

            Text {
                width: cancelDialog.availableWidth
                text: Texts.strings.cancelSubHint
                color: Theme.textSecondary
                wrapMode: Text.Wrap
            }

            // The two answers side by side with equal widths, as a dialog's button box lays them out
            // (the plain PrimaryButton is no button of the controls that such a box would take).
            footer: Item {
                implicitHeight: Math.max(cancelNo.implicitHeight, cancelYes.implicitHeight)
                                + 2 * Theme.spacingMedium

                Row {
                    anchors.fill: parent
                    anchors.margins: Theme.spacingMedium
                    spacing: 1

                    OutlinedButton {
                        id: cancelNo

                        objectName: "cancelNo"
                        width: (parent.width - parent.spacing) / 2
                        height: parent.height
                        text: Texts.strings.no
                        onClicked: cancelDialog.answer(false)
                    }
                    PrimaryButton {
                        id: cancelYes

                        objectName: "cancelYes"
                        width: (parent.width - parent.spacing) / 2
                        height: parent.height
                        text: Texts.strings.yes
                        onClicked: cancelDialog.answer(true)
                    }
                }
            }
        }
    }
}
