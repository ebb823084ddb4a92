// The live figures of a connected session on the main screen, through the application's root
// offscreen: how amounts read in each language, what the screen shows once connected (with a
// screenshot in each language), that nothing is read while the window is hidden, that the time
// connected outlives a hide and show, and that the figures go with the disconnect.

#include "client_flow_fixture.h"
#include "l10n/locale_controller.h"
#include "session/vpn_service.h"
#include "support/test_support.h"
#include "ui/client_app.h"
#include "ui/session_figures_view.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_harness.h"
#include "ui_session_fixture.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(VpnLindraPlugin)
Q_IMPORT_QML_PLUGIN(VpnLindra_L10nPlugin)

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;
using ui_testing::QmlWindow;

namespace {

const QString Paid = u"paid@example.com"_s;
constexpr auto kPeriod = 60ms;
const QChar kNoBreakSpace(0x00A0);

// The application's root over a client flow, as the window holds it.
const QByteArray kAppPage = R"(
    import QtQuick
    import VpnLindra
    Item {
        id: page
        required property ClientAppState flow
        VpnLindraRoot { anchors.fill: parent; clientApp: page.flow }
    })";

QString textOf(const QmlWindow& view, const QString& name) {
    QQuickItem* const item = view.find(name);
    return item ? item->property("text").toString() : u"<%1 not shown>"_s.arg(name);
}

} // namespace

class TestSessionFiguresUi : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void amounts_data();
    void amounts();
    void connectedScreenShowsTheFigures_data();
    void connectedScreenShowsTheFigures();
    void nothingIsReadWhileTheWindowIsHidden();

private:
    // Signs in, shows the main screen in a window and connects with the power button.
    VpnConnectScreenState& connectedScreen();

    ClientFlowFixture _flow;
};

void TestSessionFiguresUi::initTestCase() {
    QVERIFY2(_flow.start(), qPrintable(_flow.problem()));
}

void TestSessionFiguresUi::init() {
    QVERIFY(_flow.reset());
}

void TestSessionFiguresUi::cleanup() {
    _flow.end();
}

VpnConnectScreenState& TestSessionFiguresUi::connectedScreen() {
    VpnConnectScreenTimings timings;
    timings.figures.period = kPeriod;
    [&] { QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid)); }();
    _flow.makeApp(timings);
    [&] { QTRY_COMPARE(_flow.app->screen(), u"main"_s); }();
    _flow.show(kAppPage);
    [&] {
        QVERIFY2(_flow.view->problem().isEmpty(), qPrintable(_flow.view->problem()));
        QTRY_VERIFY(_flow.view->find(u"powerButton"_s));
        // Nothing to show and nothing read before the tunnel is up.
        QVERIFY(!_flow.view->find(u"sessionFigures"_s));
        QCOMPARE(_flow.session->script->trafficReads, 0);
        _flow.view->click(_flow.view->find(u"powerButton"_s));
        QTRY_VERIFY(_flow.app->mainScreen()->connected() && !_flow.app->mainScreen()->busy());
    }();
    return *_flow.app->mainScreen();
}

void TestSessionFiguresUi::amounts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    const qint64 kb = 1024;
    const qint64 mb = kb * 1024;
    const qint64 gb = mb * 1024;
    const auto add = [](const char* name, const QString& language, qint64 bytes, const QString& number,
                        const QString& unit) {
        QTest::newRow(name) << language << bytes << number + kNoBreakSpace + unit;
    };
    add("ru bytes", u"ru"_s, 0, u"0"_s, u"Б"_s);
    add("ru below a KB", u"ru"_s, 1023, u"1023"_s, u"Б"_s);
    add("ru KB", u"ru"_s, 1536, u"1,5"_s, u"КБ"_s);
    add("ru MB", u"ru"_s, mb * 253 / 10, u"25,3"_s, u"МБ"_s);
    add("ru GB", u"ru"_s, gb * 2, u"2,0"_s, u"ГБ"_s);
    add("en bytes", u"en"_s, 512, u"512"_s, u"B"_s);
    add("en KB", u"en"_s, kb, u"1.0"_s, u"KB"_s);
    add("en MB", u"en"_s, mb - 1, u"1.0"_s, u"MB"_s);
    add("en GB", u"en"_s, gb * 3 / 2, u"1.5"_s, u"GB"_s);
    add("hi bytes", u"hi"_s, 7, u"7"_s, u"बाइट"_s);
    add("hi KB", u"hi"_s, 1536, u"1.5"_s, u"केबी"_s);
    add("hi MB", u"hi"_s, mb * 10, u"10.0"_s, u"एमबी"_s);
    add("hi GB", u"hi"_s, gb * 1000, u"1000.0"_s, u"जीबी"_s);
}

void TestSessionFiguresUi::amounts() {
    QFETCH(QString, language);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SessionFiguresView::amountText(bytes, AppStrings::of(language)), text);
}

void TestSessionFiguresUi::connectedScreenShowsTheFigures_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("received");
    QTest::addColumn<QString>("sent");
    QTest::newRow("ru") << u"ru"_s << u"25,3"_s << u"812,0"_s;
    QTest::newRow("en") << u"en"_s << u"25.3"_s << u"812.0"_s;
    QTest::newRow("hi") << u"hi"_s << u"25.3"_s << u"812.0"_s;
}

void TestSessionFiguresUi::connectedScreenShowsTheFigures() {
    QFETCH(QString, language);
    QFETCH(QString, received);
    QFETCH(QString, sent);
    ClientFlowFixture::language(language);
    const AppStrings s = AppStrings::of(language);
    _flow.session->script->traffic = TrafficCounters{qint64(1024) * 1024 * 253 / 10, 812 * 1024};
    VpnConnectScreenState& screen = connectedScreen();
    QmlWindow& view = *_flow.view;

    QTRY_VERIFY(view.find(u"sessionFigures"_s));
    const QString receivedText = received + kNoBreakSpace + s.unitMegabytes();
    const QString sentText = sent + kNoBreakSpace + s.unitKilobytes();
    QTRY_COMPARE(textOf(view, u"figureReceivedValue"_s), receivedText);
    QCOMPARE(textOf(view, u"figureSentValue"_s), sentText);
    QCOMPARE(textOf(view, u"figureTimeValue"_s), u"00:00:00"_s);
    QCOMPARE(ui_testing::visibleTexts(view.find(u"sessionFigures"_s)),
             (QStringList{s.timeConnected(), u"00:00:00"_s, s.bytesReceived(), receivedText, s.bytesSent(),
                          sentText}));
    QVERIFY(view.screenshot(u"main_connected_figures_"_s + language));

    // The tray's tooltip lines are the same figures.
    QCOMPARE(screen.figures()->summary(), s.timeConnected() + u": 00:00:00\n"_s + s.bytesReceived() +
                                              u": "_s + receivedText + u"\n"_s + s.bytesSent() + u": "_s +
                                              sentText);

    // A disconnect takes the figures away, and nothing is read any more.
    view.click(view.find(u"powerButton"_s));
    QTRY_VERIFY(!screen.connected() && !screen.busy());
    QVERIFY(!view.find(u"sessionFigures"_s));
    QCOMPARE(screen.figures()->summary(), QString());
    const int reads = _flow.session->script->trafficReads;
    QTest::qWait(int(kPeriod.count()) * 4);
    QCOMPARE(_flow.session->script->trafficReads, reads);
}

void TestSessionFiguresUi::nothingIsReadWhileTheWindowIsHidden() {
    _flow.session->script->traffic = TrafficCounters{100, 200};
    VpnConnectScreenState& screen = connectedScreen();
    QmlWindow& view = *_flow.view;
    QTRY_VERIFY(_flow.session->script->trafficReads >= 3);
    QCOMPARE(textOf(view, u"figureTimeValue"_s), u"00:00:00"_s);

    // Hidden into the tray: not one read, for as long as it stays hidden.
    view.window()->hide();
    QTest::qWait(int(kPeriod.count()));
    const int readsWhenHidden = _flow.session->script->trafficReads;
    QTest::qWait(1100);
    QCOMPARE(_flow.session->script->trafficReads, readsWhenHidden);
    QVERIFY(!screen.figures()->watched());

    // Shown again: reading resumes, and the time counts the hidden while from the connect on.
    _flow.session->script->traffic = TrafficCounters{5000, 6000};
    view.window()->show();
    QTRY_VERIFY(_flow.session->script->trafficReads >= readsWhenHidden + 2);
    QTRY_COMPARE(textOf(view, u"figureReceivedValue"_s),
                 SessionFiguresView::amountText(5000, localeController().s()));
    QVERIFY2(textOf(view, u"figureTimeValue"_s) >= u"00:00:01"_s,
             qPrintable(textOf(view, u"figureTimeValue"_s)));

    // Minimised counts as hidden.
    view.window()->showMinimized();
    QTRY_VERIFY(!screen.figures()->watched());
}

QTEST_MAIN(TestSessionFiguresUi)
#include "tst_session_figures_ui.moc"
