// The product's own timings, read from the defaults each component is built with, pinned in one
// table: a change to any of them (a payment check period, a session-check or profile limit, the
// engines' connect limit and watchers, the health watch's grace and period) fails here first.

#include "dataplane/linux/linux_vpn_engine.h"
#include "dataplane/windows/windows_vpn_engine.h"
#include "l10n/locale_controller.h"
#include "session/vpn_service.h"
#include "ui/client_app.h"
#include "ui/payment_screen.h"
#include "ui/vpn_connect_screen.h"

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

// Compares the default timings of the payment page, the start of the app, the main screen, the VPN
// service, both engines and the locale controller with the values written here. defaults_data()
// builds each timings struct without arguments, so its member initializers are what gets read, and
// turns every pair into a named row. defaults() then compares one row at a time, so nothing is
// connected, started or waited for. An intended change of a default has to be made in the row as
// well.
class TestProductTimings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void defaults_data();
    void defaults();
};

void TestProductTimings::defaults_data() {
    QTest::addColumn<qint64>("actual");
    QTest::addColumn<qint64>("product");
    // Takes both sides as milliseconds, so a row may be written in seconds or milliseconds: 3s
    // becomes 3000 and 600ms stays 600. The counts are stored as qint64, a type QtTest can print
    // when they differ.
    const auto add = [](const char* name, std::chrono::milliseconds actual,
                        std::chrono::milliseconds product) {
        QTest::newRow(name) << qint64(actual.count()) << qint64(product.count());
    };
    const PaymentScreenTimings payment;
    add("payment: status check period", payment.pollPeriod, 3s);
    add("payment: referral warning shown", payment.warningSnack, 5s);
    add("payment: other notices shown", payment.defaultSnack, 4s);
    const ClientAppTimings flow;
    add("start: wait for the stored session's check", flow.restoreLimit, 5s);
    add("start: stored session's check", flow.sessionCheckLimit, 8s);
    add("sign-in: pause before attempt 2 (and twice before 3)", flow.loginRetryPause, 600ms);
    add("main screen: profile request", VpnConnectScreenTimings().profileLimit, 8s);
    const VpnServiceTimings service;
    add("health watch: grace after connecting", service.grace, 45s);
    add("health watch: period", service.healthPeriod, 60s);
    add("service: adoption check before a connect", service.reconcileLimit, 20s);
    add("service: clean disconnect before a connect", service.disconnectLimit, 15s);
    // The plain name EngineTimings belongs to the Windows engine here, while the Linux one has its
    // own struct. Equal values in the two groups are therefore separate defaults, and changing one
    // does not change the other.
    const EngineTimings windows;
    add("Windows engine: connect", windows.connectLimit, 45s);
    add("Windows engine: watchers", windows.watchPeriod, 5s);
    add("Windows engine: settling of the tunnel", windows.tunSettlePause, 3s);
    add("Windows engine: exit address through the proxy", windows.exitProbeLimit, 12s);
    add("Windows engine: the system's exit address", windows.systemExitProbeLimit, 8s);
    add("Windows engine: resolver check", windows.dnsProbeLimit, 8s);
    add("Windows engine: core stop", windows.stopLimit, 12s);
    const LinuxEngineTimings linuxEngine;
    add("Linux engine: connect", linuxEngine.connectLimit, 45s);
    add("Linux engine: watchers", linuxEngine.watchPeriod, 5s);
    add("Linux engine: settling of the tunnel", linuxEngine.tunSettlePause, 3s);
    add("Linux engine: exit address through the proxy", linuxEngine.exitProbeLimit, 12s);
    add("language: country request", LocaleTimings().geoRequestLimit, 4s);
}

// Runs once per row; a difference is reported under the row's name, and the remaining rows still
// run.
void TestProductTimings::defaults() {
    QFETCH(qint64, actual);
    QFETCH(qint64, product);
    QCOMPARE(actual, product);
}

// Needs no window system: the test reads plain values and creates no screen.
QTEST_GUILESS_MAIN(TestProductTimings)
#include "tst_product_timings.moc"
