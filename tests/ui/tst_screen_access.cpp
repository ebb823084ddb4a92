// The screens as a keyboard and a screen reader meet them, in every language: each screen walked with
// Tab alone, every control read from the accessible tree (role, name, description, state) until the
// walk comes back where it began; the power button worked from the keyboard; the news a screen reader
// is told (status, message lines, payment outcomes); and texts that come from the backend shown as
// they are, never as markup.

#include "client_flow_fixture.h"
#include "l10n/locale_controller.h"
#include "support/test_support.h"
#include "ui/client_app.h"
#include "ui/screen_reader.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_harness.h"
#include "ui_session_fixture.h"

#include <QAccessible>
#include <QMetaEnum>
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
const QString Unpaid = u"unpaid@example.com"_s;

// The application's root over a client flow, with the share sheet's host, as the window holds them.
const QByteArray kAppPage = R"(
    import QtQuick
    import VpnLindra
    Item {
        id: page
        required property ClientAppState flow
        VpnLindraRoot { anchors.fill: parent; clientApp: page.flow }
        ShareSheetHost {}
    })";

// Every alert a screen reader was sent: the item's objectName and its accessible name then.
QStringList& alerts() {
    static QStringList sent;
    return sent;
}

// One control as a screen reader reads it: "objectName | role | name | description | states".
QString readOut(QQuickItem* item) {
    if (!item)
        return u"<no focus>"_s;
    QAccessibleInterface* const accessible = QAccessible::queryAccessibleInterface(item);
    if (!accessible)
        return item->objectName() + u" | <not accessible>"_s;
    const QAccessible::State state = accessible->state();
    QStringList states;
    if (state.focusable)
        states << u"focusable"_s;
    if (state.focused)
        states << u"focused"_s;
    if (state.disabled)
        states << u"disabled"_s;
    return QStringList{
        item->objectName(),
        QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(accessible->role())),
        accessible->text(QAccessible::Name), accessible->text(QAccessible::Description), states.join(u',')}
        .join(u" | "_s);
}

// The controls from the one that has the focus, Tab after Tab, until the focus is back on it (at
// most `limit` steps); the first row is where the walk began.
QStringList walkWithTab(QQuickWindow* window, int limit = 16) {
    QQuickItem* const start = window->activeFocusItem();
    QStringList rows{readOut(start)};
    for (int step = 0; step < limit; ++step) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem* const item = window->activeFocusItem();
        rows << readOut(item);
        if (item == start)
            return rows;
    }
    rows << u"<the walk did not come back>"_s;
    return rows;
}

QString row(const QString& name, const char* role, const QString& accessibleName,
            const QString& description = {}, const QString& states = u"focusable,focused"_s) {
    return QStringList{name, QString::fromLatin1(role), accessibleName, description, states}.join(u" | "_s);
}

// The language selector's name as the chip's language reads it.
QString languageSelectorName(const AppStrings& s) {
    const QString name = s.language() == u"ru"_s   ? s.russian()
                         : s.language() == u"hi"_s ? s.hindi()
                                                   : s.english();
    return s.languageLabel() + u": "_s + name;
}

// Empty when the item named `name` shows `text` as plain text; otherwise what is wrong.
QString notPlain(const QmlWindow& view, const char* name, const QString& text) {
    QQuickItem* const item = view.find(QString::fromLatin1(name));
    if (!item)
        return QString::fromLatin1(name) + u" is not shown"_s;
    if (item->property("text").toString() != text)
        return QString::fromLatin1(name) + u" shows "_s + item->property("text").toString();
    if (item->property("textFormat").toInt() != Qt::PlainText)
        return QString::fromLatin1(name) + u" may read its text as markup"_s;
    return {};
}

#define QVERIFY_PLAIN(view, name, text)                                                                      \
    do {                                                                                                     \
        const QString problem = notPlain(view, name, text);                                                  \
        QVERIFY2(problem.isEmpty(), qPrintable(problem));                                                    \
    } while (false)

} // namespace

class TestScreenAccess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void screenReaderTexts_data();
    void screenReaderTexts();
    void keyboardWalk_data();
    void keyboardWalk();
    void powerButtonByKeyboard();
    void newsIsAnnounced();
    void backendTextsArePlain_data();
    void backendTextsArePlain();

private:
    ClientFlowFixture _flow;
};

void TestScreenAccess::initTestCase() {
    QVERIFY2(_flow.start(), qPrintable(_flow.problem()));
    connect(&ScreenReader::instance(), &ScreenReader::announced, this,
            [](QQuickItem* item, const QString& name) { alerts() << item->objectName() + u": "_s + name; });
}

void TestScreenAccess::init() {
    QVERIFY(_flow.reset());
    alerts().clear();
}

void TestScreenAccess::cleanup() {
    _flow.end();
}

void TestScreenAccess::screenReaderTexts_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("selector");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("busy");
    QTest::newRow("ru") << u"ru"_s << u"Язык: Русский"_s << u"Меню"_s << u"Выполняется..."_s;
    QTest::newRow("en") << u"en"_s << u"Language: English"_s << u"Menu"_s << u"In progress..."_s;
    QTest::newRow("hi") << u"hi"_s << u"भाषा: हिन्दी"_s << u"मेनू"_s << u"प्रगति में है..."_s;
}

// What a screen reader hears beyond the visible texts, in each language, as the catalogue writes
// it: the language selector named with the current language in that language, the menu button, and
// the note on a busy control.
void TestScreenAccess::screenReaderTexts() {
    QFETCH(QString, language);
    QFETCH(QString, selector);
    QFETCH(QString, menu);
    QFETCH(QString, busy);
    ClientFlowFixture::language(language);
    QCOMPARE(ScreenReader::languageSelectorName(), selector);
    QCOMPARE(ScreenReader::menuName(), menu);
    QCOMPARE(ScreenReader::busyNote(), busy);
}

void TestScreenAccess::keyboardWalk_data() {
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QString>("language");
    for (const QString& screen : {u"signIn"_s, u"main"_s, u"payment"_s}) {
        for (const QString& language : {u"ru"_s, u"en"_s, u"hi"_s})
            QTest::addRow("%s %s", qPrintable(screen), qPrintable(language)) << screen << language;
    }
}

// Each screen from the keyboard alone: where the focus is when the screen appears, every control
// Tab reaches in order with what a screen reader says of it, and the walk back to the start.
void TestScreenAccess::keyboardWalk() {
    QFETCH(QString, screen);
    QFETCH(QString, language);
    ClientFlowFixture::language(language);
    const AppStrings s = AppStrings::of(language);
    if (screen == u"main"_s)
        QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    ClientAppState& app = _flow.makeApp();
    if (screen == u"payment"_s) {
        app.setEmailText(Unpaid);
        testing::runToEnd(app._login());
    }
    QTRY_COMPARE(app.screen(), screen);
    QmlWindow& view = _flow.show(kAppPage);
    QVERIFY2(view.problem().isEmpty(), qPrintable(view.problem()));

    QStringList expected;
    if (screen == u"signIn"_s) {
        // The e-mail field has the focus as the screen appears.
        QTRY_COMPARE(view.window()->activeFocusItem(), view.find(u"emailField"_s));
        expected = {
            row(u"emailField"_s, "EditableText", s.email()),
            row(u"loginButton"_s, "Button", s.login()),
            row(u"tariffAction"_s, "Button", s.tariffTitle()),
            row(u"helpAction"_s, "Button", s.helpTitle()),
            row(u"termsLink"_s, "Button", s.terms()),
            row(u"privacyLink"_s, "Button", s.privacy()),
            row(u"languageSelector"_s, "ComboBox", languageSelectorName(s)),
            row(u"emailField"_s, "EditableText", s.email()),
        };
    } else if (screen == u"main"_s) {
        QTRY_VERIFY(view.find(u"powerButton"_s));
        QTRY_VERIFY(view.find(u"subscriptionPill"_s));
        QTest::keyClick(view.window(), Qt::Key_Tab);
        expected = {
            row(u"menuButton"_s, "ButtonMenu", s.menu(), Paid),
            row(u"powerButton"_s, "Button", s.connectVpn(), s.statusUnprotected()),
            row(u"inviteAction"_s, "Button", s.inviteFriend()),
            row(u"shareAction"_s, "Button", s.shareRef()),
            row(u"menuButton"_s, "ButtonMenu", s.menu(), Paid),
        };
    } else {
        QTRY_VERIFY(view.find(u"paymentContinue"_s));
        QTest::keyClick(view.window(), Qt::Key_Tab);
        expected = {
            row(u"paymentBack"_s, "Button", s.back()),
            row(u"paymentCode"_s, "EditableText", s.referralCodeHint()),
            row(u"paymentContinue"_s, "Button", s.continuePay()),
            row(u"paymentBack"_s, "Button", s.back()),
        };
    }
    QCOMPARE(walkWithTab(view.window()), expected);
}

// The power button from the keyboard: Tab reaches it between the menu and the action card and shows
// the focus ring; Space connects, Enter and Return do nothing while it is busy (and it keeps the
// focus), and Return disconnects once connected. Its name and description follow the status.
void TestScreenAccess::powerButtonByKeyboard() {
    const AppStrings s = AppStrings::of(u"en"_s);
    _flow.session->script->connectTime = 1500ms;
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    ClientAppState& app = _flow.makeApp();
    QTRY_COMPARE(app.screen(), u"main"_s);
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(view.find(u"powerButton"_s));
    QQuickItem* const power = view.find(u"powerButton"_s);
    QQuickItem* const ring = view.find(u"powerButton"_s)->findChild<QQuickItem*>(u"powerFocusRing"_s);
    QVERIFY(ring);
    QVERIFY(!ring->isVisible());
    // The pointer's hand over it says it can be pressed, except while it is busy.
    QQuickItem* pointerArea = nullptr;
    for (QQuickItem* child : power->childItems())
        pointerArea = child->inherits("QQuickMouseArea") ? child : pointerArea;
    QVERIFY(pointerArea);
    QCOMPARE(pointerArea->property("cursorShape").toInt(), int(Qt::PointingHandCursor));

    QTest::keyClick(view.window(), Qt::Key_Tab);
    QCOMPARE(view.window()->activeFocusItem()->objectName(), u"menuButton"_s);
    QTest::keyClick(view.window(), Qt::Key_Tab);
    QCOMPARE(view.window()->activeFocusItem(), power);
    QVERIFY(ring->isVisible());

    QTest::keyClick(view.window(), Qt::Key_Space);
    QTRY_VERIFY(app.mainScreen()->busy());
    QCOMPARE(readOut(power), row(u"powerButton"_s, "Button", s.connecting(), s.busyNote()));
    QCOMPARE(pointerArea->property("cursorShape").toInt(), int(Qt::ArrowCursor));
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTest::keyClick(view.window(), Qt::Key_Enter);
    QTest::keyClick(view.window(), Qt::Key_Space);
    QCOMPARE(view.window()->activeFocusItem(), power);
    QTRY_VERIFY(app.mainScreen()->connected());
    QTRY_VERIFY(!app.mainScreen()->busy());
    QTest::qWait(100);
    QCOMPARE(_flow.session->script->calls.filter(u"connect "_s).size(), 1);
    QCOMPARE(readOut(power), row(u"powerButton"_s, "Button", s.disconnectVpn(), s.statusProtected()));

    QTest::keyClick(view.window(), Qt::Key_Return);
    QTRY_VERIFY(!app.mainScreen()->connected());
    QTRY_VERIFY(!app.mainScreen()->busy());
    QCOMPARE(readOut(power), row(u"powerButton"_s, "Button", s.connectVpn(), s.statusUnprotected()));
    QVERIFY(ring->isVisible());
}

// What changes by itself is told, not only painted: the sign-in line, every new status, the line
// under the power button, and the payment screen's failure and notices.
void TestScreenAccess::newsIsAnnounced() {
    ClientFlowFixture::language(u"ru"_s);
    const AppStrings s = AppStrings::of(u"ru"_s);
    QVERIFY(_flow.backend.addFault(u"/api/auth/login"_s,
                                   {{"status", 403}, {"json", {{"detail", "Аккаунт заблокирован"}}}}));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    app.setEmailText(u"blocked@example.com"_s);
    app.login();
    QTRY_VERIFY2(alerts().contains(u"loginMessage: Аккаунт заблокирован"_s),
                 qPrintable(alerts().join(u'\n')));

    _flow.session->script->failure = u"Ядро не запустилось"_s;
    alerts().clear();
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    app.setEmailText(Paid);
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"powerButton"_s));
    view.click(view.find(u"powerButton"_s));
    QTRY_VERIFY2(alerts().contains(u"connectError: Ядро не запустилось"_s), qPrintable(alerts().join(u'\n')));
    QVERIFY2(alerts().contains(u"statusLine: "_s + s.connecting()), qPrintable(alerts().join(u'\n')));
    QVERIFY2(alerts().contains(u"statusLine: "_s + s.statusUnprotected()), qPrintable(alerts().join(u'\n')));

    _flow.session->script->failure.reset();
    alerts().clear();
    view.click(view.find(u"powerButton"_s));
    QTRY_VERIFY2(alerts().contains(u"statusLine: "_s + s.statusProtected()),
                 qPrintable(alerts().join(u'\n')));

    // The payment screen: a refused payment, then a notice of the days a friend's code gives.
    testing::runToEnd(app._logout());
    QVERIFY(_flow.backend.addFault(u"/api/payments/create"_s,
                                   {{"status", 403}, {"json", {{"detail", "Оплата недоступна"}}}}));
    alerts().clear();
    app.setEmailText(Unpaid);
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"paymentContinue"_s));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY2(alerts().contains(u"paymentFormError: Оплата недоступна"_s),
                 qPrintable(alerts().join(u'\n')));
    QVERIFY(_flow.backend.addFault(u"/api/payments/create"_s, {{"json",
                                                                {{"contract_id", "c1"},
                                                                 {"payment_url", "https://pay.example/c1"},
                                                                 {"referee_bonus_days", 15},
                                                                 {"total_days", 45}}}}));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY2(alerts().contains(u"snackBarText: "_s + s.referralPaidDays(45)),
                 qPrintable(alerts().join(u'\n')));
    app.backFromPayment();
    QVERIFY(_flow.backend.addFault(u"/api/payments/create"_s, {{"json", {{"contract_id", "c2"}}}}));
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"paymentContinue"_s));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY2(alerts().contains(u"paymentNoUrl: "_s + s.noPaymentUrl()), qPrintable(alerts().join(u'\n')));

    // The referral sheet's failure.
    app.backFromPayment();
    QVERIFY(_flow.backend.addFault(
        u"/api/referral/me"_s, {{"status", 403}, {"json", {{"detail", "Сервис недоступен"}}}, {"count", 3}}));
    app.setEmailText(Paid);
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"powerButton"_s));
    app.mainScreen()->chooseMenu(u"referrals"_s);
    QTRY_VERIFY(view.find(u"referralsErrorText"_s));
    QTRY_VERIFY2(alerts().filter(u"referralsErrorText: "_s).size() == 1, qPrintable(alerts().join(u'\n')));
}

void TestScreenAccess::backendTextsArePlain_data() {
    QTest::addColumn<QString>("markup");
    QTest::newRow("bold") << u"<b>x</b>"_s;
    QTest::newRow("remote image") << u"<img src=\"http://127.0.0.1:1/x.png\">"_s;
    QTest::newRow("UNC image") << u"<img src=\"file://server/share/x.png\"> and text"_s;
}

// A backend's text that looks like markup is shown as it came, character for character, on every
// line that can show one: the sign-in line, the help sheet's support address, a legal text, the
// payment screen's e-mail, price, failure and notices, the line under the power button, and the referral
// sheet's code, rules, counts, invitations, failure and shared text. Rich text would load an image
// named in it.
void TestScreenAccess::backendTextsArePlain() {
    QFETCH(QString, markup);
    const AppStrings s = AppStrings::of(u"en"_s);
    QVERIFY(
        _flow.backend.addFault(u"/api/public/info"_s, {{"json", {{"support_email", json::str(markup)}}}}));
    ClientAppState& app = _flow.makeApp();
    QmlWindow& view = _flow.show(kAppPage);
    QTRY_VERIFY(!app.supportEmail().isEmpty());
    QVERIFY(_flow.backend.addFault(u"/api/auth/login"_s, {{"json", {{"message", json::str(markup)}}}}));
    app.setEmailText(u"someone@example.com"_s);
    app.login();
    QTRY_VERIFY(view.find(u"loginMessage"_s));
    QVERIFY_PLAIN(view, "loginMessage", markup);

    view.click(view.find(u"helpAction"_s));
    QTRY_VERIFY(view.find(u"helpSupportLine"_s));
    QVERIFY_PLAIN(view, "helpSupportLine", s.support() + u": "_s + markup);
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"helpSupportLine"_s));

    QVERIFY(_flow.backend.addFault(u"/api/public/terms"_s, {{"body", json::str(markup)}}));
    app.showLegal(u"terms"_s);
    QTRY_VERIFY(view.find(u"legalText"_s));
    QVERIFY_PLAIN(view, "legalText", markup);
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"legalText"_s));

    // The backend judges the address; this one is sent to payment as it was typed.
    QVERIFY(_flow.backend.addFault(u"/api/auth/login"_s, {{"json", {{"status", "needs_payment"}}}}));
    QVERIFY(_flow.backend.addFault(u"/api/payments/create"_s,
                                   {{"status", 400}, {"json", {{"detail", json::str(markup)}}}}));
    QVERIFY(_flow.backend.addFault(u"/api/public/info"_s, {{"json", {{"price_rub", json::str(markup)}}}}));
    app.setEmailText(markup);
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"paymentContinue"_s));
    QVERIFY_PLAIN(view, "paymentEmail", markup);
    QTRY_COMPARE(view.find(u"paymentPriceLine"_s)->property("text").toString(), s.priceLine(markup, 30));
    QVERIFY_PLAIN(view, "paymentPriceLine", s.priceLine(markup, 30));
    QVERIFY_PLAIN(view, "paymentBonusHint", s.referralBonusHint(45, markup));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY(view.find(u"paymentFormError"_s));
    QVERIFY_PLAIN(view, "paymentFormError", markup);
    QVERIFY(
        _flow.backend.addFault(u"/api/payments/create"_s,
                               {{"json", {{"contract_id", "c1"}, {"referral_warning", json::str(markup)}}}}));
    view.click(view.find(u"paymentContinue"_s));
    QTRY_VERIFY(view.find(u"snackBarText"_s));
    QVERIFY_PLAIN(view, "snackBarText", markup);
    app.backFromPayment();

    _flow.session->script->failure = markup;
    QVERIFY(_flow.backend.signIn(*_flow.preferences, *_flow.secure, Paid));
    app.setEmailText(Paid);
    testing::runToEnd(app._login());
    QTRY_VERIFY(view.find(u"powerButton"_s));
    QVERIFY_PLAIN(view, "signedInEmail", Paid);
    view.click(view.find(u"powerButton"_s));
    QTRY_VERIFY(view.find(u"connectError"_s));
    QVERIFY_PLAIN(view, "connectError", markup);

    QVERIFY(_flow.backend.addFault(
        u"/api/referral/me"_s,
        {{"json",
          {{"referral_code", json::str(markup)},
           {"rules", json::str(markup)},
           {"invited_count", json::str(markup)},
           {"bonus_days_earned", json::str(markup)},
           {"share_text", json::str(markup + u" https://example.com/r/PAID2024"_s)},
           {"invited", Json::array({Json{{"email", json::str(markup)}, {"inviter_days", 3}}})}}}}));
    app.mainScreen()->chooseMenu(u"referrals"_s);
    QTRY_VERIFY(view.find(u"referralsRules"_s));
    QVERIFY_PLAIN(view, "referralsCode", markup);
    QVERIFY_PLAIN(view, "referralsRules", markup);
    QVERIFY_PLAIN(view, "referralsInvitedCount", s.invitedCount() + u": "_s + markup);
    QVERIFY_PLAIN(view, "referralsBonusDays", s.bonusDaysEarned() + u": "_s + markup);
    QVERIFY_PLAIN(view, "referralsInvitedLine0", u"• "_s + markup + u" (+3 days)"_s);
    view.find(u"referralsShare"_s)->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(view.window(), Qt::Key_Return);
    QTRY_VERIFY(view.find(u"shareText"_s));
    QVERIFY_PLAIN(view, "shareText", markup + u" https://example.com/r/PAID2024"_s);
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"shareText"_s));
    QTest::keyClick(view.window(), Qt::Key_Escape);
    QTRY_VERIFY(!view.find(u"referralsRules"_s));

    QVERIFY(_flow.backend.addFault(
        u"/api/referral/me"_s, {{"status", 403}, {"json", {{"detail", json::str(markup)}}}, {"count", 3}}));
    app.mainScreen()->chooseMenu(u"referrals"_s);
    QTRY_VERIFY(view.find(u"referralsErrorText"_s));
    QVERIFY(view.find(u"referralsErrorText"_s)->property("text").toString().contains(markup));
    QVERIFY(view.find(u"referralsErrorText"_s)->property("textFormat").toInt() == Qt::PlainText);
}

QTEST_MAIN(TestScreenAccess)
#include "tst_screen_access.moc"
