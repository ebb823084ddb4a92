#include "app/process_scope.h"

namespace host {

ProcessScope::ProcessScope() = default;

} // namespace host
