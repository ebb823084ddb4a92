#include "app/program.h"

#include "app/app_bootstrap.h"
#include "common/async.h"
#include "common/paths.h"
#include "common/stdout_log.h"
#include "l10n/locale_controller.h"
#include "ui/tray_shell.h"
#include "ui/ui_services.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>

namespace app {

namespace {

// Ends the event loop with `code`; queued, so that it also ends a loop that has not started yet.
void exitLater(int code) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

} // namespace

Program::Program(QObject* parent)
    : QObject(parent), _instance(SingleInstance::perUserName(), SingleInstance::defaultLockDirectory()) {
    connect(&_instance, &SingleInstance::raiseRequested, this, &Program::_raise);
    connect(&_termination, &TerminationRequests::terminationRequested, this, &Program::_terminate);
}

Program::~Program() = default;

void Program::start() {
    async::fireAndForget(_run(QPointer<Program>(this)));
}

QCoro::Task<> Program::_run(QPointer<Program> self) {
    const SingleInstance::Role role = co_await self->_instance.claim();
    if (!self)
        co_return;
    if (role == SingleInstance::Role::primary) {
        self->_open();
        co_return;
    }
    writeStdoutLine(QStringLiteral("SINGLE_INSTANCE_SECOND_START raised=") +
                    (self->_instance.raiseAcknowledged() ? QStringLiteral("1") : QStringLiteral("0")));
    exitLater(0);
}

void Program::_open() {
    AppPlatform platform = systemPlatform();
    _appSupportDirectory = platform.engine.appSupportDirectory;
    _engine = std::make_unique<QQmlApplicationEngine>();
    _bootstrap = std::make_unique<AppBootstrap>(std::move(platform));
    _bootstrap->hostWindow().afterFirstFrame(this, [this](QQuickWindow* window) {
        Q_EMIT firstFrameShown(window);
        _attachShell(window);
    });
    _bootstrap->start(*_engine);
}

// After the first frame, so that the tray's menu and icon cost the start nothing.
void Program::_attachShell(QQuickWindow* window) {
    const std::function<QString()> appSupportDirectory = _appSupportDirectory;
    _shell = std::make_unique<TrayShell>(localeController(), *uiServices().clipboard, [appSupportDirectory] {
        const QString base = appSupportDirectory ? appSupportDirectory() : QString();
        return base.isEmpty() ? QString() : joinPath(base, QStringLiteral("vpnlindra_xray"));
    });
    // Ends the event loop as it is: QCoreApplication::quit() would first ask the window to close,
    // which the shell turns into hiding it, and the program would go on without a window.
    connect(_shell.get(), &TrayShell::exitReady, QCoreApplication::instance(),
            [] { QCoreApplication::exit(0); });
    _shell->attach(_bootstrap->clientApp(), window, *_engine);
}

void Program::_raise() {
    writeStdoutLine(QStringLiteral("SINGLE_INSTANCE_RAISE"));
    if (_shell)
        _shell->raiseWindow();
}

// Ended from outside (the session ending, Ctrl-C): as the user's own quit, the VPN taken down first.
// Before the window's first frame no VPN can be up, and the program ends at once.
void Program::_terminate() {
    if (_shell) {
        async::fireAndForget(_shell->closePolicy().quit());
        return;
    }
    exitLater(0);
}

} // namespace app
