#pragma once

#include "dataplane/windows_vpn_engine.h"

// Sets engine fields that a running session would set, so one step can be tested alone.
struct EngineTestAccess {
    static void setMode(WindowsVpnEngine& engine, const QString& mode) { engine._mode = mode; }
    static void setDirCache(WindowsVpnEngine& engine, const QString& dir) { engine._dirCache = dir; }
    static void forgetProxyNotification() { WindowsVpnEngine::_lastProxyNotifyAt.reset(); }
};
