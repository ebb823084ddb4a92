#pragma once

#include "http_exchange.h"

#include <QList>
#include <QMap>

#include <functional>
#include <optional>

class BackendState;

// How one answer goes out. A scripted answer replaces the real one; without it the real handler
// answers (after the delay).
struct Delivery {
    enum class Action { Answer, Stall, Close };
    Action action = Action::Answer;
    std::optional<HttpReply> reply;
    int delayMs = 0;
    bool chunked = false;
    // Send the head and this many body bytes, then nothing more (the connection stays open).
    qint64 stallAfterBytes = -1;
    // Close the connection once the answer is written.
    bool close = false;
    // Written into the head after the standard headers.
    HeaderList headers;
};

// The controls under "/__mock/" through which tests script the backend: faults for the next
// answers of a path, the country-code and IP-echo answers, files served by path, the state, the
// request log and the count of accepted connections.
class TestControls {
public:
    // `filesRoot` is the absolute folder whose files may be served; empty: none may.
    TestControls(BackendState& state, std::function<void()> resetState, QString filesRoot);

    // The answer for a request under "/__mock/", or none for any other path.
    std::optional<HttpReply> handle(const HttpRequest& request);

    // Every request outside "/__mock/", in order of arrival.
    void record(const HttpRequest& request);
    // The next scripted fault for this request, used up by this call.
    std::optional<Delivery> takeFault(const HttpRequest& request);
    // A file registered under the request's path, for GET.
    std::optional<Delivery> file(const HttpRequest& request) const;
    const Delivery& countryCode() const { return _country; }
    // The answer of "GET /ip": the caller's address as plain text, unless scripted.
    Delivery ipEcho(const HttpRequest& request) const;
    // Called for every TLS connection the server accepts.
    void countConnection() { ++_acceptedConnections; }

private:
    struct Fault {
        QByteArray method; // empty: any method
        QString path;
        int remaining = 1;
        Delivery delivery;
    };
    struct ServedFile {
        QString path;
        Delivery delivery;
    };

    HttpReply state(const HttpRequest& request);
    HttpReply reset(const HttpRequest& request);
    HttpReply upsertAccount(const HttpRequest& request);
    HttpReply pay(const HttpRequest& request);
    HttpReply addFault(const HttpRequest& request);
    HttpReply clearFaults(const HttpRequest& request);
    HttpReply setCountry(const HttpRequest& request);
    HttpReply setIpEcho(const HttpRequest& request);
    HttpReply clearIpEcho(const HttpRequest& request);
    HttpReply connections(const HttpRequest& request);
    HttpReply addFile(const HttpRequest& request);
    HttpReply clearFiles(const HttpRequest& request);
    HttpReply requests(const HttpRequest& request);
    HttpReply clearRequests(const HttpRequest& request);

    BackendState& _state;
    std::function<void()> _resetState;
    QList<Fault> _faults;
    QString _filesRoot;
    QList<ServedFile> _files;
    Delivery _country;
    // The scripted IP-echo answer: its text (none: the caller's address) and how it goes out.
    std::optional<QByteArray> _ipEchoAddress;
    // Answers for one caller address each, before the one above.
    QMap<QString, QByteArray> _ipEchoByCaller;
    Delivery _ipEcho;
    QList<Json> _log;
    qint64 _acceptedConnections = 0;
};
