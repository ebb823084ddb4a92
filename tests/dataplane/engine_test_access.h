#pragma once

#include "dataplane/windows/windows_vpn_engine.h"
#include "platform/core_launcher.h"

#include <QTimer>

#include <memory>

// Sets engine fields that a running session would set, so one step can be tested alone.
struct EngineTestAccess {
    static void setMode(WindowsVpnEngine& engine, const QString& mode) { engine._mode = mode; }
    static void setDirCache(WindowsVpnEngine& engine, const QString& dir) { engine._dirCache = dir; }
    static void setProcess(WindowsVpnEngine& engine, std::shared_ptr<CoreProcess> process) {
        engine._process = std::move(process);
    }
    static std::shared_ptr<CoreProcess> process(const WindowsVpnEngine& engine) { return engine._process; }
    static void setWatchTimer(WindowsVpnEngine& engine, QTimer* timer) { engine._watchTimer = timer; }
    // What a newer connect or the connect limit does to the attempt under way.
    static void advanceGeneration(WindowsVpnEngine& engine) { ++engine._generation; }
    static void forgetProxyNotification() { WindowsVpnEngine::_lastProxyNotifyAt.reset(); }
};
