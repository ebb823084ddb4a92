// The README's run command as a newcomer meets it on a machine whose resolver knows no public name.
// scripts/run starts this program in place of vpn_lindra, inside everything it sets up for the real
// one: the local backend with the settings that pin its certificate, the API's name in a hosts file
// of the run's own, a private keyring and a virtual display. The program is vpn_lindra's own
// (`app::Program`, started as its main starts it), worked through its window as a person would:
// the paid account's period on the pill, the payment paid in a real browser (Debian's Chromium,
// handed the link by the desktop), the program noticing it by its poll, and the VPN link fetched by
// the power button. Each step is checked on the screen and on the backend.

#include "app/program.h"
#include "app_driver.h"
#include "common/json.h"
#include "l10n/app_strings.h"
#include "l10n/locale_controller.h"
#include "support/mock_backend_harness.h"
#include "ui_harness.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Paid = u"paid@example.com"_s;
const QString Unpaid = u"unpaid@example.com"_s;

// The window of the running program, once its first frame is out.
class ProgramWindow : public ui_testing::WindowDriver {
public:
    QQuickWindow* window() const override { return _window; }
    void shown(QQuickWindow* window) { _window = window; }

private:
    QPointer<QQuickWindow> _window;
};

AppStrings strings() {
    return AppStrings::of(localeController().language());
}

} // namespace

class RunCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void paidAccountSeesItsPeriod();
    void paymentInTheBrowserSignsIn();
    void powerButtonFetchesTheVpnLink();

private:
    Json backendJson(const QString& pathAndQuery);
    // The pill's text for the account's end date, as the backend keeps it.
    QString expectedPill(const QString& email);
    bool signIn(const QString& email);
    // Every text the window shows, for a failure's message.
    QString shown() const;

    QString _backend;
    std::unique_ptr<PinnedClient> _client;
    std::unique_ptr<app::Program> _program;
    ProgramWindow _app;
};

void RunCommandTest::initTestCase() {
    // The run's own settings: the backend's address (as the country service) and its certificate.
    QFile settings(qEnvironmentVariable("VPNLINDRA_SETTINGS_FILE"));
    QVERIFY2(settings.open(QIODevice::ReadOnly), "scripts/run names its settings in VPNLINDRA_SETTINGS_FILE");
    const Json values = json::parse(settings.readAll());
    _backend = json::textOrNone(values, "GeoCountryService").value_or(QString());
    const QString pin = json::textOrNone(values, "ApiCertSha256").value_or(QString());
    QVERIFY2(_backend.startsWith(u"https://127.0.0.1:"_s) && pin.size() == 64, values.dump().c_str());
    _client = std::make_unique<PinnedClient>(pin);
    QCOMPARE(_client->send("POST", _backend + u"/__mock/reset"_s).status, 200);

    _program = std::make_unique<app::Program>();
    connect(_program.get(), &app::Program::firstFrameShown, this,
            [this](QQuickWindow* window) { _app.shown(window); });
    _program->start();
    QTRY_VERIFY_WITH_TIMEOUT(_app.window(), 20000);
    QTRY_VERIFY(_app.find(u"signInScreen"_s));
    QVERIFY(_app.screenshot(u"run_01_sign_in"_s));
}

Json RunCommandTest::backendJson(const QString& pathAndQuery) {
    const Answer answer = _client->send("GET", _backend + pathAndQuery);
    return answer.status == 200 ? json::parse(answer.body) : Json();
}

QString RunCommandTest::expectedPill(const QString& email) {
    const Json state = backendJson(u"/__mock/state"_s);
    for (const Json& account : state["accounts"]) {
        if (account["email"] == email.toStdString()) {
            const QDateTime until =
                QDateTime::fromSecsSinceEpoch(account["subscription_until"].get<qint64>());
            return strings().activeUntil() + u": "_s + until.toLocalTime().toString(u"dd.MM.yyyy"_s);
        }
    }
    return u"<no account %1>"_s.arg(email);
}

bool RunCommandTest::signIn(const QString& email) {
    if (!_app.click(u"emailField"_s))
        return false;
    _app.key(Qt::Key_A, Qt::ControlModifier);
    _app.key(Qt::Key_Backspace);
    _app.type(email);
    return _app.click(u"loginButton"_s);
}

QString RunCommandTest::shown() const {
    return ui_testing::visibleTexts(_app.window() ? _app.window()->contentItem() : nullptr).join(u" | "_s);
}

void RunCommandTest::paidAccountSeesItsPeriod() {
    QVERIFY(signIn(Paid));
    QTRY_VERIFY2_WITH_TIMEOUT(_app.find(u"vpnConnectScreen"_s), qPrintable(shown()), 15000);
    // The pill needs the account's answer from the API under its host name: only the run's hosts
    // file knows that name here.
    QTRY_VERIFY_WITH_TIMEOUT(_app.find(u"subscriptionPill"_s), 15000);
    QCOMPARE(_app.text(u"subscriptionText"_s), expectedPill(Paid));
    QCOMPARE(_app.text(u"signedInEmail"_s), Paid);
    QVERIFY2(!_app.texts(u"vpnConnectScreen"_s).join(u'\n').contains(u"Exception"_s),
             qPrintable(_app.texts(u"vpnConnectScreen"_s).join(u'\n')));
    QVERIFY(_app.screenshot(u"run_02_main_paid"_s));

    QVERIFY(_app.click(u"menuButton"_s));
    QVERIFY(_app.click(u"menu_logout"_s));
    QTRY_VERIFY2_WITH_TIMEOUT(_app.find(u"signInScreen"_s), qPrintable(shown()), 15000);
    QTRY_COMPARE(backendJson(u"/__mock/requests?path=%2Fapi%2Fauth%2Flogout"_s).size(), 1u);
}

void RunCommandTest::paymentInTheBrowserSignsIn() {
    QVERIFY(signIn(Unpaid));
    QTRY_VERIFY2_WITH_TIMEOUT(_app.find(u"paymentScreen"_s), qPrintable(shown()), 15000);
    QCOMPARE(_app.text(u"paymentEmail"_s), Unpaid);
    QVERIFY(_app.click(u"paymentContinue"_s));
    QTRY_VERIFY_WITH_TIMEOUT(_app.find(u"paymentOpen"_s), 15000);
    QVERIFY(_app.screenshot(u"run_03_payment_link"_s));
    const Json created = backendJson(u"/__mock/requests?path=%2Fapi%2Fpayments%2Fcreate"_s);
    QCOMPARE(created.size(), 1u);

    // The desktop hands the page to its browser, where it is paid; the program sees the payment by
    // its own poll, with nothing more pressed.
    QVERIFY(_app.click(u"paymentOpen"_s));
    QTRY_VERIFY_WITH_TIMEOUT(_app.find(u"vpnConnectScreen"_s), 90000);
    Json paidByBrowser = Json::array();
    const Json requests = backendJson(u"/__mock/requests"_s);
    for (const Json& request : requests) {
        if (request["method"] == "POST" && request["path"].get<std::string>().starts_with("/pay/"))
            paidByBrowser.push_back(request);
    }
    QCOMPARE(paidByBrowser.size(), 1u);
    QVERIFY2(paidByBrowser[0]["headers"].value("user-agent", std::string()).find("HeadlessChrome") !=
                 std::string::npos,
             paidByBrowser[0].dump().c_str());
    QTRY_VERIFY_WITH_TIMEOUT(_app.find(u"subscriptionPill"_s), 15000);
    QCOMPARE(_app.text(u"subscriptionText"_s), expectedPill(Unpaid));
    QCOMPARE(_app.text(u"signedInEmail"_s), Unpaid);
    QVERIFY(_app.screenshot(u"run_04_main_after_payment"_s));
}

void RunCommandTest::powerButtonFetchesTheVpnLink() {
    const auto linkRequests = [this] {
        return backendJson(u"/__mock/requests?path=%2Fapi%2Fvpn%2Fconfig"_s);
    };
    QCOMPARE(linkRequests().size(), 0u);
    QVERIFY(_app.click(u"powerButton"_s));
    QTRY_COMPARE_WITH_TIMEOUT(linkRequests().size(), 1u, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(
        !_app.find(u"powerButton"_s)->property("busy").toBool() && _app.find(u"connectError"_s), 60000);
    // This run keeps to loopback, without the privileged helper installed: what stops the connect is
    // not the link.
    const QString line = _app.text(u"connectError"_s);
    QVERIFY2(!line.contains(u"Нет связи с сервером"_s) && !line.contains(u"Exception"_s), qPrintable(line));
    QVERIFY(_app.screenshot(u"run_05_power_pressed"_s));
}

QTEST_MAIN(RunCommandTest)
#include "tst_run_command.moc"
