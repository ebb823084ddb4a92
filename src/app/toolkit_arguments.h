#pragma once

namespace host {

// How many of the program's arguments the toolkit may read. A development build hands it all of
// them; a release build only the program's name, because toolkit options such as
// -platformpluginpath would load plugins from any folder.
int toolkitArgumentCount(int argc);

// Before the application object is made: a release build forgets the variables that name extra
// plugin folders (QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH), for the same reason; a development
// build keeps them.
void forgetToolkitPluginPaths();

} // namespace host
