import QtQuick
import VpnLindra

// The application's top-level window. The host (src/app) gives it its title and geometry and
// shows it; its colour is the page background so that nothing else is seen before the first frame.
Window {
    id: mainWindow

    // The one client flow, given by the application's start; without it only the page is shown.
    property ClientAppState clientApp: null

    objectName: "mainWindow"
    visible: false
    color: Theme.pageBackground

    VpnLindraRoot {
        anchors.fill: parent
        clientApp: mainWindow.clientApp
    }
    ShareSheetHost {}
}
