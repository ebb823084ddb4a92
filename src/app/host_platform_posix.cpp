#include "app/host_platform.h"

namespace host {

// The window is shown at once with the page background as its colour, which is all that is
// drawn before the first frame.
void prepareNativeWindow(QWindow&) {}

void revealNativeWindow(QWindow&) {}

} // namespace host
