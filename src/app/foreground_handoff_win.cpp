#include "app/foreground_handoff.h"

#include <windows.h>

namespace host {

void allowForegroundHandOff(unsigned long processId) {
    // Refused when this process has no foreground right itself; the running window then only
    // flashes in the taskbar, which is all a raise can do then.
    AllowSetForegroundWindow(static_cast<DWORD>(processId));
}

} // namespace host
