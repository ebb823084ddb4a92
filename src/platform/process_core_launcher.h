#pragma once

#include "platform/core_launcher.h"

// Starts the core as a real child process. Dropping the last handle does not stop the core: a
// running core outlives the handle (and the application), as the next start adopts or removes it.
class ProcessCoreLauncher final : public CoreLauncher {
public:
    QCoro::Task<std::shared_ptr<CoreProcess>> start(QString program, QStringList arguments,
                                                    QString workingDirectory) override;
};
