#include "app/process_scope.h"

#include "app/console_win.h"

#include <windows.h>

#include <objbase.h>

namespace host {

ProcessScope::ProcessScope() {
    attachConsole();
    // The result is otherwise ignored; only a successful call is balanced.
    _comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

ProcessScope::~ProcessScope() {
    if (_comInitialized)
        CoUninitialize();
}

} // namespace host
