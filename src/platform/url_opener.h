#pragma once

#include <QString>
#include <QUrl>

// Opens an address in an external application: a web page in the default browser, a mailto: link in
// the mail program. The outcome is not reported to the caller. On Windows the address is opened by
// the desktop shell, so that the program it starts never inherits this process's raised rights;
// without a shell to ask, an elevated process opens nothing.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openExternally(const QUrl& url) = 0;
};

// The desktop's own opener: the shell on Windows, QDesktopServices elsewhere.
class DesktopUrlOpener final : public UrlOpener {
public:
    void openExternally(const QUrl& url) override;
};

// The web page that `text` names, when it may be opened in the browser: parsed strictly, the scheme
// https (in any letter case; the answer has it in lower case), a valid host and no user name or
// password. Empty for anything else: another scheme (http, javascript:, file:), a share or file path,
// an address without a host, a malformed text.
QUrl webPageAddress(const QString& text);
