#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QString>

#include <chrono>
#include <optional>

// The reachability probes both engines ask: the exit address an IP echo service sees, a direct TCP
// connection and a name lookup through the system resolver. Each gives a plain value and never fails.
namespace reachability {

// The echo body's address when it is strict UTF-8 holding one dotted IPv4 text, else none.
std::optional<QString> exitAddressFromBody(const QByteArray& body);

// One GET of the echo service's root path through `proxy`: the address it answers, or none.
// `limit` bounds opening the connection and, once the request is sent, the wait for the response.
QCoro::Task<std::optional<QString>> fetchEchoAddress(QString echoService, QNetworkProxy proxy,
                                                     std::chrono::milliseconds limit);

// Whether something listens on 127.0.0.1:`port`: a TCP connection to it opens within `limit`.
QCoro::Task<bool> localPortOpen(quint16 port, std::chrono::milliseconds limit);

// Whether a TCP connection to `address`:`port` opens within `limit`, with no proxy.
QCoro::Task<bool> tcpConnects(QHostAddress address, quint16 port, std::chrono::milliseconds limit);

// Whether `host` resolves to at least one IPv4 address through the system resolver within `limit`,
// by a lookup of its own (never an answer the process kept from an earlier lookup).
QCoro::Task<bool> resolvesToIpv4(QString host, std::chrono::milliseconds limit);

// Whether the resolvers the system names answer an A query for `host` within `limit`. A fresh DNS
// query each time: no answer kept in the process (as name look-ups keep them) can stand in for it.
QCoro::Task<bool> resolverAnswersIpv4(QString host, std::chrono::milliseconds limit);

} // namespace reachability
