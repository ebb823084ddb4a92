#pragma once

// Logging categories, one per layer, for developer diagnostics beside the product's own exact log
// lines (which keep going to the standard output and the diagnostic log). They follow Qt's logging
// rules, e.g. QT_LOGGING_RULES="vl.api.debug=true". Anything that may hold a secret goes through
// redact:: before it reaches a category.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(vlCommon)
Q_DECLARE_LOGGING_CATEGORY(vlApi)
Q_DECLARE_LOGGING_CATEGORY(vlDataplane)
Q_DECLARE_LOGGING_CATEGORY(vlSession)
Q_DECLARE_LOGGING_CATEGORY(vlUi)

namespace redact {

// A session token: nothing of it is kept.
QString token(const QString& token);
// An e-mail address with its local part hidden: "***@example.com".
QString email(const QString& email);
// A VLESS link whose user id keeps only its first 8 characters: "vless://12345678***@host:443?...".
QString vlessLink(const QString& link);
// Free text (a failure, a response body, a request) with every bearer token, token field, VLESS
// user id and e-mail local part in it hidden as above.
QString secrets(const QString& text);

} // namespace redact
