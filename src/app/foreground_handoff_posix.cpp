/*
 * An empty body, so callers need no platform check of their own.
 */
#include "app/foreground_handoff.h"

namespace host {

void allowForegroundHandOff(unsigned long) {}

} // namespace host
