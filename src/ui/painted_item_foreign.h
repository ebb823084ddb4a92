#pragma once

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// QtQuick's type description lacks QQuickPaintedItem, the base of the module's painted items;
// describing it here lets the QML tooling resolve their inherited properties.
struct PaintedItemForeign {
    Q_GADGET
    QML_FOREIGN(QQuickPaintedItem)
    QML_ANONYMOUS
};
