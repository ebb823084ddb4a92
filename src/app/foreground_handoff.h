#pragma once

namespace host {

// Lets the running instance, the process `processId`, bring its window to the front when this start
// asks it to. Windows gives the foreground only to the process the user has just started, so a later
// start passes that right on to the one process it asks, and to no other; elsewhere nothing needs
// doing.
void allowForegroundHandOff(unsigned long processId);

} // namespace host
