#pragma once

// The host window's parameters and the arithmetic that turns
// them into physical pixels. Qt-free, so that the Windows host sources can use it as they are.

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

} // namespace host
