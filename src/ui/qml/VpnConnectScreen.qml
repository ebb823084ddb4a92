import QtQuick
import VpnLindra

// The main screen: header with the menu, the subscription pill, the status area with the power
// button, and the referral card; the cancellation dialog it asks for. The status area sits in the
// middle of the room left between the pill and the card. The menu and the dialog are made when
// they are first asked for: the screen's first frame loads no controls.
Item {
    id: mainScreen

    required property ClientAppState flow
    required property VpnConnectScreenState screen

    // Makes an object of the module's file `file` under `parent` with `properties`.
    function make(file, parent, properties) {
        const component = Qt.createComponent(file)
        if (component.status !== Component.Ready)
            throw new Error(component.errorString())
        return component.createObject(parent, properties)
    }

    objectName: "vpnConnectScreen"

    Connections {
        target: mainScreen.screen
        function onReferralsRequested() {
            Sheets.showReferralsSheet(mainScreen, mainScreen.flow.api)
        }
        function onCancelConfirmRequested() {
            // The linter knows the made object as a QObject only.
            // qmllint disable
            mainScreen.make("CancelSubscriptionDialog.qml", mainScreen, { screen: mainScreen.screen }).open()
            // qmllint enable
        }
    }

    Item {
        id: content

        // The room the two spacers around the status area share, each getting half of it.
        readonly property real room: height - header.height - statusArea.height - actionCard.height
                                     - (pill.visible ? pill.height + spacing : 0)
                                     - (spinner.visible ? spinner.height + spacing : 0)
                                     - 4 * spacing
        readonly property real spacer: Math.max(0, room / 2)
        // Where the status area starts, before rounding to a whole pixel.
        readonly property real statusTop: (pill.visible ? pill.y + pill.height : header.height) + 2 * spacing + spacer
        readonly property int spacing: Theme.spacingLarge

        anchors.fill: parent
        anchors.margins: Theme.spacingHuge

        Item {
            id: header

            width: parent.width
            height: Math.max(logo.height, titles.height, menuButton.height)

            AppLogo {
                id: logo

                objectName: "headerLogo"
                anchors.verticalCenter: parent.verticalCenter
                size: 40
            }
            Column {
                id: titles

                x: logo.width + content.spacing
                width: menuButton.x - content.spacing - x
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    text: "VPN Lindra"
                    color: Theme.textPrimary
                    font.pixelSize: Theme.fontTitle
                    font.bold: true
                }
                Text {
                    objectName: "signedInEmail"
                    width: parent.width
                    text: mainScreen.screen.email
                    textFormat: Text.PlainText
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSmall
                    elide: Text.ElideRight
                }
            }
            ButtonArea {
                id: menuButton

                // The menu, made on the first press.
                property var menu: null

                objectName: "menuButton"
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: ScreenReader.menuName
                Accessible.description: mainScreen.screen.email
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: Theme.iconSize + 16
                height: Theme.iconSize + 12
                onClicked: {
                    if (!menu)
                        menu = mainScreen.make("MainMenu.qml", menuButton, { screen: mainScreen.screen })
                    menu.popup(menuButton, 0, menuButton.height)
                }

                AppIcon {
                    anchors.centerIn: parent
                    width: Theme.iconSize
                    height: Theme.iconSize
                    name: "menu"
                    color: Theme.textPrimary
                }
                FocusRing {
                    shown: menuButton.visualFocus
                }
            }
        }

        MainSubscriptionPill {
            id: pill

            objectName: "subscriptionPill"
            y: header.height + content.spacing
            width: Math.ceil(implicitWidth)
            height: Math.ceil(implicitHeight)
            visible: mainScreen.screen.hasProfile
            screen: mainScreen.screen
        }

        MainStatusArea {
            id: statusArea

            objectName: "statusArea"
            x: Math.round((parent.width - width) / 2)
            y: Math.round(content.statusTop)
            width: Math.min(parent.width, 560)
            screen: mainScreen.screen
        }

        MainActionCard {
            id: actionCard

            objectName: "actionCard"
            x: Math.round((parent.width - width) / 2)
            y: Math.round(content.statusTop + statusArea.height + 2 * content.spacing + content.spacer)
            width: Math.min(parent.width, 560)
            onReferralsRequested: mainScreen.screen.chooseMenu("referrals")
        }

        AppBusyIndicator {
            id: spinner

            objectName: "cancellingSpinner"
            x: Math.round((parent.width - width) / 2)
            y: actionCard.y + actionCard.height + content.spacing
            running: mainScreen.screen.cancelling
            visible: running
        }
    }
}
