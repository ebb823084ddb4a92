#pragma once

#include "api/api_client.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The client flow's ApiClient as QML passes it on: the client flow makes one handle and gives it to
// every screen and sheet it shows (PaymentScreen's state, Sheets.showReferralsSheet).
class ApiHandle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An ApiHandle is made by the client flow and passed on")

public:
    explicit ApiHandle(ApiClient client, QObject* parent = nullptr)
        : QObject(parent), _client(std::move(client)) {}

    const ApiClient& client() const { return _client; }

private:
    ApiClient _client;
};
