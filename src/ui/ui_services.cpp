/*
 * Hands out one process-wide set of platform facilities, built on the first call and changeable
 * through the returned reference.
 */
#include "ui/ui_services.h"

#include "platform/clipboard.h"
#include "platform/url_opener.h"
#include "ui/share_center.h"

UiServices& uiServices() {
    static DesktopUrlOpener opener;
    static SystemClipboard clipboard;
    static UiServices services{&opener, &clipboard, &ShareCenter::instance()};
    return services;
}
