// The application end to end, as a user meets it: the program's start sequence and window against
// the local backend, with the Windows data plane standing in through the host emulator and the
// stand-in core. Sign-in with an unpaid address, the payment paid on the backend's own payment
// page, the main screen, the referrals sheet, language switches that keep the state, a connect to
// CONNECTED and a disconnect, and the sign-out. Each step is checked on the screen, on the backend
// and on the machine, and leaves a screenshot build/screenshots/e2e_*.png.

#include "api/pinned_http.h"
#include "app_driver.h"
#include "engine_rig.h"
#include "l10n/locale_controller.h"
#include "recording_services.h"
#include "support/memory_key_value_store.h"
#include "support/mock_backend_harness.h"
#include "support/test_support.h"
#include "ui/client_app.h"
#include "ui/vpn_connect_screen.h"

#include <QAccessible>
#include <QDateTime>
#include <QQuickItem>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString Unpaid = u"unpaid@example.com"_s;
// The API on its own TLS port, under the pinned domain; the namespace's hosts file puts the name on
// loopback, where the IP-echo service of the data plane's checks listens on port 443.
const QString ApiBase = u"https://"_s + rig::kEchoHost + u":9443"_s;
const QString Bypass = u"198.51.100.7/32"_s;
const QString TunMode = u"TUN · весь трафик ПК"_s;

// The texts of the sign-in screen in `language`, top to bottom (the e-mail field's content aside).
QStringList signInTexts(const QString& language) {
    const AppStrings s = AppStrings::of(language);
    const QString chip = language == u"ru" ? s.russian() : language == u"hi" ? s.hindi() : s.english();
    return {chip,      u"VPN Lindra"_s, s.tagline(),   s.loginSubtitle(), s.email(),
            s.login(), s.tariffTitle(), s.helpTitle(), s.terms(),         s.privacy()};
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signInPayConnectAndSignOut();

private:
    app::AppPlatform platform();
    // The backend's test controls and pages, over the pinned certificate.
    Answer backend(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {});
    Json backendJson(const QString& pathAndQuery);
    // The e-mail of the last sign-in request the backend received.
    QString lastSignInEmail();

    QTemporaryDir _files;
    std::unique_ptr<MockBackendProcess> _api;
    std::unique_ptr<MockBackendProcess> _echo;
    std::unique_ptr<rig::Machine> _machine;
    std::unique_ptr<PinnedClient> _browser;
    MemoryKeyValueStore _preferences;
    MemoryKeyValueStore _secure;
};

void EndToEndTest::initTestCase() {
    // As with a screen reader running: the items answer its questions and its press action.
    QAccessible::setActive(true);
    // One certificate, pinned, for the two local services: the API and the IP-echo service.
    QVERIFY(_files.isValid());
    const QString certificate = _files.filePath(u"backend.pem"_s);
    const QString key = _files.filePath(u"backend.key"_s);
    QVERIFY(testing::makeCertificate(certificate, key, rig::kEchoHost));
    const QString pin = testing::certificateSha256(certificate);
    QVERIFY(testing::useSettingsOverride(_files.path(), {{"VpnServerIp", rig::kServerIp},
                                                         {"ExpectedExitIp", rig::kExpectedExit},
                                                         {"WildcardDnsSuffix", "lindra.test"},
                                                         {"ApiCertSha256", pin},
                                                         {"IpEchoService", u"https://"_s + rig::kEchoHost},
                                                         {"DnsProbeHost", "dns.lindra.test"},
                                                         {"GeoCountryService", ApiBase}}));
    for (const auto& [service, port] : {std::pair(&_api, u"9443"_s), std::pair(&_echo, u"443"_s)}) {
        *service = std::make_unique<MockBackendProcess>(QStringList{
            u"--listen"_s, u"127.0.0.1"_s, u"--port"_s, port, u"--cert"_s, certificate, u"--key"_s, key});
        QVERIFY2((*service)->ready(),
                 qPrintable(u"the local backend on port "_s + port +
                            u" (run in scripts/netns-public-run): "_s + (*service)->problem()));
    }
    installAppSecurity();
    _browser = std::make_unique<PinnedClient>(pin);
    _machine = std::make_unique<rig::Machine>();
    QVERIFY(_machine->ready());
    _machine->withUplink();
    QVERIFY(_machine->installCore());
    QVERIFY(rig::setEcho(rig::kProxyCaller, rig::kExpectedExit));
    QVERIFY(rig::setEcho(rig::kDirectCaller, rig::kUserPublicIp));
    // A system proxy left pointing at the core by an earlier run.
    _machine->host().setValue(u"ProxyServer"_s, u"REG_SZ"_s, u"127.0.0.1:10809"_s);
    _machine->host().setValue(u"ProxyEnable"_s, u"REG_DWORD"_s, u"1"_s);
    // The user chose English earlier.
    _preferences.values.insert(u"app_lang"_s, u"en"_s);
}

app::AppPlatform EndToEndTest::platform() {
    app::AppPlatform made;
    made.preferences = &_preferences;
    made.secure = &_secure;
    made.engine = _machine->platform();
    made.engine.timings = rig::shortTimings();
    made.engineFactory = [engine =
                              made.engine](VpnEngine::StatusCallback onStatus) -> std::unique_ptr<VpnEngine> {
        return std::make_unique<WindowsVpnEngine>(std::move(onStatus), engine);
    };
    made.apiBaseUrls = {ApiBase};
    return made;
}

Answer EndToEndTest::backend(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body) {
    return _browser->send(
        method, u"https://127.0.0.1:9443"_s + pathAndQuery, body,
        {{QByteArrayLiteral("Content-Type"), method == "POST" && pathAndQuery.startsWith(u"/pay/")
                                                 ? QByteArrayLiteral("application/x-www-form-urlencoded")
                                                 : QByteArrayLiteral("application/json")}});
}

Json EndToEndTest::backendJson(const QString& pathAndQuery) {
    const Answer answer = backend("GET", pathAndQuery);
    return answer.status == 200 ? json::parse(answer.body) : Json();
}

QString EndToEndTest::lastSignInEmail() {
    const Json requests = backendJson(u"/__mock/requests?path=%2Fapi%2Fauth%2Flogin"_s);
    if (!requests.is_array() || requests.empty())
        return {};
    const Json body = json::parse(QByteArray::fromStdString(requests.back()["body"].get<std::string>()));
    return json::textOrNone(body, "email").value_or(QString());
}

void EndToEndTest::signInPayConnectAndSignOut() {
    RecordingServices desktop;
    WindowsHostEmulator& host = _machine->host();
    ui_testing::AppDriver app(platform());
    // No binding of any screen reads a state that is gone, from the start to the root's end.
    QTest::failOnWarning(QRegularExpression(u"TypeError"_s));

    // 1. The start: the sign-in screen in the stored language; the stale proxy goes away.
    QVERIFY(app.start());
    ClientAppState* flow = app.clientApp();
    QVERIFY(flow);
    QTRY_VERIFY(app.find(u"signInScreen"_s));
    AppStrings s = AppStrings::of(u"en"_s);
    QCOMPARE(flow->screen(), u"signIn"_s);
    QCOMPARE(app.texts(u"signInScreen"_s), signInTexts(u"en"_s));
    QCOMPARE(app.find(u"emailField"_s)->property("inputMethodHints").toInt(),
             int(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase));
    // The mail icon at the field's start, before its text.
    QQuickItem* mailIcon = app.find(u"emailFieldIcon"_s);
    QVERIFY(mailIcon);
    QCOMPARE(mailIcon->property("name").toString(), u"mail"_s);
    QVERIFY(mailIcon->x() + mailIcon->width() < app.find(u"emailField"_s)->property("leftPadding").toReal());
    QTRY_COMPARE(host.value(u"ProxyServer"_s), std::optional<QString>());
    QCOMPARE(host.value(u"ProxyEnable"_s), std::optional<QString>(u"0"_s));
    QVERIFY(app.screenshot(u"e2e_01_sign_in"_s));

    // 2. An address typed with capitals, then the language switched: the text stays in its field.
    const QString typed = u"Unpaid@Example.com"_s;
    QVERIFY(app.click(u"emailField"_s));
    app.type(typed);
    QCOMPARE(flow->emailText(), typed);
    QVERIFY(app.click(u"languageSelector"_s));
    QVERIFY(app.click(u"languageEntry_ru"_s));
    s = AppStrings::of(u"ru"_s);
    QTRY_COMPARE(localeController().language(), u"ru"_s);
    QTRY_COMPARE(app.texts(u"signInScreen"_s), signInTexts(u"ru"_s));
    QCOMPARE(app.text(u"emailField"_s), typed);
    QCOMPARE(_preferences.values.value(u"app_lang"_s), u"ru"_s);
    QVERIFY(app.screenshot(u"e2e_02_sign_in_ru"_s));

    // The terms open in a dialog with the backend's text, and close again.
    QVERIFY(app.click(u"termsLink"_s));
    QTRY_VERIFY(app.find(u"legalText"_s));
    QCOMPARE(app.text(u"legalText"_s), QString::fromUtf8(backend("GET", u"/api/public/terms"_s).body));
    QCOMPARE(app.text(u"legalBack"_s), s.back());
    QVERIFY(app.click(u"legalBack"_s));
    QTRY_VERIFY(!app.find(u"legalText"_s));

    // 3. Enter in the field signs in with the lower-case address; the account has not paid yet.
    QVERIFY(app.click(u"emailField"_s));
    app.key(Qt::Key_Return);
    QTRY_VERIFY(app.find(u"paymentScreen"_s));
    QCOMPARE(flow->screen(), u"payment"_s);
    QCOMPARE(lastSignInEmail(), Unpaid);
    QCOMPARE(app.text(u"paymentTitle"_s), s.payTitle());
    QCOMPARE(app.text(u"paymentEmail"_s), Unpaid);
    QCOMPARE(app.text(u"paymentPriceLine"_s), s.priceLine(90, 30));
    QCOMPARE(app.text(u"paymentContinue"_s), s.continuePay());
    QVERIFY(!_secure.values.contains(u"vpn_lindra/auth_token"_s));
    QVERIFY(app.screenshot(u"e2e_03_payment"_s));

    // 4. The payment page opens in the browser, where the user pays; "I paid" signs in.
    QVERIFY(app.click(u"paymentContinue"_s));
    QVERIFY(app.click(u"paymentOpen"_s));
    QCOMPARE(desktop.opened.size(), 1);
    const QUrl page = desktop.opened.first();
    QCOMPARE(page.toString(QUrl::RemoveQuery), u"https://127.0.0.1:9443/pay/"_s + page.fileName());
    QVERIFY(app.screenshot(u"e2e_04_payment_link"_s));
    const Answer form = backend("GET", page.path() + u"?"_s + page.query(QUrl::FullyEncoded));
    QCOMPARE(form.status, 200);
    QVERIFY(form.body.contains(QByteArrayLiteral("id=\"pay\"")));
    const QString token = QUrlQuery(page).queryItemValue(u"t"_s, QUrl::FullyDecoded);
    QCOMPARE(backend("POST", page.path(), "t=" + QUrl::toPercentEncoding(token)).status, 200);
    QVERIFY(app.click(u"paymentCheck"_s));
    QTRY_VERIFY_WITH_TIMEOUT(app.find(u"vpnConnectScreen"_s), 10000);
    QCOMPARE(flow->screen(), u"main"_s);
    QCOMPARE(flow->email(), Unpaid);
    QCOMPARE(_preferences.values.value(u"auth_email"_s), Unpaid);
    QVERIFY(!_secure.values.value(u"vpn_lindra/auth_token"_s).isEmpty());

    // 5. The main screen: the signed-in address, the paid period, the VPN off.
    const Json accounts = backendJson(u"/__mock/state"_s)["accounts"];
    qint64 until = 0;
    for (const Json& account : accounts)
        if (account["email"] == "unpaid@example.com")
            until = account["subscription_until"].get<qint64>();
    QVERIFY(until > QDateTime::currentSecsSinceEpoch());
    const QString untilDate = QDateTime::fromSecsSinceEpoch(until).toLocalTime().toString(u"dd.MM.yyyy"_s);
    QTRY_VERIFY(app.find(u"subscriptionPill"_s));
    QCOMPARE(app.text(u"subscriptionText"_s), s.activeUntil() + u": "_s + untilDate);
    QCOMPARE(app.text(u"signedInEmail"_s), Unpaid);
    QCOMPARE(app.text(u"statusLine"_s), s.statusUnprotected());
    QCOMPARE(app.text(u"headline"_s), s.vpnOff());
    QCOMPARE(app.text(u"powerCaption"_s), s.connectVpn());
    QVERIFY(!app.find(u"modeLine"_s));
    QVERIFY(!app.find(u"connectError"_s));
    QCOMPARE(
        app.texts(u"vpnConnectScreen"_s),
        (QStringList{u"VPN Lindra"_s, Unpaid, s.activeUntil() + u": "_s + untilDate, s.statusUnprotected(),
                     s.vpnOff(), s.connectVpn(), s.inviteFriend(), s.shareRef()}));
    QVERIFY(app.screenshot(u"e2e_05_main"_s));
    VpnConnectScreenState* main = flow->mainScreen();
    QVERIFY(main);

    // The status area sits in the middle of the room between the pill and the action card, and in
    // the middle of the window's width.
    const QQuickItem* pill = app.find(u"subscriptionPill"_s);
    const QQuickItem* status = app.find(u"statusArea"_s);
    const QQuickItem* card = app.find(u"actionCard"_s);
    QVERIFY(pill && status && card);
    const qreal above =
        status->mapToScene(QPointF(0, 0)).y() - pill->mapToScene(QPointF(0, pill->height())).y();
    const qreal below =
        card->mapToScene(QPointF(0, 0)).y() - status->mapToScene(QPointF(0, status->height())).y();
    QVERIFY2(above > 32 && qAbs(above - below) <= 1,
             qPrintable(u"%1 above, %2 below"_s.arg(above).arg(below)));
    QCOMPARE(qRound(status->mapToScene(QPointF(status->width() / 2, 0)).x()), app.window()->width() / 2);

    // The menu and the cancel dialog are made when first asked for. The menu button opens the menu
    // from the keyboard and for a screen reader, which knows it as the menu of the signed-in address.
    QVERIFY(!app.window()->contentItem()->findChild<QObject*>(u"mainMenu"_s));
    QVERIFY(!app.window()->contentItem()->findChild<QObject*>(u"cancelDialog"_s));
    QQuickItem* menuButton = app.find(u"menuButton"_s);
    QVERIFY(menuButton);
    menuButton->forceActiveFocus(Qt::TabFocusReason);
    QVERIFY(menuButton->property("visualFocus").toBool());
    app.key(Qt::Key_Return);
    QTRY_VERIFY(app.find(u"menu_logout"_s));
    app.key(Qt::Key_Escape);
    QTRY_VERIFY(!app.find(u"menu_logout"_s));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(menuButton);
    QVERIFY(accessible && accessible->actionInterface());
    QCOMPARE(accessible->role(), QAccessible::ButtonMenu);
    QCOMPARE(accessible->text(QAccessible::Name), s.menu());
    QCOMPARE(accessible->text(QAccessible::Description), Unpaid);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(app.find(u"menu_logout"_s));
    app.key(Qt::Key_Escape);
    QTRY_VERIFY(!app.find(u"menu_logout"_s));

    // 6. The referrals sheet: the account's own code, from the backend.
    QVERIFY(app.click(u"inviteAction"_s));
    QTRY_COMPARE(app.text(u"referralsCode"_s), u"FREE2024"_s);
    QCOMPARE(app.text(u"sheetTitle"_s), s.inviteFriend());
    QCOMPARE(app.text(u"referralsYourCode"_s), s.yourCode());
    QVERIFY(app.screenshot(u"e2e_06_referrals"_s));
    app.key(Qt::Key_Escape);
    QTRY_VERIFY(!app.find(u"referralsSheet"_s));
    // The share action opens the same sheet.
    QVERIFY(app.click(u"shareAction"_s));
    QTRY_COMPARE(app.text(u"referralsCode"_s), u"FREE2024"_s);
    QCOMPARE(app.text(u"sheetTitle"_s), s.inviteFriend());
    app.key(Qt::Key_Escape);
    QTRY_VERIFY(!app.find(u"referralsSheet"_s));

    // 7. English from the menu: the same signed-in user and main screen, the texts in English.
    QVERIFY(app.click(u"menuButton"_s));
    QVERIFY(app.click(u"menu_lang_en"_s));
    s = AppStrings::of(u"en"_s);
    QTRY_COMPARE(app.text(u"statusLine"_s), s.statusUnprotected());
    QTRY_VERIFY(!app.find(u"menu_lang_en"_s));
    QCOMPARE(flow->mainScreen(), main);
    QCOMPARE(app.text(u"signedInEmail"_s), Unpaid);
    QCOMPARE(app.text(u"subscriptionText"_s), s.activeUntil() + u": "_s + untilDate);
    QCOMPARE(app.text(u"headline"_s), s.vpnOff());
    QCOMPARE(app.text(u"powerCaption"_s), s.connectVpn());
    QVERIFY(app.screenshot(u"e2e_07_main_en"_s));

    // Cancelling the subscription asks first; "No" keeps it.
    QVERIFY(app.click(u"menuButton"_s));
    QVERIFY(app.click(u"menu_cancel"_s));
    QTRY_VERIFY(app.find(u"cancelNo"_s));
    QCOMPARE(app.text(u"cancelNo"_s), s.no());
    QCOMPARE(app.text(u"cancelYes"_s), s.yes());
    QVERIFY(app.click(u"cancelNo"_s));
    QTRY_VERIFY(!app.find(u"cancelNo"_s));
    QCOMPARE(backendJson(u"/__mock/requests?path=%2Fapi%2Fsubscription%2Fcancel"_s).size(), 0u);
    QVERIFY(main->canCancel());

    // 8. The power button: the engine connects the emulated machine through the stand-in core.
    QVERIFY(app.click(u"powerButton"_s));
    QCOMPARE(app.text(u"statusLine"_s), s.connecting());
    QCOMPARE(app.text(u"headline"_s), s.connecting());
    QTRY_VERIFY_WITH_TIMEOUT(main->connected(), 30000);
    QTRY_VERIFY(!main->busy());
    QCOMPARE(app.text(u"statusLine"_s), s.statusProtected());
    QCOMPARE(app.text(u"modeLine"_s), TunMode);
    QCOMPARE(app.text(u"headline"_s), s.vpnOn());
    QCOMPARE(app.text(u"powerCaption"_s), s.disconnectVpn());
    QVERIFY(!app.find(u"connectError"_s));
    const QList<qint64> cores = _machine->corePids();
    QCOMPARE(cores.size(), 1);
    QVERIFY(host.tunnelUp());
    QCOMPARE(host.routesTo(u"0.0.0.0/1"_s).size(), 1);
    QCOMPARE(host.routesTo(u"128.0.0.0/1"_s).size(), 1);
    QCOMPARE(host.routesTo(Bypass).size(), 1);
    QVERIFY(_machine->ownerFilesPresent());
    QVERIFY(app.screenshot(u"e2e_08_connected"_s));

    // 9. Hindi while connected: the tunnel stays as it is, the texts change.
    QVERIFY(app.click(u"menuButton"_s));
    QVERIFY(app.click(u"menu_lang_hi"_s));
    s = AppStrings::of(u"hi"_s);
    QTRY_COMPARE(app.text(u"statusLine"_s), s.statusProtected());
    QTRY_VERIFY(!app.find(u"menu_lang_hi"_s));
    QCOMPARE(app.text(u"modeLine"_s), TunMode);
    QCOMPARE(app.text(u"headline"_s), s.vpnOn());
    QCOMPARE(app.text(u"powerCaption"_s), s.disconnectVpn());
    QCOMPARE(flow->mainScreen(), main);
    QVERIFY(main->connected());
    QCOMPARE(_machine->corePids(), cores);
    QVERIFY(host.tunnelUp());
    QVERIFY(app.screenshot(u"e2e_09_connected_hi"_s));

    // 10. The power button again: disconnected, and nothing of the session left on the machine.
    QVERIFY(app.click(u"powerButton"_s));
    QTRY_VERIFY_WITH_TIMEOUT(!main->connected() && !main->busy(), 15000);
    QCOMPARE(app.text(u"statusLine"_s), s.statusUnprotected());
    QCOMPARE(app.text(u"headline"_s), s.vpnOff());
    QCOMPARE(app.text(u"powerCaption"_s), s.connectVpn());
    QVERIFY(!app.find(u"modeLine"_s));
    QVERIFY(!app.find(u"connectError"_s));
    QTRY_VERIFY_WITH_TIMEOUT(_machine->corePids().isEmpty(), 5000);
    QVERIFY(!host.tunnelUp());
    QVERIFY(host.routesTo(u"0.0.0.0/1"_s).isEmpty());
    QVERIFY(host.routesTo(u"128.0.0.0/1"_s).isEmpty());
    QVERIFY(host.routesTo(Bypass).isEmpty());
    QCOMPARE(host.routesTo(u"0.0.0.0/0"_s).size(), 1);
    QVERIFY(!_machine->ownerFilesPresent());
    QVERIFY(app.screenshot(u"e2e_10_disconnected"_s));

    // 11. Sign-out from the menu: the backend is told, the session forgotten, the sign-in screen back.
    QVERIFY(app.click(u"menuButton"_s));
    QVERIFY(app.click(u"menu_logout"_s));
    QTRY_VERIFY(app.find(u"signInScreen"_s));
    QCOMPARE(flow->screen(), u"signIn"_s);
    QCOMPARE(flow->email(), QString());
    QVERIFY(!_secure.values.contains(u"vpn_lindra/auth_token"_s));
    QVERIFY(!_preferences.values.contains(u"auth_email"_s));
    QCOMPARE(backendJson(u"/__mock/requests?path=%2Fapi%2Fauth%2Flogout"_s).size(), 1u);
    QCOMPARE(app.texts(u"signInScreen"_s), signInTexts(u"hi"_s));
    QVERIFY(host.problems.isEmpty());
    QVERIFY(app.screenshot(u"e2e_11_signed_out"_s));
}

QTEST_MAIN(EndToEndTest)
#include "tst_end_to_end.moc"
