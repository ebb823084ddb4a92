// The Windows glue's decisions, on every platform: the host window's rectangle in physical pixels,
// the DPI it is placed by, and the title bar's theme.

#include "app/host_geometry.h"

#include <QTest>

// Checks the decisions of `app/host_geometry.h` as plain functions, so no window, monitor or
// registry is involved. Qt Test pairs each slot with the `_data` slot of the same name and runs it
// once per row. A `QFETCH` must repeat the column's name and exact type, or the run aborts.
class HostGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void scalesTheLogicalRectangleAndCutsTowardZero_data();
    void scalesTheLogicalRectangleAndCutsTowardZero();
    void monitorDpi_data();
    void monitorDpi();
    void titleBarFollowsTheAppTheme_data();
    void titleBarFollowsTheAppTheme();
    void themeSetting_data();
    void themeSetting();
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
    // Each value is multiplied by dpi / 96 and loses its fraction: 1280 * 97 / 96 = 1293.33 gives
    // 1293, and 720 * 97 / 96 = 727.5 gives 727. Rounding to nearest would give 728, so this row
    // and the 12.5 and 17.5 rows tell the two apart.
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

void HostGeometryTest::monitorDpi_data() {
    QTest::addColumn<bool>("known");
    QTest::addColumn<unsigned>("reported");
    QTest::addColumn<unsigned>("dpi");
    QTest::addColumn<int>("width");

    // When `known` is false, `reported` is not used; its 0 only fills the column.
    QTest::newRow("no monitor, or its DPI cannot be asked: 96") << false << 0u << 96u << 1280;
    QTest::newRow("reported as 0: 96") << true << 0u << 96u << 1280;
    QTest::newRow("96") << true << 96u << 96u << 1280;
    QTest::newRow("144: 150 %") << true << 144u << 144u << 1920;
    QTest::newRow("192: 200 %") << true << 192u << 192u << 2560;
}

// The DPI the window is placed by, and the width it then takes.
void HostGeometryTest::monitorDpi() {
    QFETCH(bool, known);
    QFETCH(unsigned, reported);
    QFETCH(unsigned, dpi);
    QFETCH(int, width);

    // An absent DPI and a reported 0 are different inputs that must both end at 96. Passing 0 on
    // to the scaling would give a window of no size.
    const unsigned effective = host::effectiveDpi(known ? std::optional<unsigned>(reported) : std::nullopt);

    QCOMPARE(effective, dpi);
    QCOMPARE(host::physicalWindowRect(host::logicalWindowRect, effective).width, width);
}

void HostGeometryTest::titleBarFollowsTheAppTheme_data() {
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qulonglong>("appsUseLightTheme");
    QTest::addColumn<int>("dark");

    // -1: the title bar is left as it is.
    QTest::newRow("value cannot be read: left alone") << false << 0ull << -1;
    QTest::newRow("0: dark") << true << 0ull << 1;
    QTest::newRow("1: light") << true << 1ull << 0;
    // Only 0 means dark, so a value such as 2 must not be taken for it.
    QTest::newRow("any other value: light") << true << 2ull << 0;
}

void HostGeometryTest::titleBarFollowsTheAppTheme() {
    QFETCH(bool, readable);
    QFETCH(qulonglong, appsUseLightTheme);
    QFETCH(int, dark);

    // The column is `qulonglong` and the function takes `unsigned long`, which is 32 bits on
    // Windows; the rows' small values survive the cast.
    const std::optional<bool> decided = host::darkTitleBar(
        readable ? std::optional<unsigned long>(static_cast<unsigned long>(appsUseLightTheme))
                 : std::nullopt);

    // Folds three outcomes into one int: no decision is -1, light is 0, dark is 1. Comparing plain
    // bools would hide the difference between "leave alone" and "light".
    QCOMPARE(decided.has_value() ? int(*decided) : -1, dark);
}

void HostGeometryTest::themeSetting_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("theme");

    QTest::newRow("the app theme") << QStringLiteral("ImmersiveColorSet") << true;
    QTest::newRow("another setting") << QStringLiteral("intl") << false;
    // The match is on the whole name and its case; a prefix test would accept this row.
    QTest::newRow("a longer name") << QStringLiteral("ImmersiveColorSetX") << false;
    QTest::newRow("case differs") << QStringLiteral("immersivecolorset") << false;
    QTest::newRow("empty") << QString() << false;
}

// Which settings-change message makes the title bar follow the theme again.
void HostGeometryTest::themeSetting() {
    QFETCH(QString, setting);
    QFETCH(bool, theme);

    QCOMPARE(host::isThemeSetting(setting.toStdWString()), theme);
}

// No application object is created, so tests added here cannot rely on an event loop.
QTEST_APPLESS_MAIN(HostGeometryTest)
#include "tst_host_geometry.moc"
