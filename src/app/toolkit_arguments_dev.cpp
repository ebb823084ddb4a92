/*
 * Leaves the argument count and the environment as they are.
 */
#include "app/toolkit_arguments.h"

namespace host {

int toolkitArgumentCount(int argc) {
    return argc;
}

void forgetToolkitPluginPaths() {}

} // namespace host
