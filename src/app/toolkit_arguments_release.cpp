#include "app/toolkit_arguments.h"

#include <algorithm>

namespace host {

int toolkitArgumentCount(int argc) {
    return std::min(argc, 1);
}

} // namespace host
