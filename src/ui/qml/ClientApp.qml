import QtQuick
import VpnLindra
import QtQuick.Controls.Basic
import VpnLindra.L10n

// The home screen: shows the screen the client flow asks for (sign-in, payment or the main screen)
// and the legal-text dialog. A screen that cannot be built is replaced by the error display.
Item {
    id: clientFlow

    required property ClientAppState flow

    // The file of the screen to show; the main screen waits for its state.
    readonly property string screenFile: flow.screen === "payment" ? "PaymentScreen.qml"
                                        : flow.screen === "main" && flow.mainScreen ? "VpnConnectScreen.qml"
                                        : "SignInScreen.qml"
    property string failure: ""

    function showScreen() {
        const component = Qt.createComponent(screenFile)
        if (component.status !== Component.Ready) {
            failure = flow.errorDisplayText(component.errorString())
            screenLoader.sourceComponent = errorDisplay
            return
        }
        failure = ""
        screenLoader.setSource(screenFile, screenFile === "VpnConnectScreen.qml" ? { flow: flow, screen: flow.mainScreen }
                                                                               : { flow: flow })
    }

    objectName: "clientApp"
    onScreenFileChanged: showScreen()
    Component.onCompleted: showScreen()

    Connections {
        target: clientFlow.flow
        function onMainScreenChanged() {
            if (clientFlow.screenFile === "VpnConnectScreen.qml")
                clientFlow.showScreen()
        }
        function onLegalTextReady(text) {
            legalDialog.text = text
            legalDialog.open()
        }
    }

    Loader {
        id: screenLoader

        objectName: "screenLoader"
        anchors.fill: parent
    }

    Component {
        id: errorDisplay

        Rectangle {
            objectName: "errorDisplay"
            color: Theme.pageBackground

            Text {
                anchors.fill: parent
                anchors.margins: Theme.spacingLarge
                text: clientFlow.failure
                color: Theme.warning
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }

    Dialog {
        id: legalDialog

        property string text: ""

        objectName: "legalDialog"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * Theme.spacingLarge, 640)
        height: Math.min(parent.height - 4 * Theme.spacingLarge, 520)
        modal: true
        background: Rectangle {
            color: Theme.surfaceGreen
            radius: Theme.radiusDialog
        }

        ScrollView {
            anchors.fill: parent
            clip: true

            Text {
                objectName: "legalText"
                width: legalDialog.availableWidth
                text: legalDialog.text
                color: Theme.textPrimary
                wrapMode: Text.Wrap
            }
        }

        footer: DialogButtonBox {
            background: null

            Button {
                objectName: "legalBack"
                Accessible.name: text
                text: LocaleController.strings.back
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }
}
