#include "platform/desktop_shell_win.h"

#include <windows.h>

#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

namespace platform {

namespace {

using Microsoft::WRL::ComPtr;

// COM on the calling thread for as long as this lives. The GUI thread has it already (the call then
// only counts up and down); another thread gets an apartment of its own.
class ComApartment {
public:
    ComApartment() : _result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(_result))
            CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    HRESULT _result;
};

// A VARIANT that frees what it holds.
class Variant {
public:
    Variant() { VariantInit(&_value); }
    explicit Variant(int number) : Variant() {
        _value.vt = VT_I4;
        _value.lVal = number;
    }
    explicit Variant(const wchar_t* text) : Variant() {
        _value.vt = VT_BSTR;
        _value.bstrVal = SysAllocString(text);
    }
    ~Variant() { VariantClear(&_value); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    VARIANT* get() { return &_value; }
    bool holdsText() const { return _value.vt == VT_BSTR && _value.bstrVal != nullptr; }

private:
    VARIANT _value;
};

// The shell's automation object, reached through the desktop window that Explorer owns: its
// ShellExecute runs in Explorer's process, with Explorer's (the user's unelevated) rights.
ComPtr<IShellDispatch2> desktopShell() {
    ComPtr<IShellWindows> windows;
    if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&windows))))
        return {};
    Variant location(CSIDL_DESKTOP);
    Variant root;
    LONG window = 0;
    ComPtr<IDispatch> desktop;
    // S_FALSE: no desktop window (no Explorer shell running).
    if (windows->FindWindowSW(location.get(), root.get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH,
                              &desktop) != S_OK ||
        !desktop)
        return {};
    ComPtr<IServiceProvider> services;
    ComPtr<IShellBrowser> browser;
    ComPtr<IShellView> view;
    ComPtr<IDispatch> background;
    ComPtr<IShellFolderViewDual> folderView;
    ComPtr<IDispatch> application;
    ComPtr<IShellDispatch2> shell;
    if (FAILED(desktop.As(&services)) ||
        FAILED(services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser))) ||
        FAILED(browser->QueryActiveShellView(&view)) ||
        FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background))) ||
        FAILED(background.As(&folderView)) || FAILED(folderView->get_Application(&application)) ||
        !application || FAILED(application.As(&shell)))
        return {};
    return shell;
}

bool openThroughShell(const std::wstring& address) {
    const ComApartment apartment;
    const ComPtr<IShellDispatch2> shell = desktopShell();
    if (!shell)
        return false;
    BSTR file = SysAllocString(address.c_str());
    if (!file)
        return false;
    Variant arguments(L"");
    Variant directory(L"");
    Variant operation(L"open");
    Variant show(SW_SHOWNORMAL);
    const bool allocated = arguments.holdsText() && directory.holdsText() && operation.holdsText();
    const HRESULT result = allocated ? shell->ShellExecute(file, *arguments.get(), *directory.get(),
                                                           *operation.get(), *show.get())
                                     : E_OUTOFMEMORY;
    SysFreeString(file);
    return SUCCEEDED(result);
}

// Whether this process runs with raised rights; an unreadable token counts as raised.
bool elevated() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return true;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL known = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return !known || elevation.TokenIsElevated != 0;
}

} // namespace

bool openUnelevated(const std::wstring& address) {
    if (openThroughShell(address))
        return true;
    if (elevated())
        return false;
    const HINSTANCE started =
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32.
    return reinterpret_cast<INT_PTR>(started) > 32;
}

} // namespace platform
