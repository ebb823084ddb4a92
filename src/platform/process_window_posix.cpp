/*
 * Turns a command into one /bin/sh -c script, quoting the program and each argument so that the
 * shell splits the line back into the same words.
 */
#include "platform/process_command_runner.h"

#include <QProcess>

#include <algorithm>

namespace {

QString shellQuoted(const QString& word) {
    static const QString safe =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./=:,@%+");
    // An empty word needs quotes too, or it would vanish from the joined line.
    if (!word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return safe.contains(c); }))
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace

// "Through the command shell" is /bin/sh -c with every word quoted, so arguments stay arguments.
void applyShell(QProcess& process, const CommandSpec& command) {
    QStringList words{shellQuoted(command.program)};
    for (const QString& argument : command.arguments)
        words << shellQuoted(argument);
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({QStringLiteral("-c"), words.join(QLatin1Char(' '))});
}

void applyNoWindow(QProcess&) {}
