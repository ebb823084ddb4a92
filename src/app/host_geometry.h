#pragma once

// The host window's parameters and the decisions of the Windows glue: the arithmetic that turns
// them into physical pixels on a monitor, and the title bar's theme. Pure and Qt-free, so that the
// Windows host sources use them as they are and every platform tests them; the Windows calls only
// apply what these decide.

#include <optional>
#include <string_view>

namespace host {

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

inline constexpr const char* windowTitle = "VPN Lindra";
// Origin and size in logical pixels (96 DPI).
inline constexpr WindowRect logicalWindowRect{10, 10, 1280, 720};
inline constexpr unsigned baseDpi = 96;

// The rectangle in physical pixels on a monitor of `dpi`: every value multiplied by dpi / 96.0 and
// cut toward zero (at 120 DPI the origin 12.5 becomes 12).
WindowRect physicalWindowRect(const WindowRect& logical, unsigned dpi);

// The DPI the window is placed by: the monitor's, or 96 when the monitor or its DPI is unknown
// (none, or reported as 0).
unsigned effectiveDpi(std::optional<unsigned> reported);

// The title bar's darkness from the user's "AppsUseLightTheme" value: dark for 0, light for any
// other value, none (the title bar is left as it is) when the value cannot be read.
std::optional<bool> darkTitleBar(std::optional<unsigned long> appsUseLightTheme);

// Whether a setting named by a settings-change message is the app theme ("ImmersiveColorSet").
bool isThemeSetting(std::wstring_view setting);

} // namespace host
