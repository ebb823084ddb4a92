/*
 * Cuts the argument count to one at most and removes two plugin-path variables from the process's
 * environment.
 */
#include "app/toolkit_arguments.h"

#include <QtGlobal>

#include <algorithm>

namespace host {

int toolkitArgumentCount(int argc) {
    return std::min(argc, 1);
}

void forgetToolkitPluginPaths() {
    qunsetenv("QT_PLUGIN_PATH");
    qunsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
}

} // namespace host
