#include "app/first_frame_report.h"

#include "app/process_clock.h"
#include "app/process_memory.h"
#include "common/stdout_log.h"

#include <QImage>
#include <QQuickWindow>

#include <cstdio>

namespace host {

void reportFirstFrame(QQuickWindow* window) {
    // Measured first, before the grab below spends time and memory of its own; the peak is read
    // here, in the frame's own turn of the event loop, so that nothing the program does after its
    // first frame counts towards it.
    if (qEnvironmentVariableIsSet("VPNLINDRA_REPORT_FIRST_FRAME")) {
        const auto elapsed = timeSinceProcessStart();
        const auto peak = peakResidentKilobytes();
        if (elapsed)
            writeStdoutLine(QStringLiteral("FIRST_FRAME_MS %1").arg(elapsed->count()));
        if (peak)
            writeStdoutLine(QStringLiteral("FIRST_FRAME_PEAK_KB %1").arg(*peak));
    }
    const QString path = qEnvironmentVariable("VPNLINDRA_FIRST_FRAME_PNG");
    if (path.isEmpty() || !window)
        return;
    if (window->grabWindow().save(path, "PNG"))
        writeStdoutLine(QStringLiteral("first frame: ") + path);
    else
        std::fprintf(stderr, "first frame: cannot write %s\n", qPrintable(path));
}

} // namespace host
