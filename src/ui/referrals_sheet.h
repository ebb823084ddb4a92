#pragma once

#include "common/json.h"
#include "ui/ui_services.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

class ApiHandle;
class Clipboard;
class ShareFacility;

// The state of the referrals sheet (ReferralsSheet.qml): the signed-in user's code and link, the
// invitations and the bonus days, all from one referral request. A new load keeps the previous
// answer until the next one replaces it. After dispose() (the sheet closed) late answers are
// dropped.
class ReferralsSheetState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(ApiHandle* api READ api WRITE setApi NOTIFY apiChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool hasData READ hasData NOTIFY stateChanged)
    // The code as shown: "referral_code", or "—" when absent.
    Q_PROPERTY(QString codeText READ codeText NOTIFY stateChanged)
    Q_PROPERTY(QString rules READ rules NOTIFY stateChanged)
    // "referral_link" when it is a non-empty text; empty otherwise (no QR code then).
    Q_PROPERTY(QString link READ link NOTIFY stateChanged)
    Q_PROPERTY(QString invitedCount READ invitedCount NOTIFY stateChanged)
    Q_PROPERTY(QString bonusDaysEarned READ bonusDaysEarned NOTIFY stateChanged)
    // The first ten invitations: {"email": text, "days": value}, as the list lines show them.
    Q_PROPERTY(QVariantList invited READ invited NOTIFY stateChanged)

public:
    explicit ReferralsSheetState(QObject* parent = nullptr);
    ~ReferralsSheetState() override;

    void setClipboard(Clipboard* clipboard) { _clipboard = clipboard; }
    void setShareFacility(ShareFacility* share) { _shareFacility = share; }
    void setSnackDuration(std::chrono::milliseconds duration) { _snackDuration = duration; }

    ApiHandle* api() const { return _api; }
    void setApi(ApiHandle* api);
    bool loading() const { return _loading; }
    bool hasError() const { return _error.has_value(); }
    QString error() const { return _error.value_or(QString()); }
    bool hasData() const { return _data.has_value(); }
    QString codeText() const;
    QString rules() const;
    QString link() const;
    QString invitedCount() const;
    QString bonusDaysEarned() const;
    QVariantList invited() const;

    // The caption under the QR code: Russian for "ru", English for every other language.
    Q_INVOKABLE static QString qrCaption(const QString& language);

    // Loads (again); the first load starts by itself.
    Q_INVOKABLE void load();
    // The buttons of the sheet.
    Q_INVOKABLE void copyCode();
    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void share();
    Q_INVOKABLE void dispose();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void apiChanged();
    void stateChanged();
    void snackRequested(const QString& text, int durationMs);

private:
    bool _shown() const { return _started && !_disposed; }
    QString _field(const char* key) const;
    QCoro::Task<> _load();
    void _copy(const QString& text);
    void _share();

    QPointer<ApiHandle> _api;
    Clipboard* _clipboard;
    ShareFacility* _shareFacility;
    std::chrono::milliseconds _snackDuration = defaultSnackDuration;
    bool _started = false;
    bool _disposed = false;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<Json> _data;
};
