#pragma once

#include "platform/clipboard.h"
#include "platform/share.h"
#include "platform/url_opener.h"
#include "ui/ui_services.h"

#include <QStringList>
#include <QUrl>

// Stand-ins for the desktop's URL opener, clipboard and share facility that record what they get.
struct RecordingServices final : UrlOpener, Clipboard, ShareFacility {
    QList<QUrl> opened;
    QStringList copied;
    QStringList shared;

    void openExternally(const QUrl& url) override { opened << url; }
    void setText(const QString& text) override { copied << text; }
    void share(const QString& text) override { shared << text; }

    // Puts these in place of the process-wide services while it lives; `keepShare` leaves sharing
    // to the share sheet.
    explicit RecordingServices(bool keepShare = false) : _saved(uiServices()) {
        uiServices().urlOpener = this;
        uiServices().clipboard = this;
        if (!keepShare)
            uiServices().share = this;
    }
    ~RecordingServices() override { uiServices() = _saved; }
    RecordingServices(const RecordingServices&) = delete;
    RecordingServices& operator=(const RecordingServices&) = delete;

private:
    UiServices _saved;
};
