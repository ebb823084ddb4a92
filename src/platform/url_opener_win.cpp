#include "platform/url_opener.h"

#include "common/logging.h"
#include "platform/desktop_shell_win.h"

void DesktopUrlOpener::openExternally(const QUrl& url) {
    // The address itself stays out of the log: a payment page's address names the payment.
    if (!platform::openUnelevated(url.toString(QUrl::FullyEncoded).toStdWString()))
        qCWarning(vlCommon) << "address not opened: no desktop shell to open it without raised rights";
}
