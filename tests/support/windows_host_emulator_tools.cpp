// The Windows tools the data plane runs directly, modelled with their own option rules: reg.exe,
// netstat.exe and taskkill.exe.

#include "support/windows_host_emulator.h"

namespace {

// Shared by two cases, a key the emulator does not hold and a value missing under the known key,
// so a caller cannot tell them apart.
const QString kNotFound =
    QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n");
const QString kDone = QStringLiteral("The operation completed successfully.\r\n\r\n");

QString regSyntaxError(const QString& operation) {
    return QStringLiteral("ERROR: Invalid syntax.\r\nType \"REG %1 /?\" for usage.\r\n")
        .arg(operation.toUpper());
}

// The key names reg.exe accepts for the per-user root.
QString canonicalKey(const QString& key) {
    // The long root name with its backslash is 18 characters, hence mid(18):
    // "HKEY_CURRENT_USER\Software" becomes "HKCU\Software". Any other spelling passes through
    // unchanged and then fails the key comparison in reg.
    QString canonical = key;
    if (canonical.startsWith(QLatin1String("HKEY_CURRENT_USER\\"), Qt::CaseInsensitive))
        canonical = QStringLiteral("HKCU\\") + canonical.mid(18);
    return canonical;
}

// REG_DWORD data as reg.exe reads it: decimal, or hexadecimal after "0x"; 32 bits unsigned.
std::optional<quint32> dwordData(const QString& data) {
    // Starts as false so that input which enters neither branch, such as an empty string, "-1" or
    // "abc", is refused.
    bool ok = false;
    qulonglong value = 0;
    if (data.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = data.mid(2).toULongLong(&ok, 16);
    else if (!data.isEmpty() && data.front().isDigit())
        value = data.toULongLong(&ok, 10);
    // Parsing in 64 bits lets the range be checked before narrowing: 4294967295 is accepted, while
    // 4294967296 is refused instead of wrapping to 0.
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
}

} // namespace

bool WindowsHostEmulator::hasProcess(qint64 pid) const {
    return std::any_of(processes.begin(), processes.end(),
                       [pid](const Process& process) { return process.pid == pid; });
}

// Works in stages: operation, options, key, then the value itself. Only the last stage changes
// internetSettings, so a syntax error leaves the settings as they were.
ProcessResult WindowsHostEmulator::reg(const QStringList& arguments) {
    if (arguments.size() < 2)
        return {1, QString(), QStringLiteral("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n")};
    const QString operation = arguments.at(0).toLower();
    if (operation != QLatin1String("query") && operation != QLatin1String("add") &&
        operation != QLatin1String("delete"))
        return {1, QString(), QStringLiteral("ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n")};

    // Options after the key: /v <name>, /t <type>, /d <data>, /f; reg refuses anything else.
    std::optional<QString> name;
    // An optional keeps "option not given" apart from "given as an empty string".
    std::optional<QString> type;
    std::optional<QString> data;
    bool force = false;
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString option = arguments.at(i).toLower();
        // The type and data options belong to add alone; with query or delete they fall through to
        // the syntax error.
        const bool takesValue = option == QLatin1String("/v") ||
                                (operation == QLatin1String("add") &&
                                 (option == QLatin1String("/t") || option == QLatin1String("/d")));
        if (takesValue) {
            if (i + 1 >= arguments.size())
                return {1, QString(), regSyntaxError(operation)};
            // Advancing the index consumes the value, so a "/f" right after /d is stored as data
            // and does not set force. The value also keeps its letter case, unlike the option
            // name.
            const QString& value = arguments.at(++i);
            (option == QLatin1String("/v") ? name : option == QLatin1String("/t") ? type : data) = value;
        } else if (option == QLatin1String("/f") && operation != QLatin1String("query")) {
            force = true;
        } else {
            return {1, QString(), regSyntaxError(operation)};
        }
    }
    // Only single named values are modelled, so a call without /v is refused for all three
    // operations.
    if (!name)
        return {1, QString(), regSyntaxError(operation)};
    // Applies to add as well: writing under any other key reports "not found" and creates nothing.
    if (canonicalKey(arguments.at(1)).compare(kInternetSettingsKey, Qt::CaseInsensitive) != 0)
        return {1, QString(), kNotFound};
    // The map is keyed by the lower-case name, which makes lookups ignore case, while the entry
    // keeps the name for display. The iterator must not be used after the map is changed below.
    const auto existing = internetSettings.constFind(name->toLower());

    if (operation == QLatin1String("query")) {
        if (existing == internetSettings.constEnd())
            return {1, QString(), kNotFound};
        // DWORD data is stored in decimal but shown in hexadecimal: stored "16" is printed as
        // "0x10".
        const QString shown = existing->type == QLatin1String("REG_DWORD")
                                  ? QStringLiteral("0x%1").arg(existing->data.toLongLong(), 0, 16)
                                  : existing->data;
        return {
            0,
            QStringLiteral("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
                           "Settings\r\n    %1    %2    %3\r\n\r\n")
                .arg(existing->name, existing->type, shown),
            QString()};
    }
    if (operation == QLatin1String("add")) {
        const QString valueType = type.value_or(QStringLiteral("REG_SZ")).toUpper();
        if (valueType != QLatin1String("REG_SZ") && valueType != QLatin1String("REG_DWORD"))
            return {1, QString(), regSyntaxError(operation)};
        // Without /d a REG_SZ value becomes an empty string, while a REG_DWORD is refused by
        // dwordData.
        QString stored = data.value_or(QString());
        if (valueType == QLatin1String("REG_DWORD")) {
            const std::optional<quint32> number = dwordData(stored);
            if (!number)
                return {1, QString(), regSyntaxError(operation)};
            // Normalises the spelling, so "0x10" and "16" are both stored as "16", the decimal
            // form query expects.
            stored = QString::number(*number);
        }
        // Without /f reg asks before it overwrites; with no one to answer, nothing changes.
        if (existing != internetSettings.constEnd() && !force)
            return {1, QStringLiteral("Value %1 exists, overwrite(Yes/No)? ").arg(existing->name),
                    QStringLiteral("The operation was cancelled by the user.\r\n")};
        setValue(*name, valueType, stored);
        return {0, kDone, QString()};
    }
    // A missing value is reported before the confirmation is considered, so /f does not turn it
    // into a success.
    if (existing == internetSettings.constEnd())
        return {1, QString(), kNotFound};
    if (!force)
        return {1, QStringLiteral("Delete the registry value %1 (Yes/No)? ").arg(existing->name),
                QStringLiteral("The operation was cancelled by the user.\r\n")};
    // Needs the same lower-case form as the lookup, or the entry would stay.
    internetSettings.remove(name->toLower());
    return {0, kDone, QString()};
}

// Reads the flags first, then prints the sockets in model order. An unknown flag gives the usage
// text with exit code 1.
ProcessResult WindowsHostEmulator::netstat(const QStringList& arguments) const {
    bool all = false;
    bool numeric = false;
    bool owners = false;
    for (const QString& argument : arguments) {
        if (argument.size() < 2 || (argument[0] != QLatin1Char('-') && argument[0] != QLatin1Char('/')))
            return {1,
                    QStringLiteral(
                        "\r\nDisplays protocol statistics and current TCP/IP network connections.\r\n"),
                    QString()};
        // Letters may be joined or given apart: "-ano" and "-a -n -o" set the same three flags.
        for (const QChar letter : argument.mid(1).toLower()) {
            if (letter == QLatin1Char('a'))
                all = true;
            else if (letter == QLatin1Char('n'))
                numeric = true;
            else if (letter == QLatin1Char('o'))
                owners = true;
            else
                return {1,
                        QStringLiteral(
                            "\r\nDisplays protocol statistics and current TCP/IP network connections.\r\n"),
                        QString()};
        }
    }
    // Without -n an address is shown by name: loopback and the unspecified peer as the computer.
    const auto shown = [this, numeric](const QString& endpoint) {
        if (numeric)
            return endpoint;
        const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
        const QString address = endpoint.left(colon);
        if (address == QLatin1String("127.0.0.1") || address == QLatin1String("0.0.0.0"))
            return computerName + endpoint.mid(colon);
        return endpoint;
    };
    QString out = QStringLiteral(
        "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State");
    out += owners ? QStringLiteral("           PID\r\n") : QStringLiteral("\r\n");
    for (const Socket& socket : sockets) {
        // Listening sockets appear only with -a, so a search for a listener's owner needs both -a
        // and -o.
        if (!all && socket.state == QLatin1String("LISTENING"))
            continue;
        // A negative width pads on the right to 22 characters. Longer endpoints are not cut, so
        // columns may shift and should be split at spaces.
        QString line =
            QStringLiteral("  TCP    %1 %2 ").arg(shown(socket.local), -22).arg(shown(socket.remote), -22);
        line += owners ? QStringLiteral("%1 %2").arg(socket.state, -15).arg(socket.pid) : socket.state;
        out += line + QStringLiteral("\r\n");
    }
    return {0, out, QString()};
}

// The process and its sockets leave the model before the callback runs, so the callback sees the
// state after the end. It is called even if no process had this id.
void WindowsHostEmulator::endProcess(qint64 pid) {
    processes.removeIf([pid](const Process& process) { return process.pid == pid; });
    sockets.removeIf([pid](const Socket& socket) { return socket.pid == pid; });
    if (onProcessEnded)
        onProcessEnded(pid);
}

// All arguments are parsed before any process is ended, so an invalid option leaves every process
// running. The ids are then handled in the order given, and a failure for one does not stop the
// others.
ProcessResult WindowsHostEmulator::taskkill(const QStringList& arguments) {
    bool force = false;
    bool tree = false;
    QList<qint64> pids;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString option = arguments.at(i).toUpper();
        if (option == QLatin1String("/F")) {
            force = true;
        } else if (option == QLatin1String("/T")) {
            // A /PID in last place has no number to take, so it lands in the branch for invalid
            // options.
            tree = true;
        } else if (option == QLatin1String("/PID") && i + 1 < arguments.size()) {
            bool ok = false;
            const qint64 pid = arguments.at(++i).toLongLong(&ok);
            if (!ok)
                return {1, QString(),
                        QStringLiteral(
                            "ERROR: Invalid argument/option - '%1'.\r\nType \"TASKKILL /?\" for usage.\r\n")
                            .arg(arguments.at(i))};
            pids << pid;
        } else {
            return {1, QString(),
                    QStringLiteral(
                        "ERROR: Invalid argument/option - '%1'.\r\nType \"TASKKILL /?\" for usage.\r\n")
                        .arg(arguments.at(i))};
        }
    }
    if (pids.isEmpty())
        return {1, QString(),
                QStringLiteral("ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\n"
                               "Type \"TASKKILL /?\" for usage.\r\n")};

    QString out;
    QString err;
    int exitCode = 0;
    for (const qint64 pid : pids) {
        if (!hasProcess(pid)) {
            err += QStringLiteral("ERROR: The process \"%1\" not found.\r\n").arg(pid);
            // Not found always sets 128, even over an earlier 1. Naming the same id twice gives
            // this too, once the first round has ended the process.
            exitCode = 128;
            continue;
        }
        // With /T the whole tree below the process, children first; without it the process alone.
        QList<qint64> targets{pid};
        // The list grows while it is walked, which reaches grandchildren: 10 with child 11 and
        // grandchild 12 gives 10, 11, 12, then reversed 12, 11, 10. The contains check keeps a
        // loop of parent ids from running forever.
        for (qsizetype at = 0; tree && at < targets.size(); ++at)
            for (const Process& process : processes)
                if (process.parentPid == targets[at] && !targets.contains(process.pid))
                    targets << process.pid;
        std::reverse(targets.begin(), targets.end());
        for (const qint64 target : targets) {
            // Looked up anew for each target because endProcess removes entries, which would leave
            // a kept iterator stale.
            const auto process = std::find_if(processes.begin(), processes.end(),
                                              [target](const Process& p) { return p.pid == target; });
            // Without /F a process that does not end politely stays, but the loop goes on, so its
            // parent may still be ended.
            if (!force && !process->endsPolitely) {
                err +=
                    QStringLiteral("ERROR: The process with PID %1 could not be terminated.\r\nReason: This "
                                   "process can only be terminated forcefully (with /F option).\r\n")
                        .arg(target);
                // Keeps an earlier 128; 1 is set only if nothing has failed so far.
                exitCode = exitCode == 0 ? 1 : exitCode;
                continue;
            }
            // Copied before endProcess removes the entry that holds it; the child message below
            // still needs it.
            const qint64 parent = process->parentPid;
            endProcess(target);
            if (!force)
                out += QStringLiteral("SUCCESS: Sent termination signal to the process with PID %1.\r\n")
                           .arg(target);
            else if (target == pid)
                out +=
                    QStringLiteral("SUCCESS: The process with PID %1 has been terminated.\r\n").arg(target);
            else
                out += QStringLiteral("SUCCESS: The process with PID %1 (child process of PID %2) has been "
                                      "terminated.\r\n")
                           .arg(target)
                           .arg(parent);
        }
    }
    return {exitCode, out, err};
}
