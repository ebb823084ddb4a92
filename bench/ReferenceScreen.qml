import QtQuick

// The least a first screen of the product draws, in plain Qt Quick: the page gradient, the round
// logo picture, a bold title, a line of text and a rounded, bordered field. It tells how much of a
// first frame is the renderer's own first drawing of content, whatever program draws it.
Window {
    width: 1280
    height: 720
    visible: true

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#153D2E" }
            GradientStop { position: 0.55; color: "#0B1210" }
            GradientStop { position: 1.0; color: "#080C0A" }
        }
    }
    Column {
        anchors.centerIn: parent
        spacing: 16

        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 118
            height: 118
            source: "logo.png"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "VPN Lindra"
            color: "#FFFFFF"
            font.pixelSize: 28
            font.bold: true
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Вход по e-mail"
            color: "#B3FFFFFF"
            font.pixelSize: 14
        }
        Rectangle {
            width: 440
            height: 56
            radius: 14
            color: "#12FFFFFF"
            border.color: "#33FFFFFF"
        }
    }
}
