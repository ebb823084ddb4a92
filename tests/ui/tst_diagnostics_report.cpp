// The support report: the facts of the program, the exact tail of diag.log, and no secret, home
// folder or address of the user.

#include "common/settings.h"
#include "ui/diagnostics_report.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// These values are planted in the log and in the error text, then searched for in the finished
// report, so they must be distinctive enough not to turn up there by chance.
const QString kToken = QStringLiteral("tok_9f8e7d6c5b4a39281706");
const QString kUserId = QStringLiteral("1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9");
// The user id without its first eight characters and the dash. A hidden id still shows those
// eight, so searching for the whole id would miss a report that cut it too late.
const QString kUserIdTail = QStringLiteral("5f60-4718-8293-a4b5c6d7e8f9");
const QString kMailbox = QStringLiteral("olga.petrova");

// Written without text mode, so the bytes land exactly as given and line ends are not converted;
// the byte limits and the Windows line ends tested below depend on that. A failed check marks the
// test as failed but returns from this helper alone.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Line `n` of a log whose lines each carry a secret of some kind.
QString logLine(int n) {
    // The kinds repeat every four lines: 51 % 4 = 3 gives the header line, 52 the token, 53 the
    // link and 54 the account. The number is padded to three digits, so 51 becomes 051 and a
    // search for one number cannot match part of another.
    switch (n % 4) {
    case 0:
        return QStringLiteral("line %1 API_LOGIN token=%2").arg(n, 3, 10, QLatin1Char('0')).arg(kToken);
    case 1:
        return QStringLiteral("line %1 CONFIG vless://%2@vpn.example.net:443?security=tls")
            .arg(n, 3, 10, QLatin1Char('0'))
            .arg(kUserId);
    case 2:
        // Two secrets in one line, so hiding must not stop after the first.
        return QStringLiteral("line %1 ACCOUNT email=%2@example.org id=%3")
            .arg(n, 3, 10, QLatin1Char('0'))
            .arg(kMailbox, kUserId);
    default:
        return QStringLiteral("line %1 HEADER Authorization: Bearer %2")
            .arg(n, 3, 10, QLatin1Char('0'))
            .arg(kToken);
    }
}

// Numbers start at 1 and the last line is ended too. The ending can be changed to imitate a file
// written with Windows line ends.
QByteArray numberedLines(int count, const QByteArray& ending = "\n") {
    QByteArray content;
    for (int n = 1; n <= count; ++n)
        content += "entry " + QByteArray::number(n) + ending;
    return content;
}

// Compared as a whole with the first line of the report, so a change in the report's wording has
// to be made here too.
const QString kHeader = QStringLiteral(
    "VPN Lindra diagnostics (home folder as %USERPROFILE%, other addresses as x.x.x.x and x:x:x:x:x:x:x:x)");
// The server and the exit are the two addresses the report may show; factsOf passes them on as
// exceptions to the hiding.
const QString kServer = QStringLiteral("198.51.100.10");
const QString kExit = QStringLiteral("198.51.100.20");

// Facts for a user whose home is `home`, with the server and exit above.
DiagnosticsFacts factsOf(const QString& home, const QString& lastError, const QString& engineDirectory) {
    // No VPN state is set here, and personalDataIsHidden, which uses these facts, does not compare
    // that line.
    DiagnosticsFacts facts;
    facts.appVersion = QStringLiteral("1.0");
    facts.operatingSystem = QStringLiteral("Windows 11");
    facts.language = QStringLiteral("en");
    facts.lastError = lastError;
    facts.engineDirectory = engineDirectory;
    facts.homeDirectory = home;
    facts.shownAddresses = {kServer, kExit};
    return facts;
}

// Both ends are included, so numbered(101, 300) has 200 entries. The texts match what
// numberedLines writes, without the line ends.
QStringList numbered(int from, int to) {
    QStringList lines;
    for (int n = from; n <= to; ++n)
        lines.append(QStringLiteral("entry %1").arg(n));
    return lines;
}

} // namespace

// Tests two plain functions on files in temporary folders: lastLines, which cuts the tail from a
// log, and diagnosticsReport, which turns a set of facts and that tail into text. The tail is
// checked first by itself, then inside whole reports, where the hiding of secrets, home folder and
// addresses is compared line by line.
class DiagnosticsReportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void tailOfTheLog_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty file") << QByteArray() << 200 << QStringList();
        QTest::newRow("one line") << numberedLines(1) << 200 << numbered(1, 1);
        QTest::newRow("fewer lines than asked") << numberedLines(199) << 200 << numbered(1, 199);
        QTest::newRow("exactly as many") << numberedLines(200) << 200 << numbered(1, 200);
        // The first count above the limit: of 201 lines the first drops out and 2 to 201 remain.
        // For 50000 lines the first one kept is 50000 - 200 + 1 = 49801.
        QTest::newRow("one more") << numberedLines(201) << 200 << numbered(2, 201);
        QTest::newRow("many blocks") << numberedLines(50000) << 200 << numbered(49801, 50000);
        // Without its final line end the last line still counts, so the result is the same 101 to
        // 300 as with it.
        QTest::newRow("no line end at the end") << numberedLines(300).chopped(1) << 200 << numbered(101, 300);
        // The carriage return must be removed with the line end, or the entries would not equal
        // the expected texts.
        QTest::newRow("Windows line ends") << numberedLines(300, "\r\n") << 200 << numbered(101, 300);
        // The last two lines are the empty one and "entry 3". The final line end closes a line and
        // does not begin another, so no second empty entry appears.
        QTest::newRow("an empty line is a line")
            << QByteArray("entry 1\n\nentry 3\n") << 2 << QStringList{QString(), QStringLiteral("entry 3")};
    }

    void tailOfTheLog() {
        QFETCH(QByteArray, content);
        QFETCH(int, count);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("diag.log"));
        writeFile(path, content);
        QTEST(lastLines(path, count), "expected");
    }

    void aMissingLogHasNoTail() {
        QTemporaryDir dir;
        // A log that does not exist gives the same empty list as an empty file, so a caller needs
        // no separate case for it.
        QCOMPARE(lastLines(dir.filePath(QStringLiteral("diag.log")), 200), QStringList());
    }

    // Only the end of a huge log is read; a line that the byte limit cuts is left out, not shown cut.
    void aHugeLogIsReadFromItsEnd() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("diag.log"));
        // The ten entries take 9 * 8 + 9 = 81 bytes, so a limit of 4096 reaches far back into the
        // line of x. That line is cut and must be left out, which leaves the ten entries.
        writeFile(path, QByteArray(qsizetype{32} * 1024 * 1024, 'x') + "\n" + numberedLines(10));
        QCOMPARE(lastLines(path, 200, 4096), numbered(1, 10));
        // Both limits apply together: the bytes would allow ten entries, the count keeps the last
        // five.
        QCOMPARE(lastLines(path, 5, 4096), numbered(6, 10));
        // "entry 10\n" is 9 bytes: a limit of 12 bytes sees "ry 9\nentry 10" and keeps the whole line.
        QCOMPARE(lastLines(path, 200, 12), numbered(10, 10));
    }

    void reportHoldsTheFactsAndTheLastLogLinesWithoutSecrets() {
        QTemporaryDir dir;
        QStringList log;
        // With 250 lines and room for 200, the first line kept is 250 - 200 + 1 = 51.
        for (int n = 1; n <= 250; ++n)
            log.append(logLine(n));
        writeFile(dir.filePath(QStringLiteral("diag.log")),
                  (log.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

        // Uses the facts of the running program, but with a chosen language, state and folder. The
        // error text carries an id and a mailbox, because hiding must cover it as well as the log.
        const DiagnosticsFacts facts = DiagnosticsFacts::current(
            QStringLiteral("hi"), VpnLifecycle::connected,
            QStringLiteral("Сервер отклонил vless://%1@vpn.example.net:443 для %2@example.org")
                .arg(kUserId, kMailbox),
            dir.path());
        const QString report = diagnosticsReport(facts);
        const QStringList lines = report.split(QLatin1Char('\n'));

        QCOMPARE(lines.at(0), kHeader);
        QCOMPARE(lines.at(1), QStringLiteral("Version: ") + QStringLiteral(EXPECTED_VERSION));
        // "OS: " takes four characters, so a size above 8 asks for at least five more without
        // tying the test to one system.
        QVERIFY(lines.at(2).startsWith(QStringLiteral("OS: ")) && lines.at(2).size() > 8);
        QCOMPARE(lines.at(3), QStringLiteral("Language: hi"));
        QCOMPARE(lines.at(4), QStringLiteral("VPN: CONNECTED"));
        QCOMPARE(
            lines.at(5),
            QStringLiteral(
                "Last error: Сервер отклонил vless://1b2c3d4e***@vpn.example.net:443 для ***@example.org"));
        QCOMPARE(lines.at(6), QStringLiteral("diag.log, last 200 lines:"));

        // Exactly lines 51 to 250, in order, each with its secrets hidden.
        const QStringList tail = lines.mid(7, 200);
        QCOMPARE(tail.size(), 200);
        for (int i = 0; i < 200; ++i)
            QVERIFY2(tail.at(i).startsWith(QStringLiteral("line %1 ").arg(51 + i, 3, 10, QLatin1Char('0'))),
                     qPrintable(tail.at(i)));
        // The report ends with a line end, and splitting there leaves one empty text at 7 + 200 =
        // 207. Anything written after the log would show up here.
        QCOMPARE(lines.mid(207), QStringList{QString()});
        QVERIFY(!report.contains(QStringLiteral("line 050 ")));
        // Four lines in a row cover the four kinds that logLine makes. A token or mailbox is
        // replaced entirely, while an id keeps its first eight characters.
        QCOMPARE(tail.at(0), QStringLiteral("line 051 HEADER Authorization: Bearer ***"));
        QCOMPARE(tail.at(1), QStringLiteral("line 052 API_LOGIN token=***"));
        QCOMPARE(tail.at(2),
                 QStringLiteral("line 053 CONFIG vless://1b2c3d4e***@vpn.example.net:443?security=tls"));
        QCOMPARE(tail.at(3), QStringLiteral("line 054 ACCOUNT email=***@example.org id=1b2c3d4e***"));

        // The searches go through the whole report, so they also cover the many log lines that are
        // not compared word for word above.
        QVERIFY(!report.contains(kToken));
        QVERIFY(!report.contains(kUserIdTail));
        QVERIFY(!report.contains(kMailbox));
    }

    void personalDataIsHidden_data() {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");

        // Given with forward slashes, while the rows below write the same folder with backslashes,
        // doubled backslashes or other letter case. All of them must be recognised, and the
        // separator after the folder stays as it was.
        const QString windowsHome = QStringLiteral("C:/Users/Olga Petrova");
        QTest::newRow("home with backslashes")
            << windowsHome << QStringLiteral(R"(cannot write C:\Users\Olga Petrova\AppData\Roaming\x.json)")
            << QStringLiteral(R"(cannot write %USERPROFILE%\AppData\Roaming\x.json)");
        QTest::newRow("home with slashes")
            << windowsHome << QStringLiteral("at C:/Users/Olga Petrova/AppData")
            << QStringLiteral("at %USERPROFILE%/AppData");
        QTest::newRow("home as a JSON text")
            << windowsHome << QStringLiteral(R"({"log": "C:\\Users\\Olga Petrova\\AppData"})")
            << QStringLiteral(R"({"log": "%USERPROFILE%\\AppData"})");
        QTest::newRow("home in another letter case")
            << windowsHome << QStringLiteral(R"(c:\users\OLGA PETROVA\Desktop)")
            << QStringLiteral(R"(%USERPROFILE%\Desktop)");
        QTest::newRow("home given with backslashes")
            << QStringLiteral(R"(C:\Users\olga)") << QStringLiteral("C:/Users/olga/x and C:\\Users\\olga")
            << QStringLiteral("%USERPROFILE%/x and %USERPROFILE%");
        // A comma or a full stop after the folder ends its name, so both mentions are replaced and
        // the punctuation stays.
        QTest::newRow("every mention")
            << windowsHome << QStringLiteral("C:/Users/Olga Petrova, C:/Users/Olga Petrova.")
            << QStringLiteral("%USERPROFILE%, %USERPROFILE%.");
        // Here a digit, or a dot with letters after it, continues the name. That makes it another
        // folder, and its path is left whole.
        QTest::newRow("a longer name is another folder")
            << windowsHome << QStringLiteral("C:/Users/Olga Petrova2/x C:/Users/Olga Petrova.old")
            << QStringLiteral("C:/Users/Olga Petrova2/x C:/Users/Olga Petrova.old");
        QTest::newRow("Linux home") << QStringLiteral("/home/olga")
                                    << QStringLiteral("/home/olga/.local/share/VPN Lindra")
                                    << QStringLiteral("%USERPROFILE%/.local/share/VPN Lindra");
        // Replacing a home of "/" would put the marker in place of the slashes of any path, so
        // such a home is ignored.
        QTest::newRow("a root home names nobody")
            << QStringLiteral("/") << QStringLiteral("/etc/hosts") << QStringLiteral("/etc/hosts");

        QTest::newRow("public IPv4") << QString()
                                     << QStringLiteral("exit ip=203.0.113.7 expected=198.51.100.20")
                                     << QStringLiteral("exit ip=x.x.x.x expected=198.51.100.20");
        // An address allowed to be shown stays readable when a port or more of a host name follows
        // it.
        QTest::newRow("server with port and in its host name")
            << QString() << QStringLiteral("198.51.100.10:443 https://198.51.100.10.example.net:9443")
            << QStringLiteral("198.51.100.10:443 https://198.51.100.10.example.net:9443");
        QTest::newRow("loopback") << QString() << QStringLiteral("127.0.0.1:10808 [::1]:10809")
                                  << QStringLiteral("127.0.0.1:10808 [::1]:10809");
        // Addresses of a private network are hidden too; of those outside the shown list, the rows
        // here leave just the loopback ones.
        QTest::newRow("local network") << QString() << QStringLiteral("gateway 192.168.1.1, lan 10.0.0.5")
                                       << QStringLiteral("gateway x.x.x.x, lan x.x.x.x");
        // The full stop that ends the sentence is not part of the address and stays; the rest of
        // the host name stays as well.
        QTest::newRow("end of a sentence and a host name")
            << QString() << QStringLiteral("from 203.0.113.7. via 203.0.113.8.nip.io")
            << QStringLiteral("from x.x.x.x. via x.x.x.x.nip.io");
        QTest::newRow("IPv6") << QString() << QStringLiteral("addr 2001:db8:85a3::8a2e:370:7334 end")
                              << QStringLiteral("addr x:x:x:x:x:x:x:x end");
        // The zone, the brackets and the port are not part of the address, so they remain around
        // the replacement.
        QTest::newRow("IPv6 with zone and brackets")
            << QString() << QStringLiteral("fe80::1c2d%12 [2001:db8::7]:443")
            << QStringLiteral("x:x:x:x:x:x:x:x%12 [x:x:x:x:x:x:x:x]:443");
        // An IPv6 text that ends in an IPv4 address is hidden as one piece, unless that inner
        // address is one of those shown.
        QTest::newRow("IPv4 inside IPv6")
            << QString() << QStringLiteral("::ffff:203.0.113.7 ::ffff:198.51.100.10")
            << QStringLiteral("x:x:x:x:x:x:x:x ::ffff:198.51.100.10");
        // Near misses that must stay: a time, a version of three numbers, a build number with
        // parts above 255, a hardware address, a first part of 300, five numbers in a row, and a
        // double colon between names.
        QTest::newRow("not addresses")
            << QString()
            << QStringLiteral("at 12:30:45 core 1.8.24 build 10.0.19045.3803 mac 00:1a:2b:3c:4d:5e 300.1.2.3 "
                              "1.2.3.4.5 Socket::connect")
            << QStringLiteral("at 12:30:45 core 1.8.24 build 10.0.19045.3803 mac 00:1a:2b:3c:4d:5e 300.1.2.3 "
                              "1.2.3.4.5 Socket::connect");
        QTest::newRow("home and address together")
            << windowsHome << QStringLiteral("C:/Users/Olga Petrova/ip.txt says 203.0.113.7")
            << QStringLiteral("%USERPROFILE%/ip.txt says x.x.x.x");
    }

    void personalDataIsHidden() {
        QFETCH(QString, home);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        // The same text goes into the log here and into the last error below, so one row checks
        // both places and expects the same result.
        writeFile(dir.filePath(QStringLiteral("diag.log")), (text + QLatin1Char('\n')).toUtf8());

        const QStringList lines = diagnosticsReport(factsOf(home, text, dir.path())).split(QLatin1Char('\n'));
        QCOMPARE(lines.at(0), kHeader);
        QCOMPARE(lines.at(5), QStringLiteral("Last error: ") + shown);
        // The heading gives the number of lines actually found, here 1, and not the limit of 200.
        QCOMPARE(lines.at(6), QStringLiteral("diag.log, last 1 lines:"));
        QCOMPARE(lines.at(7), shown);
    }

    // The running program's report knows the user's home and the built-in server and exit.
    void currentFactsNameTheHomeAndTheShownAddresses() {
        const DiagnosticsFacts facts =
            DiagnosticsFacts::current(QStringLiteral("en"), VpnLifecycle::disconnected, {}, {});
        QCOMPARE(facts.homeDirectory, QDir::homePath());
        // The list is compared in order: the server first, then the expected exit.
        QCOMPARE(facts.shownAddresses,
                 (QStringList{appSettings().VpnServerIp, appSettings().ExpectedExitIp}));
    }

    void reportWithoutLogOrError() {
        QTemporaryDir dir;
        const QString report = diagnosticsReport(
            DiagnosticsFacts::current(QStringLiteral("ru"), VpnLifecycle::disconnected, {}, dir.path()));
        // The line end at the start makes the match begin at a whole line, and the run of three
        // lines also fixes their order. The folder is empty, so the log is reported as missing and
        // no tail follows.
        QVERIFY(report.contains(
            QStringLiteral("\nVPN: DISCONNECTED\nLast error: none\ndiag.log: empty or missing\n")));
    }
};

// No window is opened here, so a main without GUI support is enough and the test needs no display.
QTEST_GUILESS_MAIN(DiagnosticsReportTest)
#include "tst_diagnostics_report.moc"
