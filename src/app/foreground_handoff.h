#pragma once

namespace host {

// Lets the running instance bring its window to the front when this start asks it to. Windows
// gives the foreground only to the process the user has just started, so a later start passes that
// right on before it asks; elsewhere nothing needs doing.
void allowForegroundHandOff();

} // namespace host
