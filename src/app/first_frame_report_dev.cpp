#include "app/first_frame_report.h"

#include "app/process_clock.h"
#include "common/stdout_log.h"

#include <QImage>
#include <QQuickWindow>

#include <cstdio>

namespace host {

void reportFirstFrame(QQuickWindow* window) {
    // Measured first, before the grab below spends time of its own.
    if (qEnvironmentVariableIsSet("VPNLINDRA_REPORT_FIRST_FRAME")) {
        if (const auto elapsed = timeSinceProcessStart())
            writeStdoutLine(QStringLiteral("FIRST_FRAME_MS %1").arg(elapsed->count()));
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
