#include "app/foreground_handoff.h"

#include <windows.h>

namespace host {

void allowForegroundHandOff() {
    // Refused when this process has no foreground right itself; the running window then only
    // flashes in the taskbar, which is all a raise can do then.
    AllowSetForegroundWindow(ASFW_ANY);
}

} // namespace host
