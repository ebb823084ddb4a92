#pragma once

#include <windows.h>

namespace host {

// Makes the window's title bar follow the user's app theme: reads the DWORD "AppsUseLightTheme"
// of the current user and sets the immersive dark-mode attribute to 1 when it is 0, to 0
// otherwise. When the value cannot be read, nothing changes.
void applySystemTheme(HWND window);

// Whether a message tells that the app theme or the colourisation may have changed:
// WM_SETTINGCHANGE for "ImmersiveColorSet", or WM_DWMCOLORIZATIONCOLORCHANGED.
bool isSystemThemeChange(UINT message, LPARAM lParam);

} // namespace host
