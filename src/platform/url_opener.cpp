#include "platform/url_opener.h"

QUrl webPageAddress(const QString& text) {
    QUrl url(text, QUrl::StrictMode);
    // An empty user info ("https://@host") is still user info: the browser would take what follows a
    // crafted one for the host.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')))
        return {};
    return url;
}
