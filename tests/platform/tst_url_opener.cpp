// Which addresses from the backend may go to the browser: https web pages with a host, strictly
// parsed, and nothing else.

#include "platform/url_opener.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class UrlOpenerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void webPageAddress_data() {
        QTest::addColumn<QString>("text");
        // What is opened, fully encoded; empty when the address is refused.
        QTest::addColumn<QString>("opened");

        QTest::newRow("payment page")
            << u"https://pay.example.com/pay/c-1?t=a%2Bb"_s << u"https://pay.example.com/pay/c-1?t=a%2Bb"_s;
        QTest::newRow("port and fragment")
            << u"https://pay.example.com:9443/p#top"_s << u"https://pay.example.com:9443/p#top"_s;
        QTest::newRow("address as host") << u"https://203.0.113.7/pay"_s << u"https://203.0.113.7/pay"_s;
        // The scheme's letter case means nothing; the browser gets it in lower case.
        QTest::newRow("upper-case scheme")
            << u"HTTPS://Pay.Example.COM/p"_s << u"https://pay.example.com/p"_s;
        // An international name goes out in its ASCII form, which shows what it is.
        QTest::newRow("international name")
            << u"https://пример.рф/оплата"_s
            << u"https://xn--e1afmkfd.xn--p1ai/%D0%BE%D0%BF%D0%BB%D0%B0%D1%82%D0%B0"_s;

        QTest::newRow("plain http") << u"http://pay.example.com/p"_s << QString();
        QTest::newRow("script") << u"javascript:alert(1)"_s << QString();
        QTest::newRow("script with slashes") << u"javascript://pay.example.com/%0Aalert(1)"_s << QString();
        QTest::newRow("local file") << u"file:///C:/Windows/System32/calc.exe"_s << QString();
        QTest::newRow("file on a share") << u"file://evil.example/share/pay.exe"_s << QString();
        QTest::newRow("share path") << u"\\\\evil.example\\share\\pay.exe"_s << QString();
        QTest::newRow("share behind the scheme") << u"https:\\\\evil.example\\share"_s << QString();
        QTest::newRow("backslash in the host") << u"https://pay.example.com\\@evil.example/"_s << QString();
        QTest::newRow("no host") << u"https:///pay"_s << QString();
        QTest::newRow("no slashes") << u"https:pay.example.com"_s << QString();
        QTest::newRow("scheme only") << u"https://"_s << QString();
        QTest::newRow("user") << u"https://pay.example.com@evil.example/pay"_s << QString();
        QTest::newRow("user and password") << u"https://user:secret@pay.example.com/"_s << QString();
        QTest::newRow("empty user") << u"https://@pay.example.com/"_s << QString();
        QTest::newRow("space in the host") << u"https://pay example.com/"_s << QString();
        QTest::newRow("leading space") << u" https://pay.example.com/"_s << QString();
        QTest::newRow("space in the path") << u"https://pay.example.com/a b"_s << QString();
        QTest::newRow("tab") << u"https://pay.example.com\t/"_s << QString();
        QTest::newRow("bad escape") << u"https://pay.example.com/%zz"_s << QString();
        QTest::newRow("bad host") << u"https://-pay-.example..com/"_s << QString();
        QTest::newRow("scheme with more") << u"https+x://pay.example.com/"_s << QString();
        QTest::newRow("garbage") << u"%%%"_s << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void webPageAddress() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        const QUrl address = ::webPageAddress(text);
        QCOMPARE(address.toString(QUrl::FullyEncoded), opened);
        QCOMPARE(address.isEmpty(), opened.isEmpty());
    }
};

QTEST_GUILESS_MAIN(UrlOpenerTest)
#include "tst_url_opener.moc"
