/*
 * Runs both stores against real storage: preferences in an INI file inside a temporary directory,
 * and secrets in the session's keyring. Each operation is a task run to its end, and a value that
 * is not there reads as nullopt. Keyring entries outlive the store objects, so the tests remove
 * what they write, and the next one relies on that.
 */
#include "platform/keychain_store.h"
#include "platform/settings_store.h"
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// The real stores: an INI-backed preferences store and the Secret Service keyring (the test runs
// with a private session bus and an unlocked keyring of its own).
class StoresTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void preferencesRoundTripAndPersist();
    void preferencesWriteFailureReachesCaller();
    void keychainRoundTrip();
    void keychainKeepsServicesApart();
    void keychainSecretNeverLandsInPlainFiles();
};

void StoresTest::preferencesRoundTripAndPersist() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("prefs.ini"));
    {
        // The inner scope destroys this store before the second one opens the same file, so the
        // values have to outlive the object that wrote them.
        SettingsStore prefs(file);
        QCOMPARE(testing::runToEnd(prefs.read(QStringLiteral("auth_email"))), std::nullopt);
        testing::runToEnd(prefs.write(QStringLiteral("auth_email"), QStringLiteral("анна@example.test")));
        testing::runToEnd(prefs.write(QStringLiteral("device_id_v"), QStringLiteral("2")));
        // An empty value is still a value: it has to read back as an empty string, not as nullopt,
        // which means that the key is missing.
        testing::runToEnd(prefs.write(QStringLiteral("pending_referral_code"), QString()));
    }
    SettingsStore reopened(file);
    QCOMPARE(testing::runToEnd(reopened.read(QStringLiteral("auth_email"))),
             std::optional<QString>(QStringLiteral("анна@example.test")));
    QCOMPARE(testing::runToEnd(reopened.read(QStringLiteral("pending_referral_code"))),
             std::optional<QString>(QString()));
    testing::runToEnd(reopened.remove(QStringLiteral("auth_email")));
    QCOMPARE(testing::runToEnd(reopened.read(QStringLiteral("auth_email"))), std::nullopt);
    // Removing one key leaves the others in place.
    QCOMPARE(testing::runToEnd(reopened.read(QStringLiteral("device_id_v"))),
             std::optional<QString>(QStringLiteral("2")));
}

void StoresTest::preferencesWriteFailureReachesCaller() {
    QTemporaryDir dir;
    // A regular file stands where the path needs a directory, so the write fails whatever rights
    // the test runs with.
    QFile blocker(dir.filePath(QStringLiteral("not-a-dir")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore prefs(blocker.fileName() + QStringLiteral("/prefs.ini"));
    // The failure has to come out of the awaited write itself, so the caller learns that nothing
    // was saved.
    QVERIFY_THROWS_EXCEPTION(
        AppError, testing::runToEnd(prefs.write(QStringLiteral("app_lang"), QStringLiteral("hi"))));
}

void StoresTest::keychainRoundTrip() {
    KeychainStore secure(QStringLiteral("VPN Lindra test"));
    // This holds only if no earlier test or run left an entry for this service and key.
    QCOMPARE(testing::runToEnd(secure.read(QStringLiteral("auth_token"))), std::nullopt);
    testing::runToEnd(secure.write(QStringLiteral("auth_token"), QStringLiteral("tok-Ωmega-1")));
    QCOMPARE(testing::runToEnd(secure.read(QStringLiteral("auth_token"))),
             std::optional<QString>(QStringLiteral("tok-Ωmega-1")));
    // A second write under the same key replaces the first value.
    testing::runToEnd(secure.write(QStringLiteral("auth_token"), QStringLiteral("tok-2")));
    QCOMPARE(testing::runToEnd(secure.read(QStringLiteral("auth_token"))),
             std::optional<QString>(QStringLiteral("tok-2")));
    testing::runToEnd(secure.remove(QStringLiteral("auth_token")));
    QCOMPARE(testing::runToEnd(secure.read(QStringLiteral("auth_token"))), std::nullopt);
    // Removing what is not there is not a failure.
    testing::runToEnd(secure.remove(QStringLiteral("auth_token")));
}

void StoresTest::keychainKeepsServicesApart() {
    KeychainStore first(QStringLiteral("VPN Lindra test A"));
    KeychainStore second(QStringLiteral("VPN Lindra test B"));
    testing::runToEnd(first.write(QStringLiteral("cached_vless_link"), QStringLiteral("vless://a@h:9443")));
    // The key is the same in both stores, so only the service name can keep the entries apart.
    QCOMPARE(testing::runToEnd(second.read(QStringLiteral("cached_vless_link"))), std::nullopt);
    testing::runToEnd(first.remove(QStringLiteral("cached_vless_link")));
}

void StoresTest::keychainSecretNeverLandsInPlainFiles() {
    KeychainStore secure(QStringLiteral("VPN Lindra test"));
    // Distinctive text, so that a match in some file can hardly be a coincidence.
    const QString secret = QStringLiteral("plain-text-canary-7f3a");
    testing::runToEnd(secure.write(QStringLiteral("auth_token"), secret));
    // The keyring stores its secrets encrypted: no file under the test's home holds the text.
    QDirIterator files(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // The search takes in hidden files and directories, since programs usually keep their data
    // under names that start with a dot.
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly))
            QVERIFY2(!file.readAll().contains(secret.toUtf8()), qPrintable(file.fileName()));
    }
    // Removed only after the search, because the secret has to be in the keyring while the files
    // are read.
    testing::runToEnd(secure.remove(QStringLiteral("auth_token")));
}

QTEST_GUILESS_MAIN(StoresTest)
#include "tst_stores.moc"
