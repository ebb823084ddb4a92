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

    // Opens a sheet of the module by its file name with the given properties.
    function openSheet(file, properties) {
        const component = Qt.createComponent(file)
        if (component.status === Component.Ready)
            component.createObject(mainScreen, properties).open()
    }

    objectName: "vpnConnectScreen"

    Connections {
        target: mainScreen.screen
        function onReferralsRequested() {
            mainScreen.openSheet("ReferralsSheet.qml", { api: mainScreen.flow })
        }
        function onCancelConfirmRequested() {
            cancelDialog.open()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Theme.spacingLarge
        spacing: Theme.spacing

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacing

            Rectangle {
                objectName: "headerLogo"
                implicitWidth: 40
                implicitHeight: 40
                radius: width / 2
                color: Theme.surfaceGreen
                border.color: Theme.glow
                border.width: 2
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0

                Text {
                    text: "VPN Lindra"
                    color: Theme.textPrimary
                    font.pixelSize: Theme.textTitle
                    font.bold: true
                }
                Text {
                    objectName: "signedInEmail"
                    Layout.fillWidth: true
                    text: mainScreen.screen.email
                    color: Theme.textDim
                    font.pixelSize: Theme.textSmall
                    elide: Text.ElideRight
                }
            }
            Button {
                id: menuButton

                objectName: "menuButton"
                Accessible.name: LocaleController.strings.inviteFriend
                flat: true
                onClicked: menu.popup(menuButton, 0, menuButton.height)
                contentItem: Column {
                    spacing: 3

                    Repeater {
                        model: 3
                        delegate: Rectangle {
                            width: 5
                            height: 5
                            radius: 2.5
                            color: Theme.textPrimary
                        }
                    }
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
            Layout.fillWidth: true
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

        BusyIndicator {
            objectName: "cancellingSpinner"
            Layout.alignment: Qt.AlignHCenter
            running: mainScreen.screen.cancelling
            visible: running
        }
    }

    Dialog {
        id: cancelDialog

        property bool answered: false

        objectName: "cancelDialog"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingLarge, 460)
        modal: true
        title: LocaleController.strings.cancelConfirm
        onAboutToShow: answered = false
        onClosed: if (!answered) mainScreen.screen.answerCancel(false)
        background: Rectangle {
            color: Theme.surfaceGreen
            radius: Theme.radiusDialog
        }
        header: Text {
            text: cancelDialog.title
            color: Theme.textPrimary
            font.pixelSize: Theme.textTitle
            font.bold: true
            padding: Theme.spacingLarge
            wrapMode: Text.Wrap
        }

        Text {
            width: cancelDialog.availableWidth
            text: LocaleController.strings.cancelSubHint
            color: Theme.textDim
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            background: null

            Button {
                objectName: "cancelNo"
                Accessible.name: text
                text: LocaleController.strings.no
                flat: true
                onClicked: {
                    cancelDialog.answered = true
                    mainScreen.screen.answerCancel(false)
                    cancelDialog.close()
                }
            }
            Button {
                objectName: "cancelYes"
                Accessible.name: text
                text: LocaleController.strings.yes
                flat: true
                onClicked: {
                    cancelDialog.answered = true
                    mainScreen.screen.answerCancel(true)
                    cancelDialog.close()
                }
            }
        }
    }
}
