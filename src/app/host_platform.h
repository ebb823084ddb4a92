#pragma once

class QWindow;

namespace host {

// The platform's part of opening the host window. One implementation per platform, chosen by
// CMake: on Windows the native window gets its physical rectangle, icon and title-bar theme and
// stays cloaked until its first frame; elsewhere Qt's logical geometry is kept as it is.

// Runs once the native window exists, before it is shown.
void prepareNativeWindow(QWindow& window);

// Runs once the first frame has been drawn.
void revealNativeWindow(QWindow& window);

} // namespace host
