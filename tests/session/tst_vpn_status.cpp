/*
 * Pins down the initial status, how a status decides that it is connected, and the texts and
 * numbers of the lifecycle values. The cases share no state, so they can run in any order. The
 * connected check is data-driven: Qt Test runs its slot once for each row of the matching _data
 * slot.
 */
#include "session/vpn_status.h"

#include <QtTest>

class VpnStatusTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialStatus();
    void stateComparisonIgnoresCase_data();
    void stateComparisonIgnoresCase();
    void lifecycleOrderAndText();
};

void VpnStatusTest::initialStatus() {
    const AppVpnStatus status = AppVpnStatus::initial();
    QCOMPARE(status.duration(), QStringLiteral("00:00:00"));
    QCOMPARE(status.counter1() + status.counter2() + status.counter3() + status.counter4(), qint64(0));
    QCOMPARE(status.state(), QStringLiteral("DISCONNECTED"));
    QCOMPARE(status.mode(), QString());
    QVERIFY(!status.isConnected());
}

void VpnStatusTest::stateComparisonIgnoresCase_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("connected");
    QTest::newRow("upper") << QStringLiteral("CONNECTED") << true;
    QTest::newRow("lower") << QStringLiteral("connected") << true;
    QTest::newRow("mixed") << QStringLiteral("Connected") << true;
    QTest::newRow("connecting") << QStringLiteral("CONNECTING") << false;
    // "disconnected" contains "connected", so this row fails if the check ever becomes a substring
    // search.
    QTest::newRow("disconnected") << QStringLiteral("disconnected") << false;
}

void VpnStatusTest::stateComparisonIgnoresCase() {
    QFETCH(QString, state);
    QFETCH(bool, connected);
    const AppVpnStatus status(QStringLiteral("00:00:00"), 0, 0, 0, 0, state, QStringLiteral("tun"));
    QCOMPARE(status.isConnected(), connected);
    // Only the comparison ignores case; the text keeps its spelling, so "Connected" must not come
    // back as "CONNECTED".
    QCOMPARE(status.state(), state);
    QCOMPARE(status.mode(), QStringLiteral("tun"));
}

void VpnStatusTest::lifecycleOrderAndText() {
    const QList<QPair<VpnLifecycle, QString>> expected{
        {VpnLifecycle::disconnected, QStringLiteral("DISCONNECTED")},
        {VpnLifecycle::connecting, QStringLiteral("CONNECTING")},
        {VpnLifecycle::connected, QStringLiteral("CONNECTED")},
        {VpnLifecycle::disconnecting, QStringLiteral("DISCONNECTING")}};
    for (int index = 0; index < expected.size(); ++index) {
        // Ties each enumerator to its position, connecting to 1 for example, so reordering the
        // enum or inserting a value between these four fails here.
        QCOMPARE(int(expected[index].first), index);
        QCOMPARE(lifecycleText(expected[index].first), expected[index].second);
    }
}

QTEST_GUILESS_MAIN(VpnStatusTest)
#include "tst_vpn_status.moc"
