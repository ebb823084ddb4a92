#pragma once

#include "app/host_geometry.h"

#include <windows.h>

namespace host {

// The DPI of the monitor nearest to the point (x, y) in physical pixels; 96 when unknown.
unsigned dpiOfMonitorNear(int x, int y);

// Moves and sizes the whole window (frame included) to `rect`, without changing the Z order or
// activating it.
void placeWindow(HWND window, const WindowRect& rect);

// A cloaked window is drawn into but not shown by the desktop window manager: the window is
// shown cloaked and uncloaked once its first frame is drawn, so no empty frame is ever seen.
void setCloaked(HWND window, bool cloaked);

// Gives the window the program's icon resource 101 (a group of six sizes) in the title bar and
// the task bar.
void applyProgramIcon(HWND window);

} // namespace host
