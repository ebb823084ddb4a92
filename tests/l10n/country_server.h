#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

class QNetworkAccessManager;

// The country service of the local backend (GET /country_code/), steered per test. One backend
// runs for the whole test program; the application's process-wide HTTP client reaches it, pinned
// by the certificate digest that the development settings name.
class CountryServer {
public:
    // Starts the backend at first use, writes the settings override that pins it and installs the
    // process-wide client configuration; later calls do nothing. Call before anything reads the
    // settings.
    static void prepare();
    // A client made through the process-wide factory.
    static QNetworkAccessManager* newClient();

    // Resets the answer (200 "US" at once) and forgets earlier requests.
    CountryServer();

    void answer(int status, const QByteArray& body,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // The backend's base URL, to give the controller as the country service.
    QString baseUrl() const;
    // Requests for the country code since this object was made.
    int requests() const;
};
