/*
 * Checks how a device identifier is made, stored, reused and replaced, with an in-memory key-value
 * store in place of real preferences. The identifier tests share one path: fill the store, drive
 * the asynchronous call with testing::runToEnd, then compare the result and the device_id,
 * device_id_v and device_id_prev keys. The computer name comes from the environment, so init()
 * fixes it before a test runs. The UUID and computer-name helpers are called directly, without a
 * store.
 */
#include "api/device_service.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// The third group must start with the version digit 4 and the fourth with 8, 9, a or b, which
// carry the variant bits. Hex digits in capitals do not match.
const QRegularExpression
    kUuidForm(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

} // namespace

class DeviceServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void computerPart_data();
    void computerPart();
    void firstRunMakesSchemeTwoIdentifier();
    void storedIdentifiers_data();
    void storedIdentifiers();
    void olderSchemeIsReplacedOnce();
    void previousIdentifierIsClearedOnRequest();
    void overlappingFirstCallsShareOneIdentifier();
    void writeFailureReachesCaller();
    void uuidsAreRandomVersionFour();
};

// Qt Test runs this before each test function and each data row. The blank in the name has to be
// filtered out, which gives DESK-01A.
void DeviceServiceTest::init() {
    qputenv("COMPUTERNAME", "DESK-01 A");
}

void DeviceServiceTest::computerPart_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("part");
    QTest::newRow("capitals digits hyphen blank")
        << true << QStringLiteral(" DESK-01 A ") << QStringLiteral("DESK-01A");
    QTest::newRow("underscore and dot")
        << true << QStringLiteral("my_pc.local") << QStringLiteral("my_pclocal");
    // No character survives the filter here, so the fallback pc is used, as it is for an empty or
    // unset name.
    QTest::newRow("cyrillic only") << true << QStringLiteral("Компьютер") << QStringLiteral("pc");
    QTest::newRow("empty") << true << QString() << QStringLiteral("pc");
    QTest::newRow("unset") << false << QString() << QStringLiteral("pc");
}

void DeviceServiceTest::computerPart() {
    QFETCH(bool, set);
    QFETCH(QString, name);
    QFETCH(QString, part);
    QCOMPARE(DeviceService::computerPart(set ? std::optional<QString>(name) : std::nullopt), part);
}

void DeviceServiceTest::firstRunMakesSchemeTwoIdentifier() {
    MemoryKeyValueStore prefs;
    const QString id = testing::runToEnd(DeviceService::getDeviceId(prefs));
    QVERIFY(id.startsWith(QStringLiteral("win-DESK-01A-")));
    // The prefix win-DESK-01A- is 13 characters long, so the UUID starts at index 13.
    QVERIFY(kUuidForm.match(id.mid(13)).hasMatch());
    QCOMPARE(prefs.values.value(QStringLiteral("device_id")), id);
    QCOMPARE(prefs.values.value(QStringLiteral("device_id_v")), QStringLiteral("2"));
    QVERIFY(!prefs.values.contains(QStringLiteral("device_id_prev")));
    QCOMPARE(testing::runToEnd(DeviceService::getDeviceId(prefs)), id);
}

void DeviceServiceTest::storedIdentifiers_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("remembered");
    // Twelve characters are just enough to be kept. The next row is one shorter and is replaced
    // although its scheme is current.
    QTest::newRow("12 characters under scheme 2")
        << QStringLiteral("abcdefghijkl") << QStringLiteral("2") << true << false;
    QTest::newRow("11 characters under scheme 2")
        << QStringLiteral("abcdefghijk") << QStringLiteral("2") << false << true;
    // Scheme 3 is kept, so the stored number must be compared as "at least 2", not as "equal to
    // 2".
    QTest::newRow("later scheme") << QStringLiteral("win-x-long-enough") << QStringLiteral("3") << true
                                  << false;
    QTest::newRow("scheme 1") << QStringLiteral("win-x-long-enough") << QStringLiteral("1") << false << true;
    QTest::newRow("no scheme") << QStringLiteral("win-x-long-enough") << QString() << false << true;
    // An empty identifier is replaced, but there is no old value to remember, so device_id_prev
    // must stay absent.
    QTest::newRow("empty identifier") << QString() << QStringLiteral("1") << false << false;
}

void DeviceServiceTest::storedIdentifiers() {
    QFETCH(QString, stored);
    QFETCH(QString, scheme);
    QFETCH(bool, kept);
    QFETCH(bool, remembered);
    MemoryKeyValueStore prefs;
    prefs.values.insert(QStringLiteral("device_id"), stored);
    // The null scheme of the "no scheme" row leaves the key out instead of storing an empty value.
    if (!scheme.isNull())
        prefs.values.insert(QStringLiteral("device_id_v"), scheme);
    const QString id = testing::runToEnd(DeviceService::getDeviceId(prefs));
    QCOMPARE(id == stored, kept);
    QCOMPARE(prefs.values.contains(QStringLiteral("device_id_prev")), remembered);
    if (remembered)
        QCOMPARE(testing::runToEnd(DeviceService::getPreviousDeviceId(prefs)),
                 std::optional<QString>(stored));
}

void DeviceServiceTest::olderSchemeIsReplacedOnce() {
    MemoryKeyValueStore prefs;
    prefs.values.insert(QStringLiteral("device_id"), QStringLiteral("legacy-device-0001"));
    const QString first = testing::runToEnd(DeviceService::getDeviceId(prefs));
    QVERIFY(first != QStringLiteral("legacy-device-0001"));
    // Replacing again here would also overwrite device_id_prev with the first new identifier and
    // lose the legacy one.
    QCOMPARE(testing::runToEnd(DeviceService::getDeviceId(prefs)), first);
    QCOMPARE(prefs.values.value(QStringLiteral("device_id_prev")), QStringLiteral("legacy-device-0001"));
}

void DeviceServiceTest::previousIdentifierIsClearedOnRequest() {
    MemoryKeyValueStore prefs;
    prefs.values.insert(QStringLiteral("device_id_prev"), QStringLiteral("old"));
    testing::runToEnd(DeviceService::clearPreviousDeviceId(prefs));
    QCOMPARE(testing::runToEnd(DeviceService::getPreviousDeviceId(prefs)), std::nullopt);
}

void DeviceServiceTest::overlappingFirstCallsShareOneIdentifier() {
    MemoryKeyValueStore prefs;
    // The slow store and the two calls made before either is run to its end let them overlap.
    // Separate identifiers would make a and b differ, and a replacement would leave a
    // device_id_prev.
    prefs.delay = std::chrono::milliseconds(10);
    auto first = DeviceService::getDeviceId(prefs);
    auto second = DeviceService::getDeviceId(prefs);
    const QString a = testing::runToEnd(std::move(first));
    const QString b = testing::runToEnd(std::move(second));
    QCOMPARE(a, b);
    QVERIFY(!prefs.values.contains(QStringLiteral("device_id_prev")));
}

void DeviceServiceTest::writeFailureReachesCaller() {
    MemoryKeyValueStore prefs;
    prefs.failWrites = true;
    QVERIFY_THROWS_EXCEPTION(AppError, testing::runToEnd(DeviceService::getDeviceId(prefs)));
}

void DeviceServiceTest::uuidsAreRandomVersionFour() {
    const QString a = DeviceService::secureUuidV4();
    const QString b = DeviceService::secureUuidV4();
    QVERIFY(kUuidForm.match(a).hasMatch());
    QVERIFY(kUuidForm.match(b).hasMatch());
    QVERIFY(a != b);
}

QTEST_GUILESS_MAIN(DeviceServiceTest)
#include "tst_device_service.moc"
