#pragma once

class QQuickWindow;

namespace host {

// Tells about the first drawn frame what the environment asks for (a development and benchmark
// aid, present in development builds only; the program keeps running either way):
// - VPNLINDRA_REPORT_FIRST_FRAME set: prints "FIRST_FRAME_MS <ms since the process started>", then
//   "FIRST_FRAME_PEAK_KB <the process's peak resident memory so far, in KiB>";
// - VPNLINDRA_FIRST_FRAME_PNG set: saves the frame as that PNG file and prints "first frame: <path>".
void reportFirstFrame(QQuickWindow* window);

} // namespace host
