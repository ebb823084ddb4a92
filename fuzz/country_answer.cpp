// The country service's answer, read to refine the interface language. The reply is made here,
// already complete, so that no network is involved.

#include "fuzz_support.h"
#include "l10n/locale_controller.h"
#include "support/memory_key_value_store.h"
#include "support/test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstring>

namespace {

// Feeds the input to LocaleController::init as the country service's reply and traps if the
// language it ends on is not a supported one. FixedNetwork answers every request, whatever its
// URL, with a new FixedReply over the same bytes. The reply is open and finished with status 200
// once constructed, and it emits no finished signal of its own.
class FixedReply final : public QNetworkReply {
public:
    FixedReply(const QNetworkRequest& request, QByteArray body, QObject* parent)
        : QNetworkReply(parent), _body(std::move(body)) {
        setRequest(request);
        setUrl(request.url());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        open(QIODevice::ReadOnly);
        setFinished(true);
    }
    void abort() override {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _body.size() - _offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // Yields 0 once the body is used up, so the offset never passes the body's size.
        const qint64 count = std::min(maxSize, _body.size() - _offset);
        std::memcpy(data, _body.constData() + _offset, static_cast<size_t>(count));
        _offset += count;
        return count;
    }

private:
    QByteArray _body;
    qint64 _offset = 0;
};

class FixedNetwork final : public QNetworkAccessManager {
public:
    QByteArray answer;

protected:
    QNetworkReply* createRequest(Operation, const QNetworkRequest& request, QIODevice*) override {
        return new FixedReply(request, answer, this);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ensureApplication();
    // The network and the preferences are declared before the controller, which is handed pointers
    // to both, so they are destroyed after it.
    FixedNetwork network;
    network.answer = fuzz::bytes(data, size);
    MemoryKeyValueStore preferences;
    LocaleOptions options;
    options.geoCountryService = QStringLiteral("https://country.invalid");
    options.deviceLocale = [] { return QLocale(QLocale::German); };
    LocaleController controller(
        &preferences, [&network]() -> QNetworkAccessManager* { return &network; }, options);
    testing::runToEnd(controller.init());
    // Delivers pending deleteLater calls by hand, since no event loop runs from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (!LocaleController::supportedLanguages().contains(controller.language()))
        __builtin_trap();
    return 0;
}
