#pragma once

// The tray's real icon and menu (TrayIcon.qml) on this machine, which has no tray that works without
// Qt Widgets: they are made all the same, and worked the way the system's tray works them.

#include "ui/tray_controller.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTest>

namespace tray_testing {

// Makes `tray`'s icon and menu. In a Qt GUI application, as the program is, Qt Labs Platform says
// for each, the first time in a process, that the machine has no native one; in a widgets
// application it draws them with Qt Widgets instead.
inline QObject* makeIcon(TrayController& tray, QQmlEngine& engine) {
    static bool told = QCoreApplication::instance()->inherits("QApplication");
    if (!told) {
        for (const char* type : {"SystemTrayIcon", "Menu"})
            QTest::ignoreMessage(
                QtCriticalMsg,
                QRegularExpression(
                    QStringLiteral("No native %1 implementation available").arg(QLatin1String(type))));
        told = true;
    }
    return tray.makeIcon(engine);
}

// The menu entry with this objectName.
inline QObject* entry(QObject* icon, const char* name) {
    return icon->findChild<QObject*>(QLatin1String(name));
}

// The user picks the menu entry (the system only delivers this for an enabled entry).
inline void pick(QObject* icon, const char* name) {
    QVERIFY(QMetaObject::invokeMethod(entry(icon, name), "triggered"));
}

// The icon is clicked with `reason`, one of Qt's tray activation reasons (Unknown 0, Context 1,
// DoubleClick 2, Trigger 3, MiddleClick 4).
inline void activate(QObject* icon, int reason) {
    const QMetaObject* type = icon->metaObject();
    const int index = type->indexOfSignal("activated(QPlatformSystemTrayIcon::ActivationReason)");
    QVERIFY2(index >= 0, "the tray icon has no activated signal");
    QVERIFY(type->method(index).invoke(
        icon, QGenericArgument("QPlatformSystemTrayIcon::ActivationReason", &reason)));
}

} // namespace tray_testing
