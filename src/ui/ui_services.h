#pragma once

#include <chrono>

class Clipboard;
class ShareFacility;
class UrlOpener;

// The platform facilities the screens and sheets use. View-models take them when they are made;
// tests put their own in place first.
struct UiServices {
    UrlOpener* urlOpener = nullptr;
    Clipboard* clipboard = nullptr;
    ShareFacility* share = nullptr;
};

// How long a notice stays on screen unless a screen says otherwise.
inline constexpr std::chrono::milliseconds defaultSnackDuration{4'000};

// The process-wide set: the desktop's URL opener and clipboard, and sharing through the share
// sheet (ShareCenter) unless replaced.
UiServices& uiServices();
