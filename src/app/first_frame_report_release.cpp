#include "app/first_frame_report.h"

namespace host {

// A release build reads no development variables.
void reportFirstFrame(QQuickWindow*) {}

} // namespace host
