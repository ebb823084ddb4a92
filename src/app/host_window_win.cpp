/*
 * Carries out the host window's placing, cloaking and icon through Win32 and DWM calls, leaving
 * the choice of a fallback DPI to effectiveDpi.
 */
#include "app/host_window_win.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace host {

namespace {

constexpr int programIconResource = 101;

HICON loadProgramIcon(int systemMetricWidth, int systemMetricHeight) {
    // Asking for the system's own icon size lets Windows pick the best match from the resource's
    // group.
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(programIconResource),
                                         IMAGE_ICON, GetSystemMetrics(systemMetricWidth),
                                         GetSystemMetrics(systemMetricHeight), LR_DEFAULTCOLOR));
}

} // namespace

unsigned dpiOfMonitorNear(int x, int y) {
    // A point outside the monitors still yields the closest one.
    const HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 0;
    UINT dpiY = 0;
    if (monitor == nullptr || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return effectiveDpi(std::nullopt);
    // Windows reports the same value for both axes, so one is enough.
    return effectiveDpi(dpiX);
}

void placeWindow(HWND window, const WindowRect& rect) {
    // SWP_NOZORDER makes the null insert-after handle ignored.
    SetWindowPos(window, nullptr, rect.x, rect.y, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void setCloaked(HWND window, bool cloaked) {
    // The attribute is read as a four-byte BOOL, so a C++ bool's address would not do.
    const BOOL value = cloaked ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DWMWA_CLOAK, &value, sizeof(value));
}

void applyProgramIcon(HWND window) {
    // Sending a null handle would remove the window's current icon, so a failed load sends
    // nothing.
    if (const HICON bigIcon = loadProgramIcon(SM_CXICON, SM_CYICON))
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    if (const HICON smallIcon = loadProgramIcon(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
}

} // namespace host
