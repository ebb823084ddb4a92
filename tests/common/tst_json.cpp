/*
 * Checks the JSON helpers and the settings that can be overridden from a JSON file: loose values
 * turned into integers or text, output that keeps key order and number kind, parse failures
 * including the nesting limit, and the override file itself. Qt Test runs the private slots in
 * declaration order, and a slot with a matching _data slot runs once per row, fetching its columns
 * by name. The JSON tests share no state. developmentOverrides() changes an environment variable
 * of the whole process, and being declared last it can't affect the tests before it.
 */
#include "common/errors.h"
#include "common/json.h"
#include "common/settings.h"

#include <QTemporaryDir>
#include <QtTest>

class JsonSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void integerTruncation_data();
    void integerTruncation();
    void textOrNone_data();
    void textOrNone();
    void keyOrderAndNumberKindsSurvive();
    void malformedJsonIsFormatFailure_data();
    void malformedJsonIsFormatFailure();
    void nestingUpToTheLimitParses_data();
    void nestingUpToTheLimitParses();
    void derivedApiSettings();
    void developmentOverrides();
};

void JsonSettingsTest::integerTruncation_data() {
    QTest::addColumn<QByteArray>("value");
    // Where `present` is false the helper must give no value at all; `expected` is then not
    // compared, and its zero is only a filler.
    QTest::addColumn<bool>("present");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("integer") << QByteArray("1234") << true << qint64(1234);
    QTest::newRow("float cut") << QByteArray("1234.9") << true << qint64(1234);
    // Tells truncation from rounding down, which would give -4.
    QTest::newRow("negative float cut toward zero") << QByteArray("-3.7") << true << qint64(-3);
    QTest::newRow("float zero fraction") << QByteArray("1234.0") << true << qint64(1234);
    QTest::newRow("text") << QByteArray("\"1234\"") << false << qint64(0);
    QTest::newRow("null") << QByteArray("null") << false << qint64(0);
    QTest::newRow("bool") << QByteArray("true") << false << qint64(0);
}

void JsonSettingsTest::integerTruncation() {
    QFETCH(QByteArray, value);
    QFETCH(bool, present);
    QFETCH(qint64, expected);
    const auto result = json::integerTruncated(json::parse(value));
    // QCOMPARE leaves the function on a mismatch, so the dereference below is reached only when
    // there is a value.
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, expected);
}

void JsonSettingsTest::textOrNone_data() {
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << QByteArray(R"({"k":"Привет"})") << true << QStringLiteral("Привет");
    QTest::newRow("integer") << QByteArray(R"({"k":90})") << true << QStringLiteral("90");
    QTest::newRow("float") << QByteArray(R"({"k":99.5})") << true << QStringLiteral("99.5");
    // A false value still counts as present and becomes text; null and a missing key are what give
    // none.
    QTest::newRow("bool") << QByteArray(R"({"k":false})") << true << QStringLiteral("false");
    QTest::newRow("null") << QByteArray(R"({"k":null})") << false << QString();
    QTest::newRow("absent") << QByteArray(R"({"j":"x"})") << false << QString();
    // The array holds "k" as an element, not as a key, so the lookup must give none instead of
    // throwing.
    QTest::newRow("not an object") << QByteArray(R"(["k"])") << false << QString();
}

void JsonSettingsTest::textOrNone() {
    QFETCH(QByteArray, object);
    QFETCH(bool, present);
    QFETCH(QString, expected);
    const auto result = json::textOrNone(json::parse(object), "k");
    QCOMPARE(result.has_value(), present);
    if (present)
        QCOMPARE(*result, expected);
}

void JsonSettingsTest::keyOrderAndNumberKindsSurvive() {
    // The keys are out of alphabetical order, so a sorting container would change the bytes; 90
    // and 90.0 are equal as numbers but must come out as they were written.
    const QByteArray source = R"({"z":1,"a":{"price":90,"old":90.0},"m":"x"})";
    QCOMPARE(json::dumpCompact(json::parse(source)), source);
    Json built;
    // Inserted before "exe", the reverse of sorted order, so the expected text also proves that
    // insertion order is kept.
    built["pid"] = 1234;
    built["exe"] = "C:\\Users\\u\\vpnlindra_xray\\xray.exe";
    QCOMPARE(
        json::dumpIndented(built, 2),
        QByteArray("{\n  \"pid\": 1234,\n  \"exe\": \"C:\\\\Users\\\\u\\\\vpnlindra_xray\\\\xray.exe\"\n}"));
}

void JsonSettingsTest::malformedJsonIsFormatFailure_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::newRow("cut short") << QByteArray("{\"a\":");
    // Well-formed, but out of a double's range: the parser reports it as a range error.
    QTest::newRow("number overflow") << QByteArray("{\"subscription_until\":0.9e3000}");
    // Nesting past the limit fails before any value is built: 20 KB nested 10,000 deep would
    // otherwise exhaust the stack of whatever walks the value.
    QTest::newRow("65 levels") << QByteArray(65, '[') + QByteArray(65, ']');
    // The innermost 1 and the matching braces make this well-formed, so depth alone must make it
    // fail.
    QTest::newRow("10000 levels of objects")
        << QByteArray("{\"a\":").repeated(10000) + "1" + QByteArray(10000, '}');
    QTest::newRow("unclosed 10000 levels") << QByteArray(10000, '[');
}

void JsonSettingsTest::nestingUpToTheLimitParses_data() {
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<int>("depth");
    QTest::newRow("64 levels") << QByteArray(64, '[') + QByteArray(64, ']') << 64;
    // Brackets inside strings, also after an escaped quote, are text.
    QTest::newRow("brackets in strings") << QByteArray("[[\"[[[[\\\"{{{{\",\"]]\"]]") << 2;
    // 63 arrays around one object make 64; counting the six brackets in the text would give 70 and
    // refuse it.
    QTest::newRow("64 levels with texts")
        << QByteArray(63, '[') + "{\"k\":\"[[[[[[\"}" + QByteArray(63, ']') << 64;
}

void JsonSettingsTest::nestingUpToTheLimitParses() {
    QFETCH(QByteArray, source);
    QFETCH(int, depth);
    Json value = json::parse(source);
    int levels = 0;
    // Follows the first child down and counts containers. An empty one is counted and ends the
    // walk, since it has no child to take.
    while (value.is_array() || value.is_object()) {
        ++levels;
        if (value.empty())
            break;
        // The child lives inside `value`, so a separate Json is made from it before it replaces
        // its parent.
        value = Json(value.is_array() ? value.front() : value.begin().value());
    }
    QCOMPARE(levels, depth);
}

void JsonSettingsTest::malformedJsonIsFormatFailure() {
    QFETCH(QByteArray, source);
    try {
        json::parse(source);
        // Reached only when parse() returns normally; an exception other than AppError isn't
        // caught here and fails the test too.
        QFAIL("malformed JSON must fail");
    } catch (const AppError& error) {
        QVERIFY(error.text().startsWith(QStringLiteral("FormatException: ")));
    }
}

void JsonSettingsTest::derivedApiSettings() {
    Settings settings = Settings::builtIn();
    settings.VpnServerIp = QStringLiteral("198.51.100.7");
    settings.WildcardDnsSuffix = QStringLiteral("wild.test");
    QCOMPARE(settings.ApiHost(), QStringLiteral("198.51.100.7.wild.test"));
    // The port isn't set in this test, so 9443 comes from the built-in settings.
    QCOMPARE(settings.ApiBaseUrl(), QStringLiteral("https://198.51.100.7.wild.test:9443"));
}

void JsonSettingsTest::developmentOverrides() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"VpnServerIp":"127.0.0.1","ApiCertSha256":"AB12","Unknown":"ignored"})");
    // Closing writes out the buffer, so the file is complete before the settings code opens it by
    // path.
    file.close();
    qputenv("VPNLINDRA_SETTINGS_FILE", path.toUtf8());

    Settings settings = Settings::builtIn();
    // The file has no such key, so this value must come through the override unchanged.
    const QString builtInExit = settings.ExpectedExitIp;
    // An empty text means success, here in spite of the unknown key in the file.
    QCOMPARE(applySettingOverrides(settings), QString());
    QCOMPARE(settings.VpnServerIp, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.ApiCertSha256, QStringLiteral("AB12"));
    QCOMPARE(settings.ExpectedExitIp, builtInExit);
    QCOMPARE(appSettings().VpnServerIp, QStringLiteral("127.0.0.1"));

    qputenv("VPNLINDRA_SETTINGS_FILE", dir.filePath(QStringLiteral("missing.json")).toUtf8());
    Settings untouched = Settings::builtIn();
    // A file that is named but missing must be reported as an error text and leave the settings as
    // they were.
    QVERIFY(!applySettingOverrides(untouched).isEmpty());
    QCOMPARE(untouched.VpnServerIp, Settings::builtIn().VpnServerIp);
}

QTEST_GUILESS_MAIN(JsonSettingsTest)
#include "tst_json.moc"
