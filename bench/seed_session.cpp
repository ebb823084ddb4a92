// bench_seed_session <email> <token>: stores a signed-in session the way the application does (the
// e-mail in the user's settings, the token in the secure store), for bench/startup's signed-in
// start. Run it with the settings folder (XDG_CONFIG_HOME) and the session bus of that start.

#include "api/api_client.h"
#include "platform/keychain_store.h"
#include "platform/settings_store.h"
#include "program_entry/program_entry.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    return tooling::runReportingFailures("bench_seed_session", [&] {
        const QCoreApplication application(argc, argv);
        if (argc != 3) {
            std::fprintf(stderr, "usage: bench_seed_session <email> <token>\n");
            return 2;
        }
        SettingsStore preferences;
        KeychainStore secure;
        const ApiClient api(preferences, secure, {}, {});
        QCoro::waitFor(api.saveSession(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1])));
        return 0;
    });
}
