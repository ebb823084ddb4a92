/*
 * Reads the user's light-theme setting from the registry, lets darkTitleBar() turn it into a
 * choice and hands that to the window manager as a window attribute. A separate check picks out
 * the messages that announce a theme change; the two share no state, so joining them is up to the
 * caller.
 */
#include "app/system_theme_win.h"

#include "app/host_geometry.h"

#include <optional>

#include <dwmapi.h>

namespace host {

namespace {

constexpr const wchar_t* personalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* lightThemeValue = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD immersiveDarkModeAttribute = 20;

// The user's "AppsUseLightTheme", or none when it cannot be read.
std::optional<unsigned long> appsUseLightTheme() {
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    // The type filter makes a value that is not a DWORD fail here, so it counts as unreadable.
    if (RegGetValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue, RRF_RT_REG_DWORD, nullptr,
                     &lightTheme, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return lightTheme;
}

} // namespace

void applySystemTheme(HWND window) {
    const std::optional<bool> dark = darkTitleBar(appsUseLightTheme());
    if (!dark)
        return;
    const BOOL value = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, immersiveDarkModeAttribute, &value, sizeof(value));
}

bool isSystemThemeChange(UINT message, LPARAM lParam) {
    if (message == WM_DWMCOLORIZATIONCOLORCHANGED)
        return true;
    // lParam can be null for this message, so it is tested before it is read as a string.
    return message == WM_SETTINGCHANGE && lParam != 0 &&
           isThemeSetting(reinterpret_cast<const wchar_t*>(lParam));
}

} // namespace host
