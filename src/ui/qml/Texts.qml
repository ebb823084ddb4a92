pragma Singleton

import QtQuick
import VpnLindra.L10n

// The catalogue's fixed texts in the current language, by key: LocaleController.strings, a property
// map whose keys QML tooling cannot see, read here once through an untyped property.
QtObject {
    // qmllint disable type
    readonly property var strings: LocaleController.strings
    // qmllint enable type
}
