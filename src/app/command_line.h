#pragma once

#include <optional>
#include <string>
#include <vector>

namespace host {

// What the program answers on its standard output when asked for its version or its usage, before
// it needs a display (it then ends with 0); none when it is to start as usual (other arguments are
// ignored, as before).
std::optional<std::string> answerCommandLine(const std::vector<std::string>& arguments);

} // namespace host
