// The host window's rectangle in physical pixels.

#include "app/host_geometry.h"

#include <QTest>

class HostGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scalesTheLogicalRectangleAndCutsTowardZero_data();
    void scalesTheLogicalRectangleAndCutsTowardZero();
};

void HostGeometryTest::scalesTheLogicalRectangleAndCutsTowardZero_data() {
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("96 dpi: 100 %") << 96u << 10 << 10 << 1280 << 720;
    QTest::newRow("120 dpi: 12.5 is cut to 12") << 120u << 12 << 12 << 1600 << 900;
    QTest::newRow("144 dpi: 150 %") << 144u << 15 << 15 << 1920 << 1080;
    QTest::newRow("168 dpi: 17.5 is cut to 17") << 168u << 17 << 17 << 2240 << 1260;
    QTest::newRow("97 dpi: every value cut") << 97u << 10 << 10 << 1293 << 727;
}

void HostGeometryTest::scalesTheLogicalRectangleAndCutsTowardZero() {
    QFETCH(unsigned, dpi);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, width);
    QFETCH(int, height);

    const host::WindowRect rect = host::physicalWindowRect(host::logicalWindowRect, dpi);

    QCOMPARE(rect.x, x);
    QCOMPARE(rect.y, y);
    QCOMPARE(rect.width, width);
    QCOMPARE(rect.height, height);
}

QTEST_APPLESS_MAIN(HostGeometryTest)
#include "tst_host_geometry.moc"
