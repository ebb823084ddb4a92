#include "app/host_geometry.h"

namespace host {

namespace {

int scaled(int logical, double scale) {
    return static_cast<int>(logical * scale);
}

} // namespace

WindowRect physicalWindowRect(const WindowRect& logical, unsigned dpi) {
    const double scale = dpi / static_cast<double>(baseDpi);
    return {scaled(logical.x, scale), scaled(logical.y, scale), scaled(logical.width, scale),
            scaled(logical.height, scale)};
}

} // namespace host
