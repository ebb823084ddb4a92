// The pure parts of the transport: the fallback's response parser and chunked decoding, its request
// head, the URL rule, the pinned-host rule and the response record with its body text.

#include "api/pinned_http.h"
#include "common/errors.h"
#include "common/settings.h"
#include "support/test_support.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

namespace {

using testing::failureOf;

// Both addresses come from a block reserved for documentation, and .test is a reserved top-level
// domain, so none of these names belongs to a real host.
const QString kServerIp = QStringLiteral("198.51.100.7");
const QString kExitIp = QStringLiteral("198.51.100.9");
const QString kSuffix = QStringLiteral("wild.test");
// Server address, a dot and the suffix, written out in full so that initTestCase() can compare it
// with what the settings compute.
const QString kApiHost = QStringLiteral("198.51.100.7.wild.test");

} // namespace

// Most tests are pairs: a _data function fills a table, and the function of the same name runs
// once per row. QTEST compares a result with the column named in its second argument, so column
// names and those strings must stay in step.
class PinnedHttpTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests. The URL rule, the host rule and the Host line of the request
    // head depend on these settings, and if a check fails here Qt Test skips the test functions.
    void initTestCase() {
        QVERIFY(_settingsDir.isValid());
        QVERIFY(testing::useSettingsOverride(_settingsDir.path(), {
                                                                      {"VpnServerIp", kServerIp},
                                                                      {"ExpectedExitIp", kExitIp},
                                                                      {"WildcardDnsSuffix", kSuffix},
                                                                  }));
        QCOMPARE(appSettings().ApiHost(), kApiHost);
    }

    void parseHttpResponse_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<int>("status");
        QTest::addColumn<HttpResponse::Headers>("headers");
        QTest::addColumn<QByteArray>("body");

        // The blank after application/json is trimmed, and X-Tight needs none after its colon. A
        // line without a colon, or with nothing before it, is dropped without failing the whole
        // response.
        QTest::newRow("headers trimmed and lower-cased, odd lines skipped")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json \r\nX-Tight:value\r\n"
                          "no colon here\r\n:starts with colon\r\n\r\n{\"ok\":true}")
            << 200 << HttpResponse::Headers{{"content-type", "application/json"}, {"x-tight", "value"}}
            << QByteArray("{\"ok\":true}");
        // X-A and x-a become the same key once lower-cased, so the second value, 2, overwrites the
        // first.
        QTest::newRow("later header replaces earlier")
            << QByteArray("HTTP/1.0 404 Not Found\r\nX-A: 1\r\nx-a: 2\r\n\r\n") << 404
            << HttpResponse::Headers{{"x-a", "2"}} << QByteArray();
        // The encoding name is matched without regard to letter case, while the stored header
        // value keeps its capital C.
        QTest::newRow("chunked body decoded")
            << QByteArray("HTTP/1.1 201 Created\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
            << 201 << HttpResponse::Headers{{"transfer-encoding", "Chunked"}} << QByteArray("abc");
        // Only the first empty line separates head from body, so the later one stays in the body.
        // Several blanks before the status are accepted.
        QTest::newRow("body after the first empty line kept as is")
            << QByteArray("HTTP/1.1   503 Busy\r\n\r\nline\r\n\r\nmore") << 503 << HttpResponse::Headers{}
            << QByteArray("line\r\n\r\nmore");
        // The single byte E9 turns into U+FFFD instead of making the parse fail.
        QTest::newRow("byte above 127 in the head becomes the replacement character")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Name: caf\xe9\r\n\r\n") << 200
            << HttpResponse::Headers{{"x-name", QStringLiteral("caf\uFFFD")}} << QByteArray();
    }
    void parseHttpResponse() {
        QFETCH(QByteArray, received);
        const HttpResponse response = pinned_http::_parseHttpResponse(received);
        QTEST(response.status(), "status");
        QTEST(response.headers(), "headers");
        QTEST(response.body(), "body");
    }

    void parseHttpResponseFailures_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QString>("failure");

        // The version has no minor number, so no status is read and 0 is used. The response record
        // then refuses 0, with the same text as in responseRecord_data().
        QTest::newRow("HTTP/2 status line has no usable status")
            << QByteArray("HTTP/2 200\r\nContent-Length: 0\r\n\r\n")
            << QStringLiteral("Invalid argument(s): Invalid status code 0.");
        QTest::newRow("no status line")
            << QByteArray("hello\r\n\r\n") << QStringLiteral("Invalid argument(s): Invalid status code 0.");
        QTest::newRow("status below 100") << QByteArray("HTTP/1.1 99 Odd\r\n\r\n")
                                          << QStringLiteral("Invalid argument(s): Invalid status code 99.");
        // The header line is finished, but the empty line that ends the head never comes. This
        // counts as truncated, whatever length was declared.
        QTest::newRow("head without its end")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n")
            << QStringLiteral("HttpException: Truncated HTTPS response from API");
        QTest::newRow("nothing received")
            << QByteArray() << QStringLiteral("HttpException: Truncated HTTPS response from API");
        // Unlike a size that is not a number, which quietly ends the body, a negative size is an
        // error that passes out through the response parser.
        QTest::newRow("negative chunk size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nabcde\r\n0\r\n\r\n")
            << QStringLiteral("RangeError: Invalid chunk size: -5");
    }
    void parseHttpResponseFailures() {
        QFETCH(QByteArray, received);
        // If nothing is thrown, value_or() gives an empty string, which matches no row, so a
        // missing failure is also reported.
        QTEST(failureOf([&received] { pinned_http::_parseHttpResponse(received); }).value_or(QString()),
              "failure");
    }

    void decodeChunked_data() {
        QTest::addColumn<QByteArray>("chunked");
        QTest::addColumn<QByteArray>("decoded");

        // The size line is read only up to the semicolon: 4 takes Wiki, 5 takes pedia, and 0 ends
        // the body.
        QTest::newRow("chunks of 4 and 5 with an extension, then the zero chunk")
            << QByteArray("4\r\nWiki\r\n5;name=value\r\npedia\r\n0\r\n\r\n") << QByteArray("Wikipedia");
        // Sizes are hexadecimal, so A asks for 10 bytes. With only 3 there the chunk is dropped
        // whole, not returned in part, and no error is raised.
        QTest::newRow("size A with only 3 bytes") << QByteArray("A\r\nabc") << QByteArray();
        QTest::newRow("incomplete last chunk dropped")
            << QByteArray("3\r\nabc\r\nA\r\nxyz") << QByteArray("abc");
        QTest::newRow("trailers after the zero chunk ignored")
            << QByteArray("3\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n") << QByteArray("abc");
        // 1F is 1 × 16 + 15 = 31, hence the 31 letters. Blanks around the size are ignored.
        QTest::newRow("upper-case size with blanks")
            << QByteArray(" 1F \r\n" + QByteArray(31, 'x') + "\r\n0\r\n\r\n") << QByteArray(31, 'x');
        // Decoding stops at zz and returns what it has so far, so the second abc is not added.
        QTest::newRow("size that is not a number ends the body")
            << QByteArray("3\r\nabc\r\nzz\r\nabc\r\n") << QByteArray("abc");
        QTest::newRow("no line end at all") << QByteArray("5") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void decodeChunked() {
        QFETCH(QByteArray, chunked);
        QTEST(pinned_http::_decodeChunked(chunked), "decoded");
    }

    // Checks the kind of the error, not its text. The size -1A is a valid negative hexadecimal
    // number, so it must not be taken for the unreadable size that merely ends the body.
    void decodeChunkedNegativeSize() {
        try {
            pinned_http::_decodeChunked("-1A\r\nabc\r\n");
            QFAIL("a negative chunk size was accepted");
        } catch (const AppError& error) {
            QCOMPARE(error.kind(), AppError::Kind::Range);
        }
    }

    // A result of -1 means not found. The start column applies to _findCrLf only;
    // _indexOfHeaderEnd gets no start and searches the whole array.
    void byteSearch_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("start");
        QTest::addColumn<qsizetype>("crLf");
        QTest::addColumn<qsizetype>("headerEnd");

        // Both searches return the index of the first CR of the match, here 1, not the position
        // after it. The values are cast to qsizetype because Qt Test needs the exact column type.
        QTest::newRow("head end after one line")
            << QByteArray("a\r\n\r\nb") << qsizetype(0) << qsizetype(1) << qsizetype(1);
        // Index 3 is the LF of the first pair, so that pair no longer counts and the next one, at
        // 6, is found.
        QTest::newRow("search from a later start")
            << QByteArray("ab\r\ncd\r\n") << qsizetype(3) << qsizetype(6) << qsizetype(-1);
        QTest::newRow("start on the CR")
            << QByteArray("ab\r\n") << qsizetype(2) << qsizetype(2) << qsizetype(-1);
        // A CR as the last byte has no LF after it; the search must report no match without
        // reading past the end.
        QTest::newRow("lone CR at the end")
            << QByteArray("ab\r") << qsizetype(0) << qsizetype(-1) << qsizetype(-1);
        QTest::newRow("three of four bytes")
            << QByteArray("\r\n\r") << qsizetype(1) << qsizetype(-1) << qsizetype(-1);
        // The four-byte sequence occurs at 0 and again at 2, and the first one wins. A result of 0
        // is a real match and must not be confused with -1.
        QTest::newRow("empty head") << QByteArray("\r\n\r\n\r\n") << qsizetype(0) << qsizetype(0)
                                    << qsizetype(0);
    }
    void byteSearch() {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, start);
        QTEST(pinned_http::_findCrLf(bytes, start), "crLf");
        QTEST(pinned_http::_indexOfHeaderEnd(bytes), "headerEnd");
    }

    void holdsDeclaredBody_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<bool>("complete");

        QTest::newRow("declared body complete")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << true;
        QTest::newRow("one byte missing")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab") << false;
        QTest::newRow("upper case, no blank")
            << QByteArray("HTTP/1.1 200 OK\r\nCONTENT-LENGTH:0\r\n\r\n") << true;
        // Without a declared length the bytes alone cannot show that the body is complete, so the
        // answer is false even though abc has arrived.
        QTest::newRow("no length declared") << QByteArray("HTTP/1.1 200 OK\r\n\r\nabc") << false;
        // A length of 0 is not enough: the head must have reached its empty line first.
        QTest::newRow("head not complete") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n") << false;
    }
    void holdsDeclaredBody() {
        QFETCH(QByteArray, received);
        QTEST(pinned_http::_holdsDeclaredBody(received), "complete");
    }

    void requestHead_data() {
        QTest::addColumn<QUrl>("uri");
        QTest::addColumn<HeaderList>("headers");
        QTest::addColumn<std::optional<QByteArray>>("body");
        QTest::addColumn<QByteArray>("head");

        // These two lines come right after the request line in each row. Host is the API host
        // without a port, even when the URL names port 9443 or another host.
        const QByteArray fixed = "Host: " + kApiHost.toLatin1() + "\r\nConnection: close\r\n";
        // The body has 17 bytes, which gives the Content-Length line added after the caller's
        // headers. The body itself is not part of the head.
        QTest::newRow("sign-in request")
            << QUrl("https://" + kApiHost + ":9443/api/auth/login")
            << HeaderList{{"Content-Type", "application/json; charset=utf-8"}}
            << std::optional<QByteArray>("{\"email\":\"a@b.c\"}")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\n" + fixed +
                          "Accept: application/json\r\nContent-Type: application/json; charset=utf-8\r\n"
                          "Content-Length: 17\r\n\r\n");
        // Accept keeps its place with the new value, and X-Trace follows it. With no body there is
        // no Content-Length line.
        QTest::newRow("caller's header replaces the value in its place")
            << QUrl("https://" + kApiHost + "/a") << HeaderList{{"Accept", "text/plain"}, {"X-Trace", "7"}}
            << std::optional<QByteArray>()
            << QByteArray("POST /a HTTP/1.1\r\n" + fixed + "Accept: text/plain\r\nX-Trace: 7\r\n\r\n");
        // Replacement needs the exact spelling of the name, so accept does not replace Accept and
        // both lines are sent.
        QTest::newRow("name in other letter case is added")
            << QUrl("https://" + kApiHost + "/a") << HeaderList{{"accept", "text/plain"}}
            << std::optional<QByteArray>()
            << QByteArray("POST /a HTTP/1.1\r\n" + fixed +
                          "Accept: application/json\r\naccept: text/plain\r\n\r\n");
        // Content-Length is the exception: it is looked for in any letter case, so a second length
        // line is not added.
        QTest::newRow("caller's content-length in any letter case wins")
            << QUrl("https://" + kApiHost + "/a") << HeaderList{{"content-LENGTH", "2"}}
            << std::optional<QByteArray>("{}")
            << QByteArray("POST /a HTTP/1.1\r\n" + fixed +
                          "Accept: application/json\r\ncontent-LENGTH: 2\r\n\r\n");
        // An optional holding an empty array is a body of length 0 and is declared. An optional
        // without a value, as in the rows around it, declares nothing.
        QTest::newRow("empty body declares length 0")
            << QUrl("https://" + kApiHost + "/a") << HeaderList{} << std::optional<QByteArray>(QByteArray())
            << QByteArray("POST /a HTTP/1.1\r\n" + fixed +
                          "Accept: application/json\r\nContent-Length: 0\r\n\r\n");
        // Only the path and query are taken from the URL, and %20 must stay encoded because a raw
        // blank would split the request line.
        QTest::newRow("query kept, host, port and scheme of the URL ignored")
            << QUrl("http://other.example:81/p/q?x=1&y=%20") << HeaderList{} << std::optional<QByteArray>()
            << QByteArray("POST /p/q?x=1&y=%20 HTTP/1.1\r\n" + fixed + "Accept: application/json\r\n\r\n");
        QTest::newRow("empty path becomes /")
            << QUrl("https://" + kApiHost) << HeaderList{} << std::optional<QByteArray>()
            << QByteArray("POST / HTTP/1.1\r\n" + fixed + "Accept: application/json\r\n\r\n");
    }
    void requestHead() {
        QFETCH(QUrl, uri);
        QFETCH(HeaderList, headers);
        QFETCH(std::optional<QByteArray>, body);
        QTEST(pinned_http::_requestHead(uri, headers, body), "head");
    }

    void requestHeadRejectsUnsafeHeaders_data() {
        QTest::addColumn<HeaderList>("headers");
        // Written as is, this value would end its line and add a header of its own, so the head
        // builder must throw instead.
        QTest::newRow("line break in a value") << HeaderList{{"X-A", "1\r\nX-Injected: 1"}};
        QTest::newRow("line break in a name") << HeaderList{{"X-A\nX-B", "1"}};
        QTest::newRow("non-ASCII value") << HeaderList{{"X-A", QStringLiteral("caf\u00e9")}};
    }
    void requestHeadRejectsUnsafeHeaders() {
        QFETCH(HeaderList, headers);
        const auto failure =
            failureOf([&headers] { pinned_http::_requestHead(QUrl("https://h/a"), headers, std::nullopt); });
        QVERIFY(failure.has_value());
        // Only the start of the message is compared, so its details may change. The check before
        // it makes sure there is a message to read.
        QVERIFY2(failure->startsWith("Invalid argument(s): "), qPrintable(*failure));
    }

    void normalizeApiUri_data() {
        QTest::addColumn<QUrl>("uri");
        QTest::addColumn<QUrl>("normalized");

        // On a pinned host the scheme becomes https, and a missing port becomes 9443.
        QTest::newRow("plain http on the server address, no port")
            << QUrl("http://" + kServerIp + "/api/auth/login")
            << QUrl("https://" + kServerIp + ":9443/api/auth/login");
        // Only a missing port, 80 and 443 are replaced in these rows; an explicit 8443 or 9000
        // stays.
        QTest::newRow("https on the API host with port 8443 unchanged")
            << QUrl("https://" + kApiHost + ":8443/api/x") << QUrl("https://" + kApiHost + ":8443/api/x");
        // For a host that is not pinned even the http scheme is left alone.
        QTest::newRow("other host untouched")
            << QUrl("http://example.org/api") << QUrl("http://example.org/api");
        QTest::newRow("port 80 becomes 9443")
            << QUrl("http://" + kServerIp + ":80/a?b=1") << QUrl("https://" + kServerIp + ":9443/a?b=1");
        QTest::newRow("port 443 becomes 9443")
            << QUrl("https://" + kApiHost + ":443/a") << QUrl("https://" + kApiHost + ":9443/a");
        QTest::newRow("API host in capitals")
            << QUrl("http://198.51.100.7.WILD.TEST/") << QUrl("https://" + kApiHost + ":9443/");
        QTest::newRow("host under the suffix, other port kept")
            << QUrl("http://x.wild.test:9000/") << QUrl("https://x.wild.test:9000/");
    }
    void normalizeApiUri() {
        QFETCH(QUrl, uri);
        // The leading :: is needed because this slot has the same name as the function under test
        // and would hide it.
        QTEST(::normalizeApiUri(uri), "normalized");
    }

    void isPinnedApiHost_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("pinned");

        // Blanks and tabs around the host are removed and letter case is ignored before comparing.
        QTest::newRow("API host in capitals with blanks") << "  198.51.100.7.WILD.TEST \t" << true;
        QTest::newRow("server address") << kServerIp << true;
        // The exit address only has to occur somewhere in the host, so a longer name that contains
        // it is pinned too.
        QTest::newRow("host containing the exit address") << "198.51.100.9.example.org" << true;
        QTest::newRow("host under the suffix") << "anything.wild.test" << true;
        // The match is on the suffix with its leading dot. Without it notwild.test would pass, and
        // for the same reason the bare suffix in the next row does not.
        QTest::newRow("suffix without the dot before it") << "notwild.test" << false;
        QTest::newRow("the suffix alone") << kSuffix << false;
        QTest::newRow("unrelated host") << "example.org" << false;
        QTest::newRow("neighbouring address") << "198.51.100.8" << false;
    }
    void isPinnedApiHost() {
        QFETCH(QString, host);
        QTEST(::isPinnedApiHost(host), "pinned");
    }

    // An empty failure means the status is accepted. 100 and 99 mark the two sides of the lower
    // limit.
    void responseRecord_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::newRow("100 is the lowest status") << 100 << QString();
        QTest::newRow("599") << 599 << QString();
        QTest::newRow("99") << 99 << QStringLiteral("Invalid argument(s): Invalid status code 99.");
        QTest::newRow("0") << 0 << QStringLiteral("Invalid argument(s): Invalid status code 0.");
        QTest::newRow("negative") << -1 << QStringLiteral("Invalid argument(s): Invalid status code -1.");
    }
    void responseRecord() {
        QFETCH(int, status);
        // If the constructor throws inside emplace(), the optional stays empty and the field
        // checks below are skipped.
        std::optional<HttpResponse> made;
        const auto failure = failureOf([&] {
            made.emplace(status, HttpResponse::Headers{{"X-Mixed", "v"}}, "b");
        });
        QTEST(failure.value_or(QString()), "failure");
        if (made) {
            QCOMPARE(made->status(), status);
            // The constructor lower-cases header names itself, so this holds for responses not
            // built by the parser too. The extra parentheses keep the macro from splitting its
            // argument at the comma in the braces.
            QCOMPARE(made->headers(), (HttpResponse::Headers{{"x-mixed", "v"}}));
            QCOMPARE(made->body(), QByteArray("b"));
        }
    }

    // A charset named in the content type decides the decoding. Without one, JSON is read as UTF-8
    // and other types as Latin-1. A non-empty failure column holds only the start of the expected
    // message.
    void bodyText_data() {
        QTest::addColumn<std::optional<QString>>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("failure");

        const QByteArray utf8 = "caf\xc3\xa9";
        const QString cafe = QStringLiteral("caf\u00e9");
        using Type = std::optional<QString>;
        QTest::newRow("JSON without charset is UTF-8")
            << Type("application/json") << utf8 << cafe << QString();
        QTest::newRow("JSON type in capitals with other parameters")
            << Type("Application/JSON; q=1") << utf8 << cafe << QString();
        // Latin-1 maps each byte to one character, so the two UTF-8 bytes C3 A9 come out as two
        // characters instead of é.
        QTest::newRow("text without charset is Latin-1")
            << Type("text/plain") << utf8 << QStringLiteral("caf\u00c3\u00a9") << QString();
        QTest::newRow("no content type is Latin-1") << Type() << QByteArray("caf\xe9") << cafe << QString();
        QTest::newRow("named UTF-8, quoted and in capitals")
            << Type("text/html; charset=\"UTF-8\"") << utf8 << cafe << QString();
        // The named charset outranks the JSON default: the single byte E9 would not be valid UTF-8
        // here.
        QTest::newRow("JSON with a named Latin-1 charset")
            << Type("application/json; charset=iso-8859-1") << QByteArray("caf\xe9") << cafe << QString();
        QTest::newRow("unknown charset falls back to Latin-1")
            << Type("text/plain; charset=koi8-r") << QByteArray("caf\xe9") << cafe << QString();
        QTest::newRow("ASCII") << Type("text/plain; charset=us-ascii") << QByteArray("abc") << "abc"
                               << QString();
        // FF cannot occur in UTF-8. Decoding is strict, so it raises an error instead of inserting
        // a replacement character as the header parser does.
        QTest::newRow("malformed UTF-8 fails") << Type("application/json") << QByteArray("\xff{}")
                                               << QString() << QStringLiteral("FormatException: ");
        // C3 announces a two-byte character, but the body ends before the second byte.
        QTest::newRow("cut UTF-8 sequence fails") << Type("application/json") << QByteArray("caf\xc3")
                                                  << QString() << QStringLiteral("FormatException: ");
        // These three bytes would encode U+D800, a surrogate, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate fails")
            << Type("text/plain; charset=utf-8") << QByteArray("\xed\xa0\x80") << QString()
            << QStringLiteral("FormatException: ");
        // A named ASCII charset is strict about bytes above 127, while an unknown charset falls
        // back to Latin-1 and accepts the same E9.
        QTest::newRow("byte above 127 in ASCII fails")
            << Type("text/plain; charset=ascii") << QByteArray("caf\xe9") << QString()
            << QStringLiteral("FormatException: ");
    }
    void bodyText() {
        QFETCH(std::optional<QString>, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        HttpResponse::Headers headers;
        // A content type without a value leaves the header out, which is not the same as sending
        // an empty one.
        if (contentType)
            headers.insert(QStringLiteral("Content-Type"), *contentType);
        const HttpResponse response(200, headers, body);
        QString text;
        const auto raised = failureOf([&] { text = response.bodyText(); });
        // An empty failure column means the text must decode. Any error raised is then shown as
        // the message of the failed check.
        if (failure.isEmpty()) {
            QVERIFY2(!raised, qPrintable(raised.value_or(QString())));
            QTEST(text, "text");
        } else {
            QVERIFY(raised.has_value());
            QVERIFY2(raised->startsWith(failure), qPrintable(*raised));
        }
    }

private:
    // Held as a member so that the directory with the settings override lasts for the whole run;
    // QTemporaryDir deletes it when the test object is destroyed.
    QTemporaryDir _settingsDir;
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below supplies
// the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(PinnedHttpTest)
#include "tst_pinned_http.moc"
