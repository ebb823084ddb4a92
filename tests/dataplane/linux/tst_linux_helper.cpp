// The Linux data plane's privileged helper, as root in a private network namespace: it takes a
// fixed set of verbs with strictly checked values, touches only its own nftables table (whose
// counters it reads back), and runs nothing but nft by its full path, whatever its caller's
// environment.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QXmlStreamReader>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kHelper = QStringLiteral(VL_HELPER_PROGRAM);

struct Outcome {
    int exitCode = -1;
    QString output;
    QString errors;
};

Outcome run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome outcome;
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished(5000);
        return outcome;
    }
    outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    outcome.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return outcome;
}

QString ruleset() {
    return run(u"nft"_s, {u"list"_s, u"ruleset"_s}).output;
}

Outcome nft(const QString& script) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"rules.nft"_s);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(script.toUtf8());
    file.close();
    return run(u"nft"_s, {u"-f"_s, path});
}

const QString kForeignTable =
    u"table inet someone_else {\n\tchain out {\n\t\ttype filter hook output priority 10; policy accept;\n\t}\n}\n"_s;

} // namespace

class LinuxHelperTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void refusesWhatItDoesNotKnow_data();
    void refusesWhatItDoesNotKnow();
    void touchesOnlyItsOwnTable();
    void countsTheTrafficFromAndToTheServer();
    void runsOnlyNftByItsFullPath();
    void refusesCallersThatAreNotRoot();
    void polkitGivesEveryVerbItsOwnAction_data();
    void polkitGivesEveryVerbItsOwnAction();

private:
    // The namespace's rules before the helper ran: another program's table only.
    QString _foreign;
};

void LinuxHelperTest::initTestCase() {
    QVERIFY2(QFileInfo(kHelper).isExecutable(), qPrintable(kHelper));
    // Only a private namespace: the machine's own rules are never touched.
    QVERIFY2(ruleset().isEmpty(), "run in a private network namespace (scripts/netns-run)");
    QCOMPARE(nft(kForeignTable).exitCode, 0);
    _foreign = ruleset();
    QVERIFY(_foreign.contains(u"table inet someone_else"_s));
}

void LinuxHelperTest::cleanup() {
    run(kHelper, {u"remove"_s});
}

void LinuxHelperTest::refusesWhatItDoesNotKnow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    const QString notAnAddress = u"not a server address"_s;
    QTest::newRow("nothing") << QStringList{} << u"usage"_s;
    QTest::newRow("unknown verb") << QStringList{u"flush"_s} << u"unknown verb"_s;
    QTest::newRow("verb in another case") << QStringList{u"APPLY"_s, u"10.88.0.1"_s} << u"unknown verb"_s;
    QTest::newRow("apply without address") << QStringList{u"apply"_s} << u"exactly one argument"_s;
    QTest::newRow("apply with two") << QStringList{u"apply"_s, u"10.88.0.1"_s, u"10.88.0.2"_s}
                                    << u"exactly one argument"_s;
    QTest::newRow("remove with argument") << QStringList{u"remove"_s, u"all"_s} << u"takes no arguments"_s;
    QTest::newRow("status with argument") << QStringList{u"status"_s, u"-a"_s} << u"takes no arguments"_s;
    QTest::newRow("counters with argument")
        << QStringList{u"counters"_s, u"inet"_s} << u"takes no arguments"_s;
    const QStringList badAddresses{u"10.88.0.1;nft flush ruleset"_s,
                                   u"10.88.0.1 "_s,
                                   u" 10.88.0.1"_s,
                                   u"10.88.0.1\n"_s,
                                   u"010.88.0.1"_s,
                                   u"10.88.0.256"_s,
                                   u"10.88.0"_s,
                                   u"10.88.0.1.5"_s,
                                   u"0x0a.88.0.1"_s,
                                   u"::1"_s,
                                   u"10.88.0.1/0"_s,
                                   u"127.0.0.1"_s,
                                   u"0.0.0.0"_s,
                                   u"169.254.1.1"_s,
                                   u"224.0.0.1"_s,
                                   u"255.255.255.255"_s,
                                   u"١٠.88.0.1"_s,
                                   u"example.com"_s,
                                   u""_s};
    for (const QString& address : badAddresses)
        QTest::addRow("apply %s", qPrintable(address.toUtf8().toPercentEncoding()))
            << QStringList{u"apply"_s, address} << notAnAddress;
}

void LinuxHelperTest::refusesWhatItDoesNotKnow() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const QString before = ruleset();
    const Outcome outcome = run(kHelper, arguments);
    QCOMPARE(outcome.exitCode, 2);
    QVERIFY2(outcome.errors.contains(reason), qPrintable(outcome.errors));
    QCOMPARE(ruleset(), before);
}

void LinuxHelperTest::touchesOnlyItsOwnTable() {
    QCOMPARE(run(kHelper, {u"status"_s}).output, u"absent"_s);
    QCOMPARE(run(kHelper, {u"apply"_s, u"10.88.0.1"_s}).exitCode, 0);
    QCOMPARE(run(kHelper, {u"status"_s}).output, u"present server=10.88.0.1"_s);
    const QString applied = ruleset();
    QVERIFY2(applied.contains(u"ip daddr 10.88.0.1 return"_s) && applied.contains(u"redirect to :10810"_s) &&
                 applied.contains(u"udp dport 53 counter packets 0 bytes 0 redirect to :10853"_s) &&
                 applied.contains(u"meta nfproto ipv6 counter packets 0 bytes 0 drop"_s),
             qPrintable(applied));

    // A second apply replaces the table in one step: one table, the new server only.
    QCOMPARE(run(kHelper, {u"apply"_s, u"198.51.100.7"_s}).exitCode, 0);
    QCOMPARE(run(kHelper, {u"status"_s}).output, u"present server=198.51.100.7"_s);
    QCOMPARE(ruleset().count(u"table inet vpnlindra"_s), 1);
    QVERIFY(!ruleset().contains(u"10.88.0.1"_s));

    QCOMPARE(run(kHelper, {u"remove"_s}).exitCode, 0);
    QCOMPARE(run(kHelper, {u"status"_s}).output, u"absent"_s);
    QCOMPARE(ruleset(), _foreign);
    // Removing what is not there is no failure.
    QCOMPARE(run(kHelper, {u"remove"_s}).exitCode, 0);

    // A table of the same name that is not ours (no comment of ours) is not reported as ours.
    QCOMPARE(nft(u"table inet vpnlindra {\n}\n"_s).exitCode, 0);
    QCOMPARE(run(kHelper, {u"status"_s}).output, u"absent"_s);
}

void LinuxHelperTest::countsTheTrafficFromAndToTheServer() {
    const QString server = u"10.88.0.1"_s;
    // One datagram of 100 bytes is an IPv4 packet of 128 (20 of IP, 8 of UDP), as nft counts it.
    const QByteArray datagram(100, 'x');
    const QString packet = u"128"_s;

    QCOMPARE(run(kHelper, {u"counters"_s}).output, u"absent"_s);
    QCOMPARE(run(kHelper, {u"apply"_s, server}).exitCode, 0);
    const Outcome fresh = run(kHelper, {u"counters"_s});
    QCOMPARE(fresh.exitCode, 0);
    QCOMPARE(fresh.output, u"received=0 sent=0"_s);

    // From the server: with its address on this machine's loopback, a datagram it sends arrives from
    // it (what leaves through the loopback is never counted as sent).
    QCOMPARE(run(u"ip"_s, {u"address"_s, u"add"_s, server + u"/32"_s, u"dev"_s, u"lo"_s}).exitCode, 0);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress(server), 4000));
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress(server), 0));
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress(server), 4000), qint64(datagram.size()));
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(run(kHelper, {u"counters"_s}).output, u"received=%1 sent=0"_s.arg(packet));
    QCOMPARE(run(u"ip"_s, {u"address"_s, u"del"_s, server + u"/32"_s, u"dev"_s, u"lo"_s}).exitCode, 0);

    // To the server: through a link of its own whose other end takes what it is given and drops it.
    const QStringList steps[] = {
        {u"link"_s, u"add"_s, u"vl0"_s, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"vl1"_s},
        {u"address"_s, u"add"_s, u"10.99.0.2/24"_s, u"dev"_s, u"vl0"_s},
        {u"link"_s, u"set"_s, u"vl0"_s, u"up"_s},
        {u"link"_s, u"set"_s, u"vl1"_s, u"up"_s},
        {u"route"_s, u"add"_s, server + u"/32"_s, u"dev"_s, u"vl0"_s},
        {u"neighbour"_s, u"add"_s, server, u"lladdr"_s, u"02:00:00:00:00:01"_s, u"dev"_s, u"vl0"_s},
    };
    for (const QStringList& step : steps)
        QCOMPARE(run(u"ip"_s, step).exitCode, 0);
    QUdpSocket outgoing;
    QCOMPARE(outgoing.writeDatagram(datagram, QHostAddress(server), 4000), qint64(datagram.size()));
    QTRY_COMPARE(run(kHelper, {u"counters"_s}).output, u"received=%1 sent=%1"_s.arg(packet));
    QCOMPARE(run(u"ip"_s, {u"link"_s, u"del"_s, u"vl0"_s}).exitCode, 0);

    // Only our own table is read: gone, or another one by its name, there are no counters of ours.
    QCOMPARE(run(kHelper, {u"remove"_s}).exitCode, 0);
    QCOMPARE(run(kHelper, {u"counters"_s}).output, u"absent"_s);
    QCOMPARE(
        nft(u"table inet vpnlindra {\n\tcounter tunnel_received {\n\t}\n\tcounter tunnel_sent {\n\t}\n}\n"_s)
            .exitCode,
        0);
    QCOMPARE(run(kHelper, {u"counters"_s}).output, u"absent"_s);
}

void LinuxHelperTest::runsOnlyNftByItsFullPath() {
    // A caller's search path and library path lead to programs of its own; none of them runs.
    QTemporaryDir folder;
    const QString marker = folder.filePath(u"ran"_s);
    for (const QString& name : {u"nft"_s, u"sh"_s, u"iptables"_s}) {
        QFile fake(folder.filePath(name));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write(u"#!/bin/sh\ntouch '%1'\nexit 0\n"_s.arg(marker).toUtf8());
        fake.close();
        QVERIFY(fake.setPermissions(fake.permissions() | QFileDevice::ExeOwner));
    }
    QProcessEnvironment environment;
    environment.insert(u"PATH"_s, folder.path());
    environment.insert(u"LD_LIBRARY_PATH"_s, folder.path());
    environment.insert(u"NFT"_s, folder.filePath(u"nft"_s));
    QCOMPARE(run(kHelper, {u"apply"_s, u"10.88.0.1"_s}, environment).exitCode, 0);
    QCOMPARE(run(kHelper, {u"status"_s}, environment).output, u"present server=10.88.0.1"_s);
    QVERIFY(!QFile::exists(marker));
}

void LinuxHelperTest::refusesCallersThatAreNotRoot() {
    const Outcome outcome = run(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                               u"--"_s, kHelper, u"apply"_s, u"10.88.0.1"_s});
    QCOMPARE(outcome.exitCode, 3);
    QVERIFY2(outcome.errors.contains(u"must run as root"_s), qPrintable(outcome.errors));
    QVERIFY(!ruleset().contains(u"vpnlindra"_s));
}

namespace {

// One action of the helper's polkit policy: its id, its implicit authorizations (any, inactive,
// active) and its annotations.
struct PolicyAction {
    QString id;
    QStringList defaults;
    QMap<QString, QString> annotations;
};

QList<PolicyAction> policyActions() {
    QFile file(qEnvironmentVariable("VPNLINDRA_TEST_ROOT") +
               u"/packaging/linux/com.vpnlindra.helper.policy"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<PolicyAction> actions;
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == u"action"_s)
            actions.append({xml.attributes().value(u"id"_s).toString(), {}, {}});
        else if (!actions.isEmpty() &&
                 (name == u"allow_any"_s || name == u"allow_inactive"_s || name == u"allow_active"_s))
            actions.last().defaults << xml.readElementText();
        else if (!actions.isEmpty() && name == u"annotate"_s) {
            // The key first: reading the text moves past the element.
            const QString key = xml.attributes().value(u"key"_s).toString();
            actions.last().annotations.insert(key, xml.readElementText());
        }
    }
    return xml.hasError() ? QList<PolicyAction>() : actions;
}

} // namespace

void LinuxHelperTest::polkitGivesEveryVerbItsOwnAction_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("defaults");
    const QStringList administrator{u"auth_admin"_s, u"auth_admin"_s, u"auth_admin_keep"_s};
    QTest::newRow("apply") << u"apply"_s << u"com.vpnlindra.helper"_s << administrator;
    QTest::newRow("remove") << u"remove"_s << u"com.vpnlindra.helper.remove"_s << administrator;
    QTest::newRow("status") << u"status"_s << u"com.vpnlindra.helper.status"_s << administrator;
    // Reading the counters changes nothing: the active local user, without a password; nobody else.
    QTest::newRow("counters") << u"counters"_s << u"com.vpnlindra.helper.counters"_s
                              << QStringList{u"no"_s, u"no"_s, u"yes"_s};
}

// pkexec takes the first action it enumerates whose program is the helper and whose first argument,
// when the action names one, is the verb; polkit enumerates in no fixed order. So every action of
// the helper names its verb, and exactly one names each.
void LinuxHelperTest::polkitGivesEveryVerbItsOwnAction() {
    QFETCH(QString, verb);
    QFETCH(QString, action);
    QFETCH(QStringList, defaults);
    const QList<PolicyAction> actions = policyActions();
    QCOMPARE(actions.size(), 4);
    QList<PolicyAction> chosen;
    for (const PolicyAction& candidate : actions) {
        QCOMPARE(candidate.annotations.value(u"org.freedesktop.policykit.exec.path"_s),
                 u"/usr/libexec/vpn-lindra/vpn-lindra-helper"_s);
        const QString argv1 = candidate.annotations.value(u"org.freedesktop.policykit.exec.argv1"_s);
        QVERIFY2(!argv1.isEmpty(), qPrintable(candidate.id));
        if (argv1 == verb)
            chosen << candidate;
    }
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().id, action);
    QCOMPARE(chosen.first().defaults, defaults);
}

QTEST_GUILESS_MAIN(LinuxHelperTest)
#include "tst_linux_helper.moc"
