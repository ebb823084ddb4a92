import QtQuick
import VpnLindra

// The application shell: the branded page and the home screen, the client flow. Every text below
// is a binding on the catalogue, so a language change re-renders each text in place while the one
// client flow keeps its state (typed e-mail, signed-in user, running VPN).
AppScaffold {
    id: root

    property ClientAppState clientApp: null

    objectName: "vpnLindraRoot"

    Loader {
        anchors.fill: parent
        active: root.clientApp !== null
        sourceComponent: ClientApp {
            // qmllint disable unqualified
            flow: root.clientApp
            // qmllint enable unqualified
        }
    }
}
