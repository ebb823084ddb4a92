/*
 * Builds the client flow for one screen test and takes it down again. reset() makes the stores and
 * doubles that makeApp() hands to the flow, and show() passes that flow to the page, so the calls
 * must come in this order: reset(), makeApp(), show().
 */
#include "client_flow_fixture.h"

#include "l10n/locale_controller.h"
#include "support/test_support.h"

#include <QTest>
#include <QVariantMap>

using namespace std::chrono_literals;

bool ClientFlowFixture::start() {
    if (!backend.start())
        return false;
    localeController().setServices(&_languageStore, nullptr);
    return true;
}

bool ClientFlowFixture::reset() {
    if (!backend.reset())
        return false;
    language(QStringLiteral("en"));
    preferences = &backend.newStore();
    secure = &backend.newStore();
    session = std::make_unique<SessionDoubles>();
    return true;
}

// The page holds a plain pointer to the flow, so the window goes first. The doubles go last, after
// the event loop has had time to run the deferred deletions that may still use them.
void ClientFlowFixture::end() {
    view.reset();
    app.reset();
    QTest::qWait(50); // the main screen's state and its service go with deleteLater
    session.reset();
}

ClientAppState& ClientFlowFixture::makeApp(VpnConnectScreenTimings screens) {
    app = std::make_unique<ClientAppState>(backend.client(*preferences, *secure),
                                           session->mainScreens(screens), shortClientTimings());
    return *app;
}

ui_testing::QmlWindow& ClientFlowFixture::show(const QByteArray& page, QSize size) {
    view = std::make_unique<ui_testing::QmlWindow>(
        page, QVariantMap{{QStringLiteral("flow"), QVariant::fromValue(app.get())}}, size);
    return *view;
}

void ClientFlowFixture::language(const QString& code) {
    testing::runToEnd(localeController().setLanguage(code));
}

// The retry pause after a failed sign-in keeps its default.
ClientAppState::Timings shortClientTimings() {
    ClientAppState::Timings timings;
    timings.restoreLimit = 2s;
    timings.sessionCheckLimit = 2s;
    return timings;
}
