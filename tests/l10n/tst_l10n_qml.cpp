/*
 * Builds a small QML object whose properties bind to the LocaleController singleton, then changes
 * the language once from C++ and once from QML and checks that the bound texts change with it. The
 * controller is process-wide and outlives the test, so it is lent an in-memory store at the start
 * and has to give it back before that store goes out of scope.
 */
#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

// Refers to the statically linked plugin by symbol, so that the linker keeps it and the import in
// the probe resolves.
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace Qt::Literals::StringLiterals;

// QML reaches the process-wide controller as a singleton, and its texts follow the language.
class TestL10nQml : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bindingsFollowLanguage();
};

void TestL10nQml::bindingsFollowLanguage() {
    MemoryKeyValueStore store;
    localeController().setServices(&store, nullptr);

    QQmlEngine engine;
    QQmlComponent component(&engine);
    // The method calls take the language as an argument read from the property. That read is what
    // makes the binding depend on the language and run again when it changes.
    component.setData(R"(
        import QtQml
        import VpnLindra.L10n
        QtObject {
            property QtObject controller: LocaleController
            property string language: LocaleController.language
            property var supported: LocaleController.supportedLanguages
            property string tagline: LocaleController.strings.tagline
            property string price: LocaleController.priceLine(LocaleController.language, 90, 30)
            property string fractional: LocaleController.priceLine(LocaleController.language, 99.5, 30)
            property string share: LocaleController.shareFallback(LocaleController.language, "AB", "", "")
            function choose(code) { LocaleController.choose(code) }
        }
    )",
                      QUrl(u"qrc:/tst_l10n_qml/Probe.qml"_s));
    const std::unique_ptr<QObject> probe(component.create());
    QVERIFY2(probe, qPrintable(component.errorString()));

    // Comparing addresses shows that QML got the same object as C++, not an instance made by the
    // engine.
    QCOMPARE(probe->property("controller").value<QObject*>(), &localeController());
    QCOMPARE(probe->property("supported").toStringList(), QStringList({"ru", "en", "hi"}));
    QCOMPARE(probe->property("language").toString(), u"en"_s);
    QCOMPARE(probe->property("tagline").toString(), u"Internet accelerator"_s);
    QCOMPARE(probe->property("price").toString(), u"90 RUB / 30 days"_s);
    QCOMPARE(probe->property("fractional").toString(), u"99.5 RUB / 30 days"_s);
    QCOMPARE(localeController().strings()->count(), 59);

    // Run to the end, so the store write and the notification after it are over and plain compares
    // suffice.
    testing::runToEnd(localeController().setLanguage(u"hi"_s));
    QCOMPARE(probe->property("language").toString(), u"hi"_s);
    QCOMPARE(probe->property("tagline").toString(), u"इंटरनेट एक्सेलेरेटर"_s);
    QCOMPARE(probe->property("price").toString(), u"90 RUB / 30 दिन"_s);
    QCOMPARE(probe->property("share").toString(), u"VPN Lindra \u2014 कोड AB\n\n\n"_s);

    // The QML function returns nothing to wait on, so the first check polls. An untyped QML
    // parameter has to be passed as a QVariant.
    QMetaObject::invokeMethod(probe.get(), "choose", Q_ARG(QVariant, u"ru"_s));
    QTRY_COMPARE(probe->property("language").toString(), u"ru"_s);
    QCOMPARE(probe->property("tagline").toString(), u"Ускоритель интернета"_s);
    QCOMPARE(probe->property("price").toString(), u"90 \u20BD / 30 дней"_s);
    QCOMPARE(store.values.value(u"app_lang"_s), u"ru"_s);

    // Detaches the stack-allocated store while it still exists.
    localeController().setServices(nullptr, nullptr);
}

QTEST_GUILESS_MAIN(TestL10nQml)
#include "tst_l10n_qml.moc"
