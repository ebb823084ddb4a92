#pragma once

#include <QUrl>

// Opens an address in an external application: a web page in the default browser, a mailto: link in
// the mail program. The outcome is not reported.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void openExternally(const QUrl& url) = 0;
};

// The desktop's own opener (QDesktopServices).
class DesktopUrlOpener final : public UrlOpener {
public:
    void openExternally(const QUrl& url) override;
};
