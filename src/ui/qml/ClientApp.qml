import QtQuick
import VpnLindra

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
    // What the loader shows now: the file and the main screen's state it was given.
    property string shownFile: ""
    property var shownState: null

    function showScreen() {
        if (shownFile === screenFile && shownState === flow.mainScreen)
            return
        shownFile = screenFile
        shownState = flow.mainScreen
        const component = Qt.createComponent(screenFile)
        if (component.status !== Component.Ready) {
            failure = flow.errorDisplayText(component.errorString())
            screenLoader.sourceComponent = errorDisplay
            return
        }
        failure = ""
        const properties = screenFile === "PaymentScreen.qml" ? { api: flow.api, email: flow.paymentEmail }
                         : screenFile === "VpnConnectScreen.qml" ? { flow: flow, screen: flow.mainScreen }
                         : { flow: flow }
        screenLoader.setSource(screenFile, properties)
    }

    objectName: "clientApp"
    onScreenFileChanged: showScreen()
    Component.onCompleted: showScreen()

    Connections {
        target: clientFlow.flow
        function onMainScreenChanged() {
            // A main screen that went away leaves its file to the binding above, which may not have
            // been updated yet: the next screen is never the main screen without its state.
            if (clientFlow.screenFile === "VpnConnectScreen.qml" && clientFlow.flow.mainScreen)
                clientFlow.showScreen()
        }
        function onLegalTextReady(text) {
            // The dialog is made when a legal text arrives: the first screen loads no dialog (and no
            // controls) that it may never show.
            const component = Qt.createComponent("LegalDialog.qml")
            if (component.status !== Component.Ready)
                throw new Error(component.errorString())
            // The linter knows the made object as a QObject only.
            // qmllint disable
            component.createObject(clientFlow, { text: text }).open()
            // qmllint enable
        }
    }

    Loader {
        id: screenLoader

        objectName: "screenLoader"
        anchors.fill: parent
    }

    Connections {
        target: clientFlow.screenFile === "PaymentScreen.qml" ? screenLoader.item : null
        ignoreUnknownSignals: true
        function onPaid() {
            clientFlow.flow.afterPaid()
        }
        function onBack() {
            clientFlow.flow.backFromPayment()
        }
    }

    Component {
        id: errorDisplay

        Rectangle {
            objectName: "errorDisplay"
            color: Theme.pageBackground

            Text {
                anchors.fill: parent
                anchors.margins: Theme.spacingHuge
                // qmllint disable unqualified
                text: clientFlow.failure
                // qmllint enable unqualified
                color: Theme.warning
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
        }
    }
}
