#include "platform/process_command_runner.h"

#include <QProcess>

#include <algorithm>

#include <windows.h>

namespace {

// Quotes one word for cmd.exe /c: words with blanks or shell characters go in double quotes.
QString cmdQuoted(const QString& word) {
    static const QString special = QStringLiteral(" \t&|<>^()\"%!");
    const bool needsQuotes =
        word.isEmpty() || std::any_of(word.begin(), word.end(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes)
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

void applyShell(QProcess& process, const CommandSpec& command) {
    QStringList words{cmdQuoted(command.program)};
    for (const QString& argument : command.arguments)
        words << cmdQuoted(argument);
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setArguments({});
    process.setNativeArguments(QStringLiteral("/d /s /c \"") + words.join(QLatin1Char(' ')) +
                               QLatin1Char('"'));
}

// Commands run without a console window of their own.
void applyNoWindow(QProcess& process) {
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
}
