#pragma once

#include "platform/share.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// Sharing on the desktop. Qt offers no system share dialog, so a text to share opens the
// application's own share sheet (ShareSheetHost listens for `shareRequested`), whose targets send it
// on: Telegram, WhatsApp, e-mail (through their web and mailto: addresses) or the clipboard.
class ShareCenter : public QObject, public ShareFacility {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class Target { Telegram, WhatsApp, Email, Copy };
    Q_ENUM(Target)

    static ShareCenter& instance();
    static ShareCenter* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

    void share(const QString& text) override;

    // The address that hands `text` to a target; empty for Copy.
    static QUrl targetUrl(Target target, const QString& text);
    // The first web address (http or https) in `text`, up to the next white space; empty when there
    // is none. The share sheet's "copy link" entry copies it.
    Q_INVOKABLE static QString linkIn(const QString& text);
    // Sends `text` to the target: opens its address, or puts the text on the clipboard.
    Q_INVOKABLE void sendTo(ShareCenter::Target target, const QString& text);

Q_SIGNALS:
    void shareRequested(const QString& text);
    // A short notice for the share sheet to show (the text went to the clipboard).
    void snackRequested(const QString& text, int durationMs);

private:
    ShareCenter() = default;
};
