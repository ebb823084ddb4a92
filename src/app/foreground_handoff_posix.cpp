#include "app/foreground_handoff.h"

namespace host {

void allowForegroundHandOff() {}

} // namespace host
