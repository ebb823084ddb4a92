#pragma once

#include "common/json.h"
#include "ui/ui_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class ApiHandle;
class UrlOpener;

// Periods of the payment page, with the product's values; tests shorten them.
struct PaymentScreenTimings {
    // Between two automatic status checks; the first comes one period after the payment is made.
    std::chrono::milliseconds pollPeriod{3'000};
    // How long a referral warning stays on screen.
    std::chrono::milliseconds warningSnack{5'000};
    // How long other notices stay on screen.
    std::chrono::milliseconds defaultSnack = defaultSnackDuration;
};

// The state of the payment page (PaymentScreen.qml): the price and referral figures, the referral
// code typed, the created payment, and the status checks until the backend lets the e-mail sign
// in. The client flow gives it the ApiHandle and the e-mail and listens for `paid` and
// `backRequested`. It starts once both are set (or on start()) and stops for good on dispose(),
// after which late answers change nothing.
class PaymentScreenState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(ApiHandle* api READ api WRITE setApi NOTIFY apiChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    // The referral-code field as typed; sent trimmed.
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool created READ created NOTIFY stateChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QString paymentUrl READ paymentUrl NOTIFY stateChanged)
    Q_PROPERTY(bool hasPaymentUrl READ hasPaymentUrl NOTIFY stateChanged)
    Q_PROPERTY(QString contractId READ contractId NOTIFY stateChanged)
    Q_PROPERTY(bool polling READ polling NOTIFY stateChanged)
    Q_PROPERTY(bool finishing READ finishing NOTIFY stateChanged)
    Q_PROPERTY(int totalReferralDays READ totalReferralDays NOTIFY infoChanged)
    // The price as received (integer or floating-point), and its text form (90, 99.5, 90.0).
    Q_PROPERTY(QVariant price READ price NOTIFY infoChanged)
    Q_PROPERTY(QString priceText READ priceText NOTIFY infoChanged)

public:
    using Timings = PaymentScreenTimings;

    explicit PaymentScreenState(QObject* parent = nullptr);
    ~PaymentScreenState() override;

    void setTimings(Timings timings) { _timings = timings; }
    void setUrlOpener(UrlOpener* opener) { _urlOpener = opener; }

    ApiHandle* api() const { return _api; }
    void setApi(ApiHandle* api);
    const QString& email() const { return _email; }
    void setEmail(const QString& email);
    const QString& code() const { return _code; }
    void setCode(const QString& code);
    bool created() const { return _created; }
    bool busy() const { return _busy; }
    bool hasError() const { return _error.has_value(); }
    QString error() const { return _error.value_or(QString()); }
    QString paymentUrl() const { return _paymentUrl.value_or(QString()); }
    bool hasPaymentUrl() const { return _paymentUrl && !_paymentUrl->isEmpty(); }
    QString contractId() const { return _contractId.value_or(QString()); }
    bool polling() const { return _pollTimer.isActive(); }
    bool finishing() const { return _finishing; }
    int totalReferralDays() const { return _totalReferralDays; }
    const QVariant& price() const { return _price; }
    QString priceText() const;

    // Fills the code field from the pending referral code and loads the public figures, once.
    Q_INVOKABLE void start();
    // The buttons of the page. continuePay does nothing while a payment is being created (the
    // button is disabled then, and Enter in the code field comes here too).
    Q_INVOKABLE void continuePay();
    Q_INVOKABLE void checkNow();
    Q_INVOKABLE void openPayment();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void goBack();
    // The page is gone: the status checks stop and no late answer touches the state.
    Q_INVOKABLE void dispose();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void apiChanged();
    void emailChanged();
    void codeChanged();
    void stateChanged();
    void infoChanged();
    // The backend lets the e-mail sign in; emitted at most once.
    void paid();
    void backRequested();
    // A short notice to show for `durationMs`.
    void snackRequested(const QString& text, int durationMs);

private:
    bool _shown() const { return _started && !_disposed; }
    QCoro::Task<> _loadSavedCode();
    QCoro::Task<> _loadInfo();
    QCoro::Task<> _createPayment();
    void _startPolling();
    QCoro::Task<> _checkPaid();
    void _openBrowser();

    QPointer<ApiHandle> _api;
    UrlOpener* _urlOpener;
    Timings _timings;
    QString _email;
    QString _code;
    bool _componentComplete = false;
    bool _started = false;
    bool _disposed = false;
    bool _created = false;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<QString> _paymentUrl;
    std::optional<QString> _contractId;
    std::optional<QString> _statusToken;
    QTimer _pollTimer;
    bool _finishing = false;
    int _totalReferralDays = 30;
    QVariant _price = 90;
};

// A JSON value as the view-models hand it to QML: integers stay integers, floating-point numbers
// stay floating-point, texts stay texts; none for null or absent.
QVariant jsonScalar(const Json& value);
// A whole number as QML keeps it whole: an int when it fits (QML turns a 64-bit integer into a
// floating-point number, which a text would then write as 90.0).
QVariant wholeNumber(qint64 number);
