import QtQuick
import VpnLindra

// Opens the share sheet over this window whenever something is shared (ShareCenter). One per
// window, anywhere in it.
Item {
    id: host

    objectName: "shareSheetHost"

    Connections {
        target: ShareCenter
        function onShareRequested(text) {
            Sheets.showShareSheet(host, text)
        }
    }
}
