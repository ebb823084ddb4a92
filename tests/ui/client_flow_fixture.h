#pragma once

#include "support/memory_key_value_store.h"
#include "ui/client_app.h"
#include "ui/vpn_connect_screen.h"
#include "ui_backend_fixture.h"
#include "ui_harness.h"
#include "ui_session_fixture.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

// The client flow of a screen test: the local backend, stores of the test's own, the engine's doubles,
// the flow's state and a window showing a page over it. A test class keeps one, and calls start() from
// initTestCase(), reset() from init() and end() from cleanup().
class ClientFlowFixture {
public:
    // Starts the local backend and gives the language its own store; false with problem() when not.
    bool start();
    QString problem() const { return backend.problem(); }
    // A clean backend, English, new stores and doubles; false when the backend cannot be reset.
    bool reset();
    // Closes the window and ends the flow (the main screen's state goes with deleteLater).
    void end();

    // A flow over this test's stores, whose main screens get `screens`.
    ClientAppState& makeApp(VpnConnectScreenTimings screens = {});
    // A window of `size` showing `page`, whose required property `flow` is the flow.
    ui_testing::QmlWindow& show(const QByteArray& page, QSize size = QSize(420, 780));
    static void language(const QString& code);

    UiBackend backend;
    MemoryKeyValueStore* preferences = nullptr;
    MemoryKeyValueStore* secure = nullptr;
    std::unique_ptr<SessionDoubles> session;
    std::unique_ptr<ClientAppState> app;
    std::unique_ptr<ui_testing::QmlWindow> view;

private:
    MemoryKeyValueStore _languageStore;
};

// The flow's limits for tests: a restore and a session check end within two seconds.
ClientAppState::Timings shortClientTimings();
