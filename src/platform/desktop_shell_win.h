#pragma once

#include <string>

namespace platform {

// Opens `address` in its default program so that the program runs without raised rights, even when
// this process has them: the desktop shell (Explorer) is asked to open it, and the program starts as
// the shell's own child. A process that is not elevated opens it itself when there is no shell.
// False when nothing was opened: an elevated process without a shell to ask opens nothing, because
// whatever it started would inherit its rights.
bool openUnelevated(const std::wstring& address);

} // namespace platform
