#include "ui/screen_reader.h"

#include "l10n/locale_controller.h"

#include <QAccessible>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

ScreenReader::ScreenReader() {
    connect(&localeController(), &LocaleController::languageChanged, this, &ScreenReader::changed);
}

ScreenReader& ScreenReader::instance() {
    static ScreenReader* const reader = new ScreenReader;
    return *reader;
}

ScreenReader* ScreenReader::create(QQmlEngine*, QJSEngine*) {
    ScreenReader* reader = &instance();
    QQmlEngine::setObjectOwnership(reader, QQmlEngine::CppOwnership);
    return reader;
}

QString ScreenReader::languageSelectorName() {
    const AppStrings texts = localeController().s();
    const QString& language = texts.language();
    const QString name = language == u"ru"_s   ? texts.russian()
                         : language == u"hi"_s ? texts.hindi()
                                               : texts.english();
    return texts.languageLabel() + u": "_s + name;
}

QString ScreenReader::menuName() {
    return localeController().s().menu();
}

QString ScreenReader::busyNote() {
    return localeController().s().busyNote();
}

void ScreenReader::announce(QQuickItem* item) {
    if (!item || instance()._pending.contains(item))
        return;
    // Sent once the change that asked for it has reached every binding: a text's handler runs before
    // the accessible name bound to that text has followed it. A line that changes its text and
    // appears at once is announced once.
    instance()._pending.removeAll(nullptr); // items that went before their turn
    instance()._pending.append(item);
    QTimer::singleShot(0, item, [item] {
        instance()._pending.removeAll(item);
        if (!item->isVisible())
            return;
        QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(item);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (name.isEmpty())
            return;
        QAccessibleEvent alert(item, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
        Q_EMIT instance().announced(item, name);
    });
}
