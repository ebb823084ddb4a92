// The tray menu's texts and enabled states per VPN state and language, switching live with the
// language; the icon per state; the notices' texts; and the menu rendered for each language.

#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"
#include "ui/tray_controller.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

Q_DECLARE_METATYPE(VpnView)

namespace {

const QString kError = QStringLiteral("Нет прав администратора");

QAction* action(const TrayController& tray, const char* name) {
    return tray.menu()->findChild<QAction*>(QLatin1String(name));
}

QImage pictureOf(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage();
}

} // namespace

class TrayControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        _store = std::make_unique<MemoryKeyValueStore>();
        _locale = std::make_unique<LocaleController>(_store.get(), nullptr);
    }

    void menuPerStateAndLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<VpnView>("view");
        QTest::addColumn<QString>("power");
        QTest::addColumn<bool>("powerEnabled");
        QTest::addColumn<QStringList>("others");

        const QStringList ru{QStringLiteral("Открыть окно"), QStringLiteral("Скопировать диагностику"),
                             QStringLiteral("Выход")};
        const QStringList en{QStringLiteral("Show window"), QStringLiteral("Copy diagnostics"),
                             QStringLiteral("Quit")};
        const QStringList hi{QStringLiteral("विंडो दिखाएँ"), QStringLiteral("डायग्नोस्टिक्स कॉपी करें"),
                             QStringLiteral("बाहर निकलें")};

        QTest::newRow("ru disconnected") << "ru" << VpnView{} << "Подключить VPN" << true << ru;
        QTest::newRow("ru connecting") << "ru" << VpnView{false, true, {}} << "Подключение..." << false << ru;
        QTest::newRow("ru connected") << "ru" << VpnView{true, false, {}} << "Отключить VPN" << true << ru;
        QTest::newRow("ru disconnecting")
            << "ru" << VpnView{true, true, {}} << "Подключение..." << false << ru;
        QTest::newRow("ru error") << "ru" << VpnView{false, false, kError} << "Подключить VPN" << true << ru;
        QTest::newRow("en disconnected") << "en" << VpnView{} << "Connect VPN" << true << en;
        QTest::newRow("en connecting") << "en" << VpnView{false, true, {}} << "Connecting..." << false << en;
        QTest::newRow("en connected") << "en" << VpnView{true, false, {}} << "Disconnect VPN" << true << en;
        QTest::newRow("en error") << "en" << VpnView{false, false, kError} << "Connect VPN" << true << en;
        QTest::newRow("en signed-out")
            << "en" << VpnView{false, false, {}, true} << "Connect VPN" << false << en;
        QTest::newRow("hi disconnected") << "hi" << VpnView{} << "VPN कनेक्ट करें" << true << hi;
        QTest::newRow("hi connecting")
            << "hi" << VpnView{false, true, {}} << "कनेक्ट हो रहा है..." << false << hi;
        QTest::newRow("hi connected") << "hi" << VpnView{true, false, {}} << "VPN डिस्कनेक्ट करें" << true << hi;
        QTest::newRow("hi error") << "hi" << VpnView{false, false, kError} << "VPN कनेक्ट करें" << true << hi;
    }

    void menuPerStateAndLanguage() {
        QFETCH(QString, language);
        QFETCH(VpnView, view);
        QFETCH(QString, power);
        QFETCH(bool, powerEnabled);
        QFETCH(QStringList, others);

        testing::runToEnd(_locale->setLanguage(language));
        TrayController tray(*_locale);
        tray.setView(view);

        QCOMPARE(action(tray, "trayPower")->text(), power);
        QCOMPARE(action(tray, "trayPower")->isEnabled(), powerEnabled);
        QCOMPARE((QStringList{action(tray, "trayShowWindow")->text(),
                              action(tray, "trayCopyDiagnostics")->text(), action(tray, "trayQuit")->text()}),
                 others);
        QVERIFY(action(tray, "trayShowWindow")->isEnabled());
        QVERIFY(action(tray, "trayCopyDiagnostics")->isEnabled());
        QVERIFY(action(tray, "trayQuit")->isEnabled());
        QCOMPARE(pictureOf(tray.trayIcon()->icon()), pictureOf(TrayController::icon(view.trayState())));

        saveScreenshot(tray, language,
                       QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 1));
    }

    void menuFollowsTheLanguageLive() {
        testing::runToEnd(_locale->setLanguage(QStringLiteral("en")));
        TrayController tray(*_locale);
        tray.setView(VpnView{true, false, {}});
        QCOMPARE(action(tray, "trayPower")->text(), QStringLiteral("Disconnect VPN"));

        testing::runToEnd(_locale->setLanguage(QStringLiteral("hi")));
        QCOMPARE(action(tray, "trayPower")->text(), QStringLiteral("VPN डिस्कनेक्ट करें"));
        QCOMPARE(action(tray, "trayQuit")->text(), QStringLiteral("बाहर निकलें"));
        QCOMPARE(tray.toolTip(), QStringLiteral("VPN Lindra\nVPN कनेक्ट है"));

        testing::runToEnd(_locale->setLanguage(QStringLiteral("ru")));
        QCOMPARE(action(tray, "trayShowWindow")->text(), QStringLiteral("Открыть окно"));
        QCOMPARE(tray.trayIcon()->toolTip(), QStringLiteral("VPN Lindra\nVPN подключён"));
    }

    void everyStateHasAnIconOfItsOwn() {
        const QList<TrayVpnState> states{TrayVpnState::disconnected, TrayVpnState::connecting,
                                         TrayVpnState::connected, TrayVpnState::error};
        const QStringList names{QStringLiteral("disconnected"), QStringLiteral("connecting"),
                                QStringLiteral("connected"), QStringLiteral("error")};
        for (qsizetype i = 0; i < states.size(); ++i) {
            QVERIFY(!pictureOf(TrayController::icon(states.at(i))).isNull());
            for (qsizetype j = i + 1; j < states.size(); ++j)
                QVERIFY(pictureOf(TrayController::icon(states.at(i))) !=
                        pictureOf(TrayController::icon(states.at(j))));
            const QString name = QStringLiteral("tray_icon_%1.png").arg(names.at(i));
            QVERIFY(TrayController::icon(states.at(i)).pixmap(64, 64).save(screenshotPath(name)));
        }
    }

    void errorToolTipCarriesTheError() {
        TrayController tray(*_locale);
        tray.setView(VpnView{false, false, kError});
        QCOMPARE(tray.toolTip(), QStringLiteral("VPN Lindra\nVPN disconnected\n") + kError);
    }

    void menuActionsReachTheOwner() {
        TrayController tray(*_locale);
        QSignalSpy power(&tray, &TrayController::powerToggled);
        QSignalSpy show(&tray, &TrayController::showWindowRequested);
        QSignalSpy copy(&tray, &TrayController::copyDiagnosticsRequested);
        QSignalSpy quit(&tray, &TrayController::quitRequested);
        action(tray, "trayPower")->trigger();
        action(tray, "trayShowWindow")->trigger();
        action(tray, "trayCopyDiagnostics")->trigger();
        action(tray, "trayQuit")->trigger();
        Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Trigger);
        Q_EMIT tray.trayIcon()->activated(QSystemTrayIcon::Context);
        QCOMPARE((QList<qsizetype>{power.count(), show.count(), copy.count(), quit.count()}),
                 (QList<qsizetype>{1, 2, 1, 1}));

        // A disabled power action does nothing while a connect runs.
        tray.setView(VpnView{false, true, {}});
        action(tray, "trayPower")->trigger();
        QCOMPARE(power.count(), 1);
    }

    void noticeTexts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");

        using Kind = TrayNotice::Kind;
        QTest::newRow("connected ru") << "ru" << int(Kind::connected) << "VPN Lindra"
                                      << "VPN подключён";
        QTest::newRow("dropped en") << "en" << int(Kind::dropped) << "VPN Lindra"
                                    << "VPN connection lost";
        QTest::newRow("dropped hi") << "hi" << int(Kind::dropped) << "VPN Lindra"
                                    << "VPN कनेक्शन टूट गया";
        QTest::newRow("failed ru") << "ru" << int(Kind::connectFailed) << "Не удалось подключиться" << kError;
        QTest::newRow("failed hi") << "hi" << int(Kind::connectFailed) << "कनेक्ट नहीं हो सका" << kError;
        QTest::newRow("kept in tray en") << "en" << int(Kind::keptInTray) << "VPN Lindra"
                                         << "The app keeps running in the tray — the VPN stays connected.";
        QTest::newRow("kept in tray hi") << "hi" << int(Kind::keptInTray) << "VPN Lindra"
                                         << "ऐप ट्रे में चलता रहेगा — VPN कनेक्ट रहेगा।";
        QTest::newRow("diagnostics ru") << "ru" << int(Kind::diagnosticsCopied) << "VPN Lindra"
                                        << "Диагностика скопирована — отправьте её в поддержку";
    }

    void noticeTexts() {
        QFETCH(QString, language);
        QFETCH(int, kind);
        const TrayNotice notice{TrayNotice::Kind(kind),
                                kind == int(TrayNotice::Kind::connectFailed) ? kError : QString()};
        const auto [title, message] = TrayController::noticeText(notice, AppStrings::of(language));
        QTEST(title, "title");
        QTEST(message, "message");
    }

private:
    static QString screenshotPath(const QString& name) {
        const QString directory = QStringLiteral(SCREENSHOT_DIRECTORY);
        QDir().mkpath(directory);
        return QDir(directory).filePath(name);
    }

    static void saveScreenshot(TrayController& tray, const QString& language, const QString& state) {
        tray.menu()->ensurePolished();
        tray.menu()->adjustSize();
        const QImage picture = tray.menu()->grab().toImage();
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(screenshotPath(QStringLiteral("tray_menu_%1_%2.png").arg(language, state))));
    }

    std::unique_ptr<MemoryKeyValueStore> _store;
    std::unique_ptr<LocaleController> _locale;
};

QTEST_MAIN(TrayControllerTest)
#include "tst_tray_controller.moc"
