/*
 * Takes a text to share from any caller to the target the user picks. share() only announces the
 * text; the choice comes back through sendTo(), which opens the address built by targetUrl() or
 * fills the clipboard and asks for a short notice. C++ and QML work with the same instance.
 */
#include "ui/share_center.h"

#include "l10n/locale_controller.h"
#include "platform/clipboard.h"
#include "platform/url_opener.h"
#include "ui/ui_services.h"

#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrlQuery>

ShareCenter& ShareCenter::instance() {
    static ShareCenter* const center = new ShareCenter;
    return *center;
}

ShareCenter* ShareCenter::create(QQmlEngine*, QJSEngine*) {
    ShareCenter* center = &instance();
    // An object returned from create() would otherwise belong to the QML engine, which would
    // delete it and leave instance() with a dangling pointer.
    QQmlEngine::setObjectOwnership(center, QQmlEngine::CppOwnership);
    return center;
}

void ShareCenter::share(const QString& text) {
    Q_EMIT shareRequested(text);
}

QUrl ShareCenter::targetUrl(Target target, const QString& text) {
    // The whole text is encoded, separators included, so that it stays one query value: "a&b"
    // becomes "a%26b" and does not start a second parameter.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(text));
    switch (target) {
    case Target::Telegram:
        return QUrl(QStringLiteral("https://t.me/share/url?url=") + encoded, QUrl::StrictMode);
    case Target::WhatsApp:
        return QUrl(QStringLiteral("https://wa.me/?text=") + encoded, QUrl::StrictMode);
    case Target::Email:
        return QUrl(QStringLiteral("mailto:?body=") + encoded, QUrl::StrictMode);
    case Target::Copy:
        break;
    }
    return {};
}

QString ShareCenter::linkIn(const QString& text) {
    static const QRegularExpression link(QStringLiteral("https?://\\S+"),
                                         QRegularExpression::CaseInsensitiveOption);
    return link.match(text).captured();
}

void ShareCenter::sendTo(Target target, const QString& text) {
    if (target == Target::Copy) {
        uiServices().clipboard->setText(text);
        Q_EMIT snackRequested(localeController().s().copied(),
                              static_cast<int>(defaultSnackDuration.count()));
        return;
    }
    uiServices().urlOpener->openExternally(targetUrl(target, text));
}
