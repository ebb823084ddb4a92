/*
 * Keeps what tests have scripted in memory and changes it through requests under "/__mock/".
 * handle() picks the control by method and path; the controls that script an answer turn their
 * JSON body into a Delivery with deliveryFrom() and store it as a fault, a served file, the
 * country or the IP echo. Those are read back through takeFault(), file(), countryCode() and
 * ipEcho(), of which only takeFault() uses up what it returns. A script is checked in full before
 * it is stored, so a refused one leaves the earlier answers in place.
 */
#include "test_controls.h"

#include "backend_state.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>

namespace {

constexpr qsizetype LogLimit = 1000;
const QByteArray PlainText = "text/plain; charset=utf-8";

// The starting answer, also used by reset() and as the fallback of setCountry(). Together they
// keep the rule that _country holds a reply at all times.
Delivery defaultCountry() {
    Delivery delivery;
    delivery.reply = HttpReply::text(200, "US", PlainText);
    return delivery;
}

bool holdsLineBreak(const QByteArray& text) {
    return text.contains('\r') || text.contains('\n');
}

// The "headers" object of a script ({"Name": "value", ...}, in order). A line break would end the
// head early, so names and values holding one are refused, as are empty names and names with ":".
std::optional<HeaderList> headersFrom(const Json& script, QString& problem) {
    HeaderList headers;
    // Absent headers are a success with an empty list; only nullopt means failure, and then
    // `problem` holds the text for the 400 answer.
    if (!script.contains("headers"))
        return headers;
    const Json& given = script.at("headers");
    if (!given.is_object()) {
        problem = QStringLiteral("\"headers\" must be an object of texts");
        return std::nullopt;
    }
    for (const auto& [key, value] : given.items()) {
        const QByteArray name = QByteArray::fromStdString(key);
        if (!value.is_string()) {
            problem = QStringLiteral("the value of header %1 must be a text").arg(QString::fromUtf8(name));
            return std::nullopt;
        }
        const QByteArray text = QByteArray::fromStdString(value.get<std::string>());
        if (name.isEmpty() || name.contains(':') || holdsLineBreak(name) || holdsLineBreak(text)) {
            // The name is percent-encoded in the message because it may hold the very line break
            // it is refused for: a line feed is shown as "%0A".
            problem = QStringLiteral("header %1 is refused: names and values may not hold CR or LF, "
                                     "names may not be empty or hold \":\"")
                          .arg(QString::fromUtf8(name.toPercentEncoding()));
            return std::nullopt;
        }
        headers.append({name, text});
    }
    return headers;
}

// A delivery from its JSON form: "action" ("answer", "stall" or "close"), "status", "body" (text)
// or "json" (any value), "content_type", "delay_ms", "chunked", "stall_after_bytes", "close",
// "headers". Without "status", "body" and "json" the real handler answers.
std::optional<Delivery> deliveryFrom(const Json& script, QString& problem) {
    Delivery delivery;
    std::optional<HeaderList> headers = headersFrom(script, problem);
    if (!headers)
        return std::nullopt;
    delivery.headers = std::move(*headers);
    const QString action = json::textOrNone(script, "action").value_or(QStringLiteral("answer"));
    if (action == QLatin1String("stall"))
        delivery.action = Delivery::Action::Stall;
    else if (action == QLatin1String("close"))
        delivery.action = Delivery::Action::Close;
    else if (action != QLatin1String("answer")) {
        problem = QStringLiteral("unknown action ") + action;
        return std::nullopt;
    }
    const std::optional<qint64> status = json::integerTruncated(script, "status");
    // The mere presence of "body" or "json" counts, whatever its value. {"status": 503} gives a
    // 503 with an empty text body, {"body": "x"} a 200 with "x", and {"delay_ms": 500} no reply at
    // all, which leaves the answer to the real handler.
    if (status || script.contains("body") || script.contains("json")) {
        HttpReply reply;
        reply.status = static_cast<int>(status.value_or(200));
        // "json" wins when both are given, and keeps the content type a new HttpReply starts with.
        if (script.contains("json")) {
            reply.body = json::dumpCompact(script["json"]);
        } else {
            reply.body = json::textOrNone(script, "body").value_or(QString()).toUtf8();
            reply.contentType = PlainText;
        }
        // Looked at only when a reply is scripted; without one, "content_type" has no effect here.
        if (const auto type = json::textOrNone(script, "content_type"))
            reply.contentType = type->toLatin1();
        delivery.reply = reply;
    }
    delivery.delayMs = static_cast<int>(json::integerTruncated(script, "delay_ms").value_or(0));
    delivery.chunked = jsonFlag(script, "chunked");
    // -1 stands for no stall, because 0 is a value of its own: the head is sent and no body byte.
    delivery.stallAfterBytes = json::integerTruncated(script, "stall_after_bytes").value_or(-1);
    delivery.close = jsonFlag(script, "close");
    return delivery;
}

// The keys of `extra` are merged in beside "ok": {"queued": 2} gives {"ok": true, "queued": 2}. An
// "ok" in `extra` would replace the true.
HttpReply ok(const Json& extra = Json::object()) {
    Json answer = {{"ok", true}};
    answer.update(extra);
    return HttpReply::json(200, answer);
}

} // namespace

// `state` is kept by reference and must outlive this object. _country needs a starting value
// because a plain Delivery has no reply, whereas ipEcho() fills in its own at each call.
TestControls::TestControls(BackendState& state, std::function<void()> resetState, QString filesRoot)
    : _state(state), _resetState(std::move(resetState)), _filesRoot(std::move(filesRoot)),
      _country(defaultCountry()) {}

std::optional<HttpReply> TestControls::handle(const HttpRequest& request) {
    static const std::array<Route<TestControls>, 14> routes{{
        {"GET", "/__mock/state", false, &TestControls::state},
        {"POST", "/__mock/reset", false, &TestControls::reset},
        {"POST", "/__mock/accounts", false, &TestControls::upsertAccount},
        {"POST", "/__mock/pay", false, &TestControls::pay},
        {"POST", "/__mock/faults", false, &TestControls::addFault},
        {"DELETE", "/__mock/faults", false, &TestControls::clearFaults},
        {"POST", "/__mock/country", false, &TestControls::setCountry},
        {"POST", "/__mock/ip-echo", false, &TestControls::setIpEcho},
        {"DELETE", "/__mock/ip-echo", false, &TestControls::clearIpEcho},
        {"GET", "/__mock/connections", false, &TestControls::connections},
        {"POST", "/__mock/files", false, &TestControls::addFile},
        {"DELETE", "/__mock/files", false, &TestControls::clearFiles},
        {"GET", "/__mock/requests", false, &TestControls::requests},
        {"DELETE", "/__mock/requests", false, &TestControls::clearRequests},
    }};
    // From here on a path under "/__mock/" gets an answer in any case, a 404 if no route takes it,
    // so a mistyped control never falls through to the other handlers.
    if (!request.path.startsWith(QStringLiteral("/__mock/")))
        return std::nullopt;
    return dispatch(this, routes, request).value_or(HttpReply::detail(404, QStringLiteral("Not Found")));
}

void TestControls::record(const HttpRequest& request) {
    Json headers = Json::object();
    // Names are stored in lower case, so a test finds them however the client wrote them. Of a
    // repeated header the last value stays: "Accept: a" followed by "accept: b" leaves "b".
    for (const auto& [name, value] : request.headers)
        headers[name.toLower().toStdString()] = value.toStdString();
    const Json entry = {{"method", request.method.toStdString()},
                        {"path", json::str(request.path)},
                        {"query", json::str(request.query.toString(QUrl::FullyEncoded))},
                        {"headers", headers},
                        {"body", json::str(QString::fromUtf8(request.body))}};
    _log.append(entry);
    // Each call adds one entry, so removing one is enough to hold the limit: the 1001st request
    // pushes out the oldest.
    if (_log.size() > LogLimit)
        _log.removeFirst();
}

// Faults are tried in the order they were added, and the first match wins. With two for the same
// path, counts 2 and 1, the first two requests get the first fault, the third gets the second, and
// the fourth gets none. The path must be equal as a whole; the query plays no part.
std::optional<Delivery> TestControls::takeFault(const HttpRequest& request) {
    for (qsizetype i = 0; i < _faults.size(); ++i) {
        Fault& fault = _faults[i];
        if (fault.path != request.path || (!fault.method.isEmpty() && fault.method != request.method))
            continue;
        // A copy, because `fault` refers into the list and is gone after removeAt().
        const Delivery delivery = fault.delivery;
        // The count is lowered before it is tested, so a fault with count 0 or less still serves
        // one request.
        if (--fault.remaining <= 0)
            _faults.removeAt(i);
        return delivery;
    }
    return std::nullopt;
}

// Unlike a fault, a file is not used up and answers each GET of its path until it is replaced or
// cleared.
std::optional<Delivery> TestControls::file(const HttpRequest& request) const {
    if (request.method != "GET")
        return std::nullopt;
    for (const ServedFile& served : _files) {
        if (served.path == request.path)
            return served.delivery;
    }
    return std::nullopt;
}

HttpReply TestControls::state(const HttpRequest&) {
    return HttpReply::json(200, _state.toJson());
}

// Brings the scripted answers and the log back to their start and leaves the backend's data to the
// callback. The count of accepted connections is not reset, so a test must compare it with an
// earlier reading.
HttpReply TestControls::reset(const HttpRequest&) {
    _resetState();
    _faults.clear();
    _files.clear();
    _log.clear();
    _country = defaultCountry();
    _ipEchoAddress.reset();
    _ipEchoByCaller.clear();
    _ipEcho = {};
    return ok();
}

HttpReply TestControls::upsertAccount(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    // A missing JSON object and an account that is not accepted both end as no email, hence the
    // single 400 below. commit() is reached only after a successful change.
    const std::optional<QString> email = body ? _state.upsertAccount(*body) : std::nullopt;
    if (!email)
        return HttpReply::detail(400, QStringLiteral("an account object with \"email\" is expected"));
    _state.commit();
    return ok({{"email", json::str(*email)}});
}

// Pays by contract id alone, without the status token that the payment page asks for. A missing
// body or id is looked up as an empty text and ends in the same 404 as an unknown one.
HttpReply TestControls::pay(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    const QString contractId = body ? json::textOrNone(*body, "contract_id").value_or(QString()) : QString();
    const auto found = _state.payments.find(contractId);
    if (found == _state.payments.end())
        return HttpReply::detail(404, QStringLiteral("Payment not found"));
    _state.markPaid(found->second);
    return ok();
}

HttpReply TestControls::addFault(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    const QString path = body ? json::textOrNone(*body, "path").value_or(QString()) : QString();
    // Without a JSON object the path is empty and fails this test, so *body below is read only
    // when there is one.
    if (!path.startsWith(QLatin1Char('/')))
        return HttpReply::detail(400, QStringLiteral("\"path\" is expected"));
    QString problem;
    const std::optional<Delivery> delivery = deliveryFrom(*body, problem);
    if (!delivery)
        return HttpReply::detail(400, problem);
    // The method is put in upper case because takeFault() compares it exactly: "post" becomes
    // "POST". Left out, it stays empty and matches any method; a missing count means one request.
    Fault fault{json::textOrNone(*body, "method").value_or(QString()).toUpper().toLatin1(), path,
                static_cast<int>(json::integerTruncated(*body, "count").value_or(1)), *delivery};
    _faults.append(fault);
    // The number is the length of the whole queue, faults for other paths included.
    return ok({{"queued", _faults.size()}});
}

HttpReply TestControls::clearFaults(const HttpRequest&) {
    _faults.clear();
    return ok();
}

HttpReply TestControls::setCountry(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    // The message for a body that is no JSON object; deliveryFrom() replaces it when it refuses a
    // script.
    QString problem = QStringLiteral("a JSON object is expected");
    const std::optional<Delivery> delivery = body ? deliveryFrom(*body, problem) : std::nullopt;
    if (!delivery)
        return HttpReply::detail(400, problem);
    _country = *delivery;
    // A script with delivery fields only, such as {"delay_ms": 500}, keeps "US" as its text and
    // gets the delay.
    if (!_country.reply)
        _country.reply = defaultCountry().reply;
    return ok();
}

Delivery TestControls::ipEcho(const HttpRequest& request) const {
    Delivery delivery = _ipEcho;
    // Of a scripted reply only the status is used; body and content type are set anew on this
    // copy, so the stored script does not change.
    const int status = delivery.reply ? delivery.reply->status : 200;
    // The text set for this caller comes first, then the common one, then the caller's own
    // address. contains() is asked rather than the value tested, because an empty text is a valid
    // scripted answer.
    const QByteArray address = _ipEchoByCaller.contains(request.peerAddress)
                                   ? _ipEchoByCaller.value(request.peerAddress)
                                   : _ipEchoAddress.value_or(request.peerAddress.toLatin1());
    delivery.reply = HttpReply::text(status, address, PlainText);
    return delivery;
}

// {"address": text, "status": N, "delay_ms": N} and the other delivery fields; the address text is
// the body as it is (so it may be anything a real service could send), the caller's address when
// absent or null; the status alone keeps that address in the body. With "caller": an address
// text, only the body for requests from that caller is set (the delivery stays as it was).
HttpReply TestControls::setIpEcho(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    if (!body)
        return HttpReply::detail(400, QStringLiteral("a JSON object is expected"));
    if (const std::optional<QString> caller = json::textOrNone(*body, "caller")) {
        const std::optional<QString> address = json::textOrNone(*body, "address");
        // Without an address the caller's entry is removed, and that caller gets the common answer
        // again.
        if (!address)
            _ipEchoByCaller.remove(*caller);
        else
            _ipEchoByCaller.insert(*caller, address->toUtf8());
        return ok();
    }
    // Tells a missing or null address, which means the caller's own, from a given text, which may
    // be empty.
    std::optional<QByteArray> address;
    if (body->contains("address") && !body->at("address").is_null()) {
        if (!body->at("address").is_string())
            return HttpReply::detail(400, QStringLiteral("\"address\" must be a text"));
        address = QByteArray::fromStdString(body->at("address").get<std::string>());
    }
    // "body" and "json" are taken out because the address is the body here. What is left produces
    // a reply only through "status", the one part of it ipEcho() reads.
    Json script = *body;
    script.erase("address");
    script.erase("body");
    script.erase("json");
    QString problem;
    const std::optional<Delivery> delivery = deliveryFrom(script, problem);
    if (!delivery)
        return HttpReply::detail(400, problem);
    // Replaces the common answer as a whole: a script without "address" also drops an earlier
    // text. Entries for single callers stay and still come first.
    _ipEchoAddress = address;
    _ipEcho = *delivery;
    return ok();
}

HttpReply TestControls::clearIpEcho(const HttpRequest&) {
    _ipEchoAddress.reset();
    _ipEchoByCaller.clear();
    _ipEcho = {};
    return ok();
}

HttpReply TestControls::connections(const HttpRequest&) {
    return HttpReply::json(200, Json{{"accepted", _acceptedConnections}});
}

HttpReply TestControls::addFile(const HttpRequest& request) {
    const std::optional<Json> body = request.jsonObject();
    const QString path = body ? json::textOrNone(*body, "path").value_or(QString()) : QString();
    const QString localFile = body ? json::textOrNone(*body, "file").value_or(QString()) : QString();
    if (!path.startsWith(QLatin1Char('/')) || localFile.isEmpty())
        return HttpReply::detail(400, QStringLiteral("\"path\" and \"file\" are expected"));
    // Only what lies in the folder, before and after ".." and links are resolved; a missing file
    // inside it cannot be read, anything outside it is refused whether it exists or not.
    const auto inside = [](const QString& path, const QString& folder) {
        // The added slash keeps "/srv/files2" out of "/srv/files". An empty folder has to be ruled
        // out by itself, since every absolute path starts with "" + "/".
        return !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
    };
    const QFileInfo file(localFile);
    const QString refusal = QStringLiteral("only files inside the folder given with --files are served");
    // Works on the text of the path alone: "/srv/files/../a.txt" becomes "/srv/a.txt" and is
    // refused without asking whether it exists. A relative name is taken from the working
    // directory.
    if (!inside(QDir::cleanPath(file.absoluteFilePath()), _filesRoot))
        return HttpReply::detail(403, refusal);
    // Empty when the file does not exist. Otherwise links are resolved, so a link inside the
    // folder that points out of it is caught by the next check.
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty())
        return HttpReply::detail(400, QStringLiteral("cannot read ") + localFile);
    // The folder is resolved too; if it were reached through a link itself, the resolved file
    // would never lie under its unresolved name.
    if (!inside(canonical, QFileInfo(_filesRoot).canonicalFilePath()))
        return HttpReply::detail(403, refusal);
    QFile source(canonical);
    if (!source.open(QIODevice::ReadOnly))
        return HttpReply::detail(400, QStringLiteral("cannot read ") + localFile);
    // The content comes from the file, so a scripted "body" or "json" is dropped, while status,
    // delay, headers and the other delivery fields still apply.
    Json script = *body;
    script.erase("body");
    script.erase("json");
    QString problem;
    std::optional<Delivery> delivery = deliveryFrom(script, problem);
    if (!delivery)
        return HttpReply::detail(400, problem);
    const HttpReply scripted = delivery->reply.value_or(HttpReply{});
    // The file is read once, now; later changes on disk are not served until it is added again.
    // The type is taken from the script directly, since deliveryFrom() ignores it when no status
    // is given.
    delivery->reply = HttpReply::text(scripted.status, source.readAll(),
                                      json::textOrNone(script, "content_type")
                                          .value_or(QStringLiteral("application/octet-stream"))
                                          .toLatin1());
    // Keeps one entry per path. file() returns the first match, so an older entry left in the list
    // would hide the new one.
    _files.removeIf([&path](const ServedFile& served) { return served.path == path; });
    _files.append({path, *delivery});
    return ok({{"bytes", delivery->reply->body.size()}});
}

HttpReply TestControls::clearFiles(const HttpRequest&) {
    _files.clear();
    return ok();
}

HttpReply TestControls::requests(const HttpRequest& request) {
    const QString path = request.query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    Json list = Json::array();
    for (const Json& entry : _log) {
        // An empty or missing "path" lists the whole log. Otherwise the decoded text must equal
        // the logged path, which holds no query: "/a" also finds a request for "/a?x=1", but not
        // "/a/b".
        if (path.isEmpty() || entry["path"] == json::str(path))
            list.push_back(entry);
    }
    return HttpReply::json(200, list);
}

HttpReply TestControls::clearRequests(const HttpRequest&) {
    _log.clear();
    return ok();
}
