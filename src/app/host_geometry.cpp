/*
 * Does the window's arithmetic and theme choices on plain values, where an empty optional stands
 * for a failed reading.
 */
#include "app/host_geometry.h"

namespace host {

namespace {

int scaled(int logical, double scale) {
    return static_cast<int>(logical * scale);
}

} // namespace

WindowRect physicalWindowRect(const WindowRect& logical, unsigned dpi) {
    // baseDpi is unsigned: without the cast, 120 / 96 would be 1 instead of 1.25 and the window
    // would stay unscaled.
    const double scale = dpi / static_cast<double>(baseDpi);
    return {scaled(logical.x, scale), scaled(logical.y, scale), scaled(logical.width, scale),
            scaled(logical.height, scale)};
}

unsigned effectiveDpi(std::optional<unsigned> reported) {
    // A 0 let through would scale the whole rectangle to nothing.
    return reported && *reported != 0 ? *reported : baseDpi;
}

std::optional<bool> darkTitleBar(std::optional<unsigned long> appsUseLightTheme) {
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

bool isThemeSetting(std::wstring_view setting) {
    return setting == L"ImmersiveColorSet";
}

} // namespace host
