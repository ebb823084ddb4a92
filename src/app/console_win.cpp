#include "app/console_win.h"

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace host {

namespace {

// Points `stream` at the console; where reopening fails, the standard output descriptor is
// duplicated onto the stream's descriptor instead.
void reopenOnConsole(FILE* stream, int descriptor) {
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(stdout), descriptor);
}

// A GUI program starts with its streams unconnected unless the parent redirected them.
bool isConnected(FILE* stream) {
    return _fileno(stream) >= 0;
}

} // namespace

void attachConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Output that the parent redirected (to a file or a pipe) stays where it was sent.
        if (!isConnected(stdout))
            reopenOnConsole(stdout, 1);
        if (!isConnected(stderr))
            reopenOnConsole(stderr, 2);
    } else if (IsDebuggerPresent() && AllocConsole()) {
        reopenOnConsole(stdout, 1);
        reopenOnConsole(stderr, 2);
    } else {
        return;
    }
    // The C++ streams follow the C streams that now write to the console.
    std::ios::sync_with_stdio();
}

} // namespace host
