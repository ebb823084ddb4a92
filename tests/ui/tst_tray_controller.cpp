// The tray's icon and menu as the program makes them (TrayIcon.qml): the entries' texts and
// enabled states per VPN state and language, switching live with the language; the icon and the
// tooltip per state; what picking an entry or clicking the icon reaches; and the notices. A widgets
// application, unlike the program: Qt Labs Platform then draws the menu with Qt Widgets, as it
// does where the system has no menus of its own, and the menu of each state and language is
// rendered offscreen.

#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"
#include "tray_icon_fixture.h"
#include "ui/tray_controller.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMenu>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Each case puts a TrayController on the stack over the locale controller that init() renewed,
// feeds it a VpnView, a language or a notice, and compares what comes out. The outcome is read at
// up to three levels: the controller's own getters and signals, the properties of the QML icon
// made from it, and the QMenu widget that Qt draws for that icon. The QML engine is shared by all
// cases, while the store and the locale controller are replaced before each. Where an icon is
// needed, it is made from the tray before anything is picked, clicked or notified, so the results
// pass through the QML and not just through the controller.
Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

Q_DECLARE_METATYPE(VpnView)

namespace {

// Stays Russian in the English and Hindi rows too: an error text is passed on as it came, never
// translated.
const QString kError = QStringLiteral("Нет прав администратора");

// QIcon has no comparison of its own, so icons are compared by their pixels, rendered at one fixed
// size.
QImage pictureOf(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage();
}

// The entry is used without a null check, so the name must be one the icon's menu has.
QString textOf(QObject* icon, const char* name) {
    return tray_testing::entry(icon, name)->property("text").toString();
}

bool enabled(QObject* icon, const char* name) {
    return tray_testing::entry(icon, name)->property("enabled").toBool();
}

// The one menu drawn with Qt Widgets: the icon's, while one icon exists.
QMenu* drawnMenu() {
    // Looks through every widget of the application, top-level or not. With no menu, or with more
    // than one, the result is null, so a menu left over from another case fails the caller's check
    // instead of being examined by mistake.
    QList<QMenu*> menus;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* menu = qobject_cast<QMenu*>(widget))
            menus.append(menu);
    }
    return menus.size() == 1 ? menus.first() : nullptr;
}

} // namespace

class TrayControllerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() {
        // A mistake in the icon's QML shows only as a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        // A language chosen by one case or data row must not reach the next. The tooltip cases
        // that set no language rely on this as well: they expect the English texts of a fresh
        // controller.
        _store = std::make_unique<MemoryKeyValueStore>();
        _locale = std::make_unique<LocaleController>(_store.get(), nullptr);
    }

    void menuPerStateAndLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<VpnView>("view");
        QTest::addColumn<QString>("power");
        QTest::addColumn<bool>("powerEnabled");
        // The three other entries depend on the language alone; only the power entry changes with
        // the view.
        QTest::addColumn<QStringList>("others");

        const QStringList ru{QStringLiteral("Открыть окно"), QStringLiteral("Скопировать диагностику"),
                             QStringLiteral("Выход")};
        const QStringList en{QStringLiteral("Show window"), QStringLiteral("Copy diagnostics"),
                             QStringLiteral("Quit")};
        const QStringList hi{QStringLiteral("विंडो दिखाएँ"), QStringLiteral("डायग्नोस्टिक्स कॉपी करें"),
                             QStringLiteral("बाहर निकलें")};

        // VpnView is filled by position: connected, busy, error text, signed out, figures. The
        // default view is therefore a signed-in user with the VPN off.
        QTest::newRow("ru disconnected") << "ru" << VpnView{} << "Подключить VPN" << true << ru;
        QTest::newRow("ru connecting") << "ru" << VpnView{false, true, {}} << "Подключение..." << false << ru;
        QTest::newRow("ru connected") << "ru" << VpnView{true, false, {}} << "Отключить VPN" << true << ru;
        // Busy outweighs connected: a disconnect under way shows the same disabled "connecting"
        // entry as a connect.
        QTest::newRow("ru disconnecting")
            << "ru" << VpnView{true, true, {}} << "Подключение..." << false << ru;
        QTest::newRow("ru error") << "ru" << VpnView{false, false, kError} << "Подключить VPN" << true << ru;
        QTest::newRow("en disconnected") << "en" << VpnView{} << "Connect VPN" << true << en;
        QTest::newRow("en connecting") << "en" << VpnView{false, true, {}} << "Connecting..." << false << en;
        QTest::newRow("en connected") << "en" << VpnView{true, false, {}} << "Disconnect VPN" << true << en;
        QTest::newRow("en error") << "en" << VpnView{false, false, kError} << "Connect VPN" << true << en;
        // Signed out reads like disconnected, but the entry is disabled, whereas after an error it
        // stays enabled for another try.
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
        QObject* icon = tray_testing::makeIcon(tray, _engine);
        QVERIFY(icon);
        // Set only after the icon exists, so in the rows with a view other than the default one
        // the checks below also prove that the QML follows a change.
        tray.setView(view);

        QCOMPARE(textOf(icon, "trayPower"), power);
        QCOMPARE(enabled(icon, "trayPower"), powerEnabled);
        QCOMPARE((QStringList{textOf(icon, "trayShowWindow"), textOf(icon, "trayCopyDiagnostics"),
                              textOf(icon, "trayQuit")}),
                 others);
        // These three stay enabled in every row, even while busy or signed out.
        QVERIFY(enabled(icon, "trayShowWindow"));
        QVERIFY(enabled(icon, "trayCopyDiagnostics"));
        QVERIFY(enabled(icon, "trayQuit"));
        // A grouped property such as icon.source is not reachable through QObject::property(),
        // hence QQmlProperty.
        const QUrl source = QQmlProperty::read(icon, QStringLiteral("icon.source")).toUrl();
        QCOMPARE(source.scheme(), QStringLiteral("qrc"));
        // QIcon opens resources by a ":/" path, not by a qrc URL: "qrc:/a/b.png" has the path
        // "/a/b.png", which becomes ":/a/b.png" here.
        QCOMPARE(pictureOf(QIcon(QLatin1Char(':') + source.path())),
                 pictureOf(QIcon(TrayController::iconFile(view.trayState()))));
        QCOMPARE(icon->property("tooltip").toString(), tray.toolTip());

        // The menu as drawn: the entries in order, the separator before "quit", and the power
        // action's state.
        QMenu* menu = drawnMenu();
        QVERIFY(menu);
        QStringList drawn;
        for (const QAction* action : menu->actions())
            drawn.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(drawn, (QStringList{power, others.at(0), others.at(1), QStringLiteral("-"), others.at(2)}));
        QCOMPARE(menu->actions().constFirst()->isEnabled(), powerEnabled);
        // The state is what follows the first space of the row's tag: "ru connecting" gives
        // "connecting" and the file tray_menu_ru_connecting.png. A tag's state is written without
        // spaces, as in "signed-out", since it ends up in the file name.
        saveScreenshot(*menu, language,
                       QString::fromLatin1(QTest::currentDataTag()).section(QLatin1Char(' '), 1));
    }

    void menuFollowsTheLanguageLive() {
        testing::runToEnd(_locale->setLanguage(QStringLiteral("en")));
        TrayController tray(*_locale);
        QObject* icon = tray_testing::makeIcon(tray, _engine);
        QVERIFY(icon);
        tray.setView(VpnView{true, false, {}});
        QCOMPARE(textOf(icon, "trayPower"), QStringLiteral("Disconnect VPN"));

        // The view is not set again after this, so the new texts can only come from the language
        // change. It has run to its end before the comparisons, which therefore need no waiting.
        testing::runToEnd(_locale->setLanguage(QStringLiteral("hi")));
        QCOMPARE(textOf(icon, "trayPower"), QStringLiteral("VPN डिस्कनेक्ट करें"));
        QCOMPARE(textOf(icon, "trayQuit"), QStringLiteral("बाहर निकलें"));
        QCOMPARE(icon->property("tooltip").toString(), QStringLiteral("VPN Lindra\nVPN कनेक्ट है"));

        testing::runToEnd(_locale->setLanguage(QStringLiteral("ru")));
        QCOMPARE(textOf(icon, "trayShowWindow"), QStringLiteral("Открыть окно"));
        QCOMPARE(icon->property("tooltip").toString(), QStringLiteral("VPN Lindra\nVPN подключён"));
    }

    void everyStateHasAnIconOfItsOwn() {
        const QList<TrayVpnState> states{TrayVpnState::disconnected, TrayVpnState::connecting,
                                         TrayVpnState::connected, TrayVpnState::error};
        const QStringList names{QStringLiteral("disconnected"), QStringLiteral("connecting"),
                                QStringLiteral("connected"), QStringLiteral("error")};
        // Compares each pair once, six for four states. A picture that failed to load would differ
        // from a good one and pass the inner loop, but it is caught by the null check when the
        // outer loop reaches it.
        for (qsizetype i = 0; i < states.size(); ++i) {
            const QIcon icon(TrayController::iconFile(states.at(i)));
            QVERIFY(!pictureOf(icon).isNull());
            for (qsizetype j = i + 1; j < states.size(); ++j)
                QVERIFY(pictureOf(icon) != pictureOf(QIcon(TrayController::iconFile(states.at(j)))));
            const QString name = QStringLiteral("tray_icon_%1.png").arg(names.at(i));
            QVERIFY(icon.pixmap(64, 64).save(screenshotPath(name)));
        }
    }

    void errorToolTipCarriesTheError() {
        TrayController tray(*_locale);
        tray.setView(VpnView{false, false, kError});
        // The error takes a third line, under the name and the ordinary "disconnected" line.
        QCOMPARE(tray.toolTip(), QStringLiteral("VPN Lindra\nVPN disconnected\n") + kError);
    }

    void toolTipCarriesTheFigures_data() {
        QTest::addColumn<VpnView>("view");
        QTest::addColumn<QString>("toolTip");
        const QString figures = QStringLiteral("Time connected: 00:12:03\nReceived: 25.3 MB\nSent: 812.0 KB");
        QTest::newRow("connected") << VpnView{true, false, {}, false, figures}
                                   << QStringLiteral("VPN Lindra\nVPN connected\n") + figures;
        // Without figures the text ends after the state, with no empty line left behind.
        QTest::newRow("connected, nothing read yet")
            << VpnView{true, false, {}, false, {}} << QStringLiteral("VPN Lindra\nVPN connected");
        // Figures are shown only while connected and not busy; in this row and the next they are
        // present in the view but must stay out of the tooltip.
        QTest::newRow("disconnecting")
            << VpnView{true, true, {}, false, figures} << QStringLiteral("VPN Lindra\nConnecting...");
        QTest::newRow("disconnected")
            << VpnView{false, false, {}, false, figures} << QStringLiteral("VPN Lindra\nVPN disconnected");
    }

    void toolTipCarriesTheFigures() {
        QFETCH(VpnView, view);
        QFETCH(QString, toolTip);
        TrayController tray(*_locale);
        QSignalSpy changes(&tray, &TrayController::changed);
        tray.setView(view);
        QCOMPARE(tray.toolTip(), toolTip);
        // Every new reading of the figures reaches the icon.
        VpnView later = view;
        later.figures += QStringLiteral("!");
        tray.setView(later);
        // One change for each setView(). This holds also in the rows whose tooltip leaves the
        // figures out.
        QCOMPARE(changes.size(), 2);
    }

    void menuActionsReachTheOwner() {
        TrayController tray(*_locale);
        QObject* icon = tray_testing::makeIcon(tray, _engine);
        QVERIFY(icon);
        QSignalSpy power(&tray, &TrayController::powerToggled);
        QSignalSpy show(&tray, &TrayController::showWindowRequested);
        QSignalSpy copy(&tray, &TrayController::copyDiagnosticsRequested);
        QSignalSpy quit(&tray, &TrayController::quitRequested);
        tray_testing::pick(icon, "trayPower");
        tray_testing::pick(icon, "trayShowWindow");
        tray_testing::pick(icon, "trayCopyDiagnostics");
        tray_testing::pick(icon, "trayQuit");
        // All four counts are compared at once, so an entry wired to a neighbour's signal shows up
        // as a 0 beside a 2.
        QCOMPARE((QList<qsizetype>{power.count(), show.count(), copy.count(), quit.count()}),
                 (QList<qsizetype>{1, 1, 1, 1}));

        // A click or a double click on the icon brings the window; its context menu, the middle
        // button and an unknown reason do not.
        const QList<std::pair<int, bool>> clicks{{3, true}, {2, true}, {1, false}, {4, false}, {0, false}};
        for (const auto& [reason, shows] : clicks) {
            // The spy already holds the menu pick from above and would add up over the clicks, so
            // it is emptied before each.
            show.clear();
            tray_testing::activate(icon, reason);
            QVERIFY2(show.count() == (shows ? 1 : 0), qPrintable(QString::number(reason)));
        }

        // The power action does nothing while a connect runs, or while nobody is signed in, even if
        // a menu shown before delivers it.
        tray.setView(VpnView{false, true, {}});
        tray_testing::pick(icon, "trayPower");
        tray.setView(VpnView{false, false, {}, true});
        tray_testing::pick(icon, "trayPower");
        // The one count is from the first pick above; neither of the two later picks added to it.
        QCOMPARE(power.count(), 1);
    }

    void noticesGoToTheSystemTray() {
        testing::runToEnd(_locale->setLanguage(QStringLiteral("en")));
        TrayController tray(*_locale);
        QVERIFY(tray_testing::makeIcon(tray, _engine));
        QSignalSpy messages(&tray, &TrayController::messageRequested);
        QSignalSpy shown(&tray, &TrayController::noticeShown);

        tray.showNotice({TrayNotice::Kind::connected, {}});
        tray.showNotice({TrayNotice::Kind::connectFailed, kError});
        tray.showNotice({TrayNotice::Kind::dropped, {}});

        // The icon's QML hands each to the system's tray; a mistake there would fail on its warning.
        QCOMPARE(messages.count(), 3);
        // The arguments are the title, the text and a flag that is false for good news and true
        // for a failed or lost connection.
        QCOMPARE(messages.at(0),
                 (QVariantList{QStringLiteral("VPN Lindra"), QStringLiteral("VPN connected"), false}));
        QCOMPARE(messages.at(1), (QVariantList{QStringLiteral("Could not connect"), kError, true}));
        QCOMPARE(messages.at(2),
                 (QVariantList{QStringLiteral("VPN Lindra"), QStringLiteral("VPN connection lost"), true}));
        QCOMPARE(shown.count(), 3);
    }

    void noTrayIsMadeWhereTheSystemHasNone() {
        // This machine's platform has no tray that works without Qt Widgets.
        TrayController tray(*_locale);
        QVERIFY(!TrayController::trayAvailable());
        // Since show() refuses here, the cases that need an icon get theirs from
        // tray_testing::makeIcon().
        QVERIFY(!tray.show(_engine));
        QVERIFY(!tray.icon());
    }

    void noticeTexts_data() {
        QTest::addColumn<QString>("language");
        // The kind travels as an int and is cast back in noticeTexts().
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
        // Only a failed connect carries a detail, and that detail is its whole message; the other
        // kinds take their message from the language's strings.
        const TrayNotice notice{TrayNotice::Kind(kind),
                                kind == int(TrayNotice::Kind::connectFailed) ? kError : QString()};
        const auto [title, message] = TrayController::noticeText(notice, AppStrings::of(language));
        QTEST(title, "title");
        QTEST(message, "message");
    }

private:
    static QString screenshotPath(const QString& name) {
        // The directory is a macro set by the build. mkpath() also succeeds when the directory is
        // already there, so each call may repeat it.
        const QString directory = QStringLiteral(SCREENSHOT_DIRECTORY);
        QDir().mkpath(directory);
        return QDir(directory).filePath(name);
    }

    static void saveScreenshot(QMenu& menu, const QString& language, const QString& state) {
        // The menu is never popped up, so its style and size must be settled by hand before grab()
        // renders it.
        menu.ensurePolished();
        menu.adjustSize();
        const QImage picture = menu.grab().toImage();
        // A failed check in this helper returns from the helper only; the case is still marked as
        // failed.
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(screenshotPath(QStringLiteral("tray_menu_%1_%2.png").arg(language, state))));
    }

    QQmlEngine _engine;
    // Declared before the locale controller, which holds a plain pointer to it, so that it is
    // destroyed after it.
    std::unique_ptr<MemoryKeyValueStore> _store;
    std::unique_ptr<LocaleController> _locale;
};

// Makes a QApplication when the target is built with Qt Widgets, which the drawn menu needs.
QTEST_MAIN(TrayControllerTest)
#include "tst_tray_controller.moc"
