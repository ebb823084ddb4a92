#pragma once

#include "session/vpn_status.h"

#include <QString>
#include <QStringList>

// What a support report says about this copy of the program and its VPN session.
struct DiagnosticsFacts {
    QString appVersion;
    QString operatingSystem;
    // The interface language: "ru", "en" or "hi".
    QString language;
    VpnLifecycle lifecycle = VpnLifecycle::disconnected;
    // The user's text of the last failure; empty when there is none.
    QString lastError;
    // The engine's working directory, which holds diag.log.
    QString engineDirectory;
    // The user's home folder: the report shows it as %USERPROFILE% wherever it is named.
    QString homeDirectory;
    // The addresses the report shows as they are: the VPN server's and the expected exit's. Loopback
    // addresses are shown too; every other IPv4 and IPv6 address (the user's own public one among
    // them) is masked.
    QStringList shownAddresses;

    // The facts of the running program: its version, the operating system, the user's home folder
    // and the built-in server and exit addresses, with the rest given.
    static DiagnosticsFacts current(QString language, VpnLifecycle lifecycle, QString lastError,
                                    QString engineDirectory);
};

// The short report a user copies for support: version, operating system, language, the session's
// lifecycle and last error, and the tail of diag.log. Secrets are hidden throughout: tokens, the
// local part of e-mail addresses, and every VLESS user id (and anything shaped like one) beyond its
// first 8 characters. So is what names the user or their place: the home folder, in any separator
// form, becomes %USERPROFILE%, and addresses other than the shown ones become x.x.x.x (IPv4) and
// x:x:x:x:x:x:x:x (IPv6), as the report's first line says.
QString diagnosticsReport(const DiagnosticsFacts& facts);

// The number of diag.log lines a report holds.
inline constexpr int kDiagnosticsLogLines = 200;

// The last `count` lines of the text file at `path`, oldest first, without line ends. The file is
// read from its end, at most `byteLimit` bytes of it, so that a huge log costs no more than its tail;
// a line cut by that limit is left out. Empty when the file is missing or unreadable.
QStringList lastLines(const QString& path, int count, qint64 byteLimit = qint64{1024} * 1024);
