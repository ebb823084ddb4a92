import QtQuick

// A full page: the whole area is painted with the vertical page gradient and the
// page content (`child`, or the default content) is placed on top of it.
Rectangle {
    id: scaffold

    // The page content; given once by the caller.
    property Item child: null
    default property alias content: contentArea.data

    objectName: "appScaffold"
    gradient: Gradient {
        GradientStop { position: 0.0; color: Theme.pageGradientTop }
        GradientStop { position: Theme.pageGradientMiddleStop; color: Theme.pageGradientMiddle }
        GradientStop { position: 1.0; color: Theme.pageGradientBottom }
    }

    Item {
        id: contentArea

        objectName: "appScaffoldContent"
        anchors.fill: parent
    }

    onChildChanged: {
        if (child) {
            child.parent = contentArea
        }
    }
    Component.onCompleted: {
        if (child) {
            child.parent = contentArea
        }
    }
}
