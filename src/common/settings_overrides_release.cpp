#include "common/settings.h"

// A release build takes its settings from the build only.
QString applySettingOverrides(Settings&) {
    return {};
}
