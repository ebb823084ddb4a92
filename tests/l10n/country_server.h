#pragma once

#include <QByteArray>
#include <QHttpServer>
#include <QObject>
#include <QString>

#include <chrono>

class QTcpServer;

// A stand-in for the country service on 127.0.0.1 with an ephemeral port: answers
// GET /country_code/ with a scripted status and body after a scripted delay.
class CountryServer : public QObject {
public:
    CountryServer();

    int status = 200;
    QByteArray body = "US";
    std::chrono::milliseconds delay{0};

    bool listening() const { return _port != 0; }
    // "http://127.0.0.1:<port>", the base URL to give the controller.
    QString baseUrl() const;
    // Requests received; answers written; delayed answers dropped because the client had already
    // closed its connection.
    int requests() const { return _requests; }
    int answered() const { return _answered; }
    int abandoned() const { return _abandoned; }

private:
    QHttpServer _server;
    QTcpServer* _tcp;
    quint16 _port = 0;
    int _requests = 0;
    int _answered = 0;
    int _abandoned = 0;
};
