/*
 * Passes the address to QDesktopServices and drops its success result.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

void DesktopUrlOpener::openExternally(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
