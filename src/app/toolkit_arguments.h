#pragma once

namespace host {

// How many of the program's arguments the toolkit may read. A development build hands it all of
// them; a release build only the program's name, because toolkit options such as
// -platformpluginpath would load plugins from any folder.
int toolkitArgumentCount(int argc);

} // namespace host
