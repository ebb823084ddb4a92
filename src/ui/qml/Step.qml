import QtQuick
import QtQuick.Layouts

// One numbered step: a small rounded square with the number in the brand green, and beside it the
// title in bold above the body in smaller, dimmer text; all aligned at the top.
RowLayout {
    id: step

    property string number: ""
    property string title: ""
    property string body: ""

    spacing: Theme.spacingMedium

    Rectangle {
        Layout.alignment: Qt.AlignTop
        implicitWidth: 30
        implicitHeight: 30
        radius: Theme.radiusSmall
        color: Theme.stepFill

        Text {
            objectName: step.objectName + "Number"
            anchors.centerIn: parent
            text: step.number
            color: Theme.brandGreen
            font.pixelSize: Theme.fontLabel
            font.bold: true
        }
    }
    ColumnLayout {
        Layout.alignment: Qt.AlignTop
        Layout.fillWidth: true
        spacing: Theme.spacingTiny

        Text {
            objectName: step.objectName + "Title"
            Layout.fillWidth: true
            text: step.title
            color: Theme.textPrimary
            font.pixelSize: Theme.fontLabel
            font.bold: true
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: step.objectName + "Body"
            Layout.fillWidth: true
            text: step.body
            color: Theme.textSecondary
            font.pixelSize: Theme.fontBody
            wrapMode: Text.WordWrap
        }
    }
}
