// When the tray tells the user something: the VPN came up, went down unasked, or failed to connect.

#include "ui/tray_notifier.h"

#include <QSignalSpy>
#include <QTest>

// Feeds sequences of VPN views into a fresh TrayNotifier and compares the notices it emits with
// the expected list, in order. A data row holds the views, the step at which the program announces
// its own disconnect, and the notices. The notices are collected by a lambda on the signal and
// compared as soon as the last view is set, so they have to be emitted inside setView.
Q_DECLARE_METATYPE(TrayNotice)
Q_DECLARE_METATYPE(VpnView)

namespace {

using Kind = TrayNotice::Kind;

// The values are connected, busy and the error text, in that order.
const VpnView idle{false, false, {}};
const VpnView busy{false, true, {}};
const VpnView busyConnected{true, true, {}};
const VpnView connected{true, false, {}};

// A failed connect shows its text twice: first while still busy, then once the press has ended.
VpnView failedWith(const QString& text, bool stillBusy) {
    return {false, stillBusy, text};
}

const QString kFailure = QStringLiteral("Не удалось запустить ядро");

} // namespace

class TrayNotifierTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `expectBefore`: the index of the view before which the program announces its own disconnect.
    void notices_data() {
        QTest::addColumn<QList<VpnView>>("views");
        QTest::addColumn<int>("expectBefore");
        QTest::addColumn<QList<TrayNotice>>("notices");

        QTest::newRow("the power button connects") << QList<VpnView>{busy, busyConnected, connected} << -1
                                                   << QList<TrayNotice>{{Kind::connected, {}}};
        QTest::newRow("an adopted tunnel shows as connected")
            << QList<VpnView>{connected} << -1 << QList<TrayNotice>{{Kind::connected, {}}};
        // A drop goes from connected straight to idle; a disconnect by the user passes through
        // busy views first, and that difference decides whether a notice is due.
        QTest::newRow("the health watch drops the tunnel")
            << QList<VpnView>{busy, busyConnected, connected, idle} << -1
            << QList<TrayNotice>{{Kind::connected, {}}, {Kind::dropped, {}}};
        QTest::newRow("the user disconnects") << QList<VpnView>{connected, busyConnected, busy, idle} << -1
                                              << QList<TrayNotice>{{Kind::connected, {}}};
        // The same views as a drop, but index 1 announces the disconnect before the idle view, so
        // nothing is told.
        QTest::newRow("the program quits")
            << QList<VpnView>{connected, idle} << 1 << QList<TrayNotice>{{Kind::connected, {}}};
        QTest::newRow("a connect fails with the engine's text")
            << QList<VpnView>{busy, failedWith(kFailure, true), failedWith(kFailure, false)} << -1
            << QList<TrayNotice>{{Kind::connectFailed, kFailure}};
        QTest::newRow("a connect superseded without an error says nothing")
            << QList<VpnView>{busy, idle} << -1 << QList<TrayNotice>{};
        QTest::newRow("the error line alone is no failed connect")
            << QList<VpnView>{failedWith(kFailure, false)} << -1 << QList<TrayNotice>{};
        QTest::newRow("a disconnect that leaves an old error says nothing")
            << QList<VpnView>{connected, busyConnected, failedWith(kFailure, true),
                              failedWith(kFailure, false)}
            << -1 << QList<TrayNotice>{{Kind::connected, {}}};
        // The announcement covers one disconnect: it is used up at index 1, so the fall at index 5
        // is told.
        QTest::newRow("after a quit's disconnect a later drop is told again")
            << QList<VpnView>{connected, idle, busy, busyConnected, connected, idle} << 1
            << QList<TrayNotice>{{Kind::connected, {}}, {Kind::connected, {}}, {Kind::dropped, {}}};
    }

    void notices() {
        QFETCH(QList<VpnView>, views);
        QFETCH(int, expectBefore);
        QFETCH(QList<TrayNotice>, notices);

        TrayNotifier notifier;
        QList<TrayNotice> told;
        connect(&notifier, &TrayNotifier::notice, this,
                [&told](const TrayNotice& notice) { told.append(notice); });
        for (int i = 0; i < views.size(); ++i) {
            // With -1 this never matches and no disconnect is announced.
            if (i == expectBefore)
                notifier.expectDisconnect();
            notifier.setView(views.at(i));
        }
        QCOMPARE(told, notices);
    }
};

QTEST_GUILESS_MAIN(TrayNotifierTest)
#include "tst_tray_notifier.moc"
