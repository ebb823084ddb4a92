import QtQuick
import QtQuick.Layouts
import VpnLindra

// One line of a list: an icon of the set in the brand green, then the text filling the rest of the
// row and wrapping; both aligned at the top.
RowLayout {
    id: bullet

    property string iconName: ""
    property string text: ""

    spacing: Theme.spacingMedium

    AppIcon {
        Layout.alignment: Qt.AlignTop
        implicitWidth: Theme.iconSize
        implicitHeight: Theme.iconSize
        name: bullet.iconName
        color: Theme.brandGreen
    }
    Text {
        objectName: bullet.objectName + "Text"
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        text: bullet.text
        color: Theme.textPrimary
        font.pixelSize: Theme.fontBody
        wrapMode: Text.WordWrap
    }
}
