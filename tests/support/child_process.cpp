#include "support/child_process.h"

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace testing {

void endWithParent(QProcess& process) {
    const pid_t parent = getpid();
    // Runs in the child between fork and exec: only async-signal-safe calls. A parent that died
    // before the request was made is seen as a changed parent id.
    process.setChildProcessModifier([parent] {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
    });
}

} // namespace testing
