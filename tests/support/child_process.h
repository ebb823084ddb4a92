#pragma once

class QProcess;

namespace testing {

// Makes the child that `process` starts end when the test program ends, however it ends (a crash,
// an abort, a kill): the kernel sends the child SIGKILL when its parent dies. Call before start().
void endWithParent(QProcess& process);

} // namespace testing
