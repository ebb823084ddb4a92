#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;
class QQuickItem;

// What the screens tell assistive technology beyond their visible texts: the names of the language
// selector and of the main screen's menu button and the note on a busy control, in the current
// language, and news to read out at once (a
// status change, a message line) for items whose role is an alert.
class ScreenReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "Language: " and the current language as the selector shows it ("Язык: Русский").
    Q_PROPERTY(QString languageSelectorName READ languageSelectorName NOTIFY changed)
    // The main screen's menu button, which shows an icon only.
    Q_PROPERTY(QString menuName READ menuName NOTIFY changed)
    // The description of a control that is busy and does not react.
    Q_PROPERTY(QString busyNote READ busyNote NOTIFY changed)

public:
    static ScreenReader& instance();
    static ScreenReader* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    static QString languageSelectorName();
    static QString menuName();
    static QString busyNote();

    // Asks screen readers to read `item`'s accessible name: an alert event for it, sent as soon as the
    // change that asked for it has settled. Nothing for an item that is hidden or has no name then,
    // or that has gone.
    Q_INVOKABLE static void announce(QQuickItem* item);

Q_SIGNALS:
    void changed();
    // An alert was sent for `item`, whose accessible name was `name` (for tests: where no screen
    // reader runs, the toolkit delivers no accessibility event).
    void announced(QQuickItem* item, const QString& name);

private:
    ScreenReader();

    // Items whose announcement is on its way.
    QList<QPointer<QQuickItem>> _pending;
};
