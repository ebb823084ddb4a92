// Secrets never reach a log in clear: the redacting helper, and the debug lines the API layer
// leaves where it swallows a failure.

#include "api/api_client.h"
#include "common/errors.h"
#include "common/logging.h"
#include "platform/key_value_store.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {

// Qt's message handler is a plain function and can't carry state, so the running test puts the
// address of its list here. While it is null, messages are dropped.
QStringList* capturedLines = nullptr;

void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    // The category goes in front, as in "vl.api text", so a test can check where a line came from.
    if (capturedLines)
        *capturedLines << QString::fromLatin1(context.category) + QLatin1Char(' ') + message;
}

// A secure store whose failures quote what they were given, as a careless backend library might.
class QuotingStore final : public KeyValueStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        throw AppError::plain(QStringLiteral("cannot read ") + key);
        // Never reached, but it makes the function a coroutine: the exception then travels in the
        // task and comes out where the task is awaited, not at the call.
        co_return std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        // Quotes the value as well as the key, so an unredacted log of this error would hold the
        // whole link.
        throw AppError::plain(QStringLiteral("cannot write %1=%2").arg(key, value));
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        throw AppError::plain(QStringLiteral("cannot remove ") + key);
        co_return;
    }
};

const QString kUserId = QStringLiteral("3f2a9c1e-7b44-4d0a-9e61-0c5b8a7d2f10");
const QString kLink =
    QStringLiteral("vless://") + kUserId + QStringLiteral("@vpn.example.com:443?type=tcp#x");

} // namespace

// Checks the redacting helpers on their own first, then the log lines that ApiClient leaves when
// its secure store throws.
class LoggingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secretsInText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("redacted");
        QTest::newRow("bearer token") << "Authorization: Bearer eyJhbGciOi.x-y_z"
                                      << "Authorization: Bearer ***";
        QTest::newRow("token field in JSON") << R"({"token":"tok-123","days":3})"
                                             << R"({"token":"***","days":3})";
        // The mask has to stop at the ampersand, so that the next parameter survives.
        QTest::newRow("status token in a query") << "/api/payments/status/c1?status_token=s3cr3t&x=1"
                                                 << "/api/payments/status/c1?status_token=***&x=1";
        // The first eight characters of the id stay, enough to tell users apart in a log.
        QTest::newRow("VLESS user id") << kLink << "vless://3f2a9c1e***@vpn.example.com:443?type=tcp#x";
        // An id shorter than eight characters is kept whole and still gets the mask.
        QTest::newRow("short user id") << "vless://abc@10.0.0.1:443"
                                       << "vless://abc***@10.0.0.1:443";
        QTest::newRow("e-mail") << "signed in as Alice.B+vpn@mail.example.org."
                                << "signed in as ***@mail.example.org.";
        QTest::newRow("nothing secret") << "HTTP 502 from 127.0.0.1:9443"
                                        << "HTTP 502 from 127.0.0.1:9443";
    }
    void secretsInText() {
        QFETCH(QString, text);
        QTEST(redact::secrets(text), "redacted");
    }

    void singleValues() {
        QCOMPARE(redact::token(QStringLiteral("tok-123")), QStringLiteral("***"));
        // An empty token stays empty, so a log can tell "no token" from a hidden one.
        QCOMPARE(redact::token(QString()), QString());
        QCOMPARE(redact::email(QStringLiteral("me@x.io")), QStringLiteral("***@x.io"));
        // Without an @ there is no domain to keep, so the whole text is masked.
        QCOMPARE(redact::email(QStringLiteral("not an address")), QStringLiteral("***"));
        QCOMPARE(redact::vlessLink(kLink),
                 QStringLiteral("vless://3f2a9c1e***@vpn.example.com:443?type=tcp#x"));
    }

    // Every swallowed store failure leaves one debug line in "vl.api", with no secret in it.
    void swallowedFailuresLeaveRedactedDebugLines() {
        QStringList lines;
        capturedLines = &lines;
        QLoggingCategory::setFilterRules(QStringLiteral("vl.api.debug=true"));
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        // Runs on every way out, also when a failed check returns early. Declared after `lines`,
        // it is destroyed first, so the handler is gone before the list it writes to.
        const auto restore = qScopeGuard([previous] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
            capturedLines = nullptr;
        });
        MemoryKeyValueStore preferences;
        QuotingStore secure;
        const ApiClient client(preferences, secure, {}, {QStringLiteral("https://127.0.0.1:9")});

        testing::runToEnd(api_client::_cacheVlessLink(client, QStringLiteral("Me.Myself@x.io"), kLink));
        // A failed read must look like an absent token to the caller.
        QCOMPARE(testing::runToEnd(client.getToken()), std::nullopt);

        // One line for the failed write of the link and one for the failed read of the token.
        QCOMPARE(lines.size(), 2);
        for (const QString& line : std::as_const(lines)) {
            QVERIFY2(line.startsWith(QLatin1String("vl.api ")), qPrintable(line));
            // The part after the eighth character is looked for separately, to catch an id whose
            // tail is logged without its head.
            for (const QString& secret : {kUserId, kUserId.mid(8), QStringLiteral("Me.Myself")})
                QVERIFY2(!line.contains(secret), qPrintable(line));
        }
        // Shows that the link was logged in its redacted form, not merely left out.
        QVERIFY2(lines.first().contains(QLatin1String("vless://3f2a9c1e***@")), qPrintable(lines.first()));
    }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "tst_logging.moc"
