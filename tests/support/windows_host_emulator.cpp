#include "support/windows_host_emulator.h"

#include "common/async.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString kNotFound =
    QStringLiteral("ERROR: The system was unable to find the specified registry key or value.\r\n");
const QString kDone = QStringLiteral("The operation completed successfully.\r\n\r\n");

QString optionValue(const QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

} // namespace

const QString WindowsHostEmulator::kInternetSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

QString WindowsHostEmulator::powerShellUnquoted(QString content) {
    return content.replace(QStringLiteral("''"), QStringLiteral("'"));
}

void WindowsHostEmulator::setValue(const QString& name, const QString& type, const QString& data) {
    internetSettings.insert(name.toLower(), RegistryValue{name, type, data});
}

std::optional<QString> WindowsHostEmulator::value(const QString& name) const {
    const auto it = internetSettings.constFind(name.toLower());
    if (it == internetSettings.constEnd())
        return std::nullopt;
    return it->data;
}

void WindowsHostEmulator::script(std::function<bool(const CommandSpec&)> matches, Scripted result) {
    _scripts.append({std::move(matches), std::move(result)});
}

void WindowsHostEmulator::scriptProgram(const QString& program, Scripted result) {
    script([program](const CommandSpec& command) { return command.program == program; }, std::move(result));
}

int WindowsHostEmulator::notificationRuns() const {
    return int(std::count_if(commands.begin(), commands.end(), [](const Recorded& recorded) {
        return recorded.command.program == QLatin1String("powershell") &&
               recorded.command.arguments.contains(QStringLiteral("-File"));
    }));
}

QStringList WindowsHostEmulator::commandLines() const {
    QStringList lines;
    for (const Recorded& recorded : commands)
        lines << (QStringList{recorded.command.program} + recorded.command.arguments).join(QLatin1Char(' '));
    return lines;
}

QCoro::Task<ProcessResult> WindowsHostEmulator::run(CommandSpec command) {
    const qsizetype index = commands.size();
    commands.append(Recorded{command, QString()});

    std::optional<Scripted> scripted;
    for (const auto& [matches, result] : _scripts) {
        if (matches(command)) {
            scripted = result;
            break;
        }
    }
    if (scripted) {
        if (scripted->cannotStart)
            co_return ProcessResult{1, QString(),
                                    QStringLiteral("The system cannot find the file specified."), true};
        if (command.limit && scripted->delay >= *command.limit) {
            co_await async::sleep(*command.limit);
            co_return ProcessResult{124, QString(), timeoutText(*command.limit)};
        }
        if (scripted->delay.count() > 0)
            co_await async::sleep(scripted->delay);
        co_return ProcessResult{scripted->exitCode, scripted->stdOut, scripted->stdErr};
    }

    if (command.program == QLatin1String("reg")) {
        if (regDelay.count() > 0)
            co_await async::sleep(regDelay);
        co_return reg(command.arguments);
    }
    if (command.program == QLatin1String("powershell") && command.arguments.size() == 3 &&
        command.arguments.at(1) == QLatin1String("-Command") &&
        command.arguments.at(2).startsWith(QLatin1String("Expand-Archive "))) {
        co_return co_await expandArchive(command.arguments.at(2));
    }
    if (command.program == QLatin1String("powershell") && command.arguments.size() == 3 &&
        command.arguments.at(1) == QLatin1String("-Command")) {
        if (std::optional<ProcessResult> answered = networkScript(command.arguments.at(2)))
            co_return std::move(*answered);
        if (std::optional<ProcessResult> answered = processScript(command.arguments.at(2)))
            co_return std::move(*answered);
    }
    if (command.program == QLatin1String("powershell")) {
        QString scriptText;
        ProcessResult result = powershell(command, &scriptText);
        commands[index].scriptText = scriptText;
        co_return result;
    }
    if (command.program == QLatin1String("netstat"))
        co_return netstat();
    if (command.program == QLatin1String("taskkill"))
        co_return taskkill(command.arguments);
    if (QFileInfo(command.program).isFile())
        co_return co_await _real.run(std::move(command));
    co_return ProcessResult{1, QString(), QStringLiteral("The system cannot find the file specified."), true};
}

QCoro::Task<ProcessResult> WindowsHostEmulator::expandArchive(QString script) {
    // Expand-Archive -Force -LiteralPath '<zip>' -DestinationPath '<dir>', each path a
    // single-quoted literal in which a doubled quote stands for one.
    static const QRegularExpression form(QStringLiteral(
        R"(^Expand-Archive -Force -LiteralPath '((?:[^']|'')*)' -DestinationPath '((?:[^']|'')*)'$)"));
    const QRegularExpressionMatch match = form.match(script);
    if (!match.hasMatch())
        co_return ProcessResult{1, QString(),
                                QStringLiteral("Expand-Archive: cannot parse the command line")};
    const QString zip = powerShellUnquoted(match.captured(1));
    const QString dir = powerShellUnquoted(match.captured(2));
    CommandSpec unzip{QStringLiteral("unzip"),
                      {QStringLiteral("-o"), QStringLiteral("-q"), zip, QStringLiteral("-d"), dir},
                      false,
                      std::nullopt};
    co_return co_await _real.run(std::move(unzip));
}

ProcessResult WindowsHostEmulator::reg(const QStringList& arguments) {
    if (arguments.size() < 2)
        return {1, QString(), QStringLiteral("ERROR: Invalid syntax.\r\n")};
    if (arguments.at(1).compare(kInternetSettingsKey, Qt::CaseInsensitive) != 0)
        return {1, QString(), kNotFound};
    const QString operation = arguments.at(0).toLower();
    const QString name = optionValue(arguments, QStringLiteral("/v"));
    const auto existing = internetSettings.constFind(name.toLower());

    if (operation == QLatin1String("query")) {
        if (existing == internetSettings.constEnd())
            return {1, QString(), kNotFound};
        const QString data = existing->type == QLatin1String("REG_DWORD")
                                 ? QStringLiteral("0x%1").arg(existing->data.toLongLong(), 0, 16)
                                 : existing->data;
        return {
            0,
            QStringLiteral(
                "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                "    %1    %2    %3\r\n\r\n")
                .arg(existing->name, existing->type, data),
            QString()};
    }
    if (operation == QLatin1String("add")) {
        const QString type = optionValue(arguments, QStringLiteral("/t"));
        setValue(name, type.isEmpty() ? QStringLiteral("REG_SZ") : type,
                 optionValue(arguments, QStringLiteral("/d")));
        return {0, kDone, QString()};
    }
    if (operation == QLatin1String("delete")) {
        if (existing == internetSettings.constEnd())
            return {1, QString(), kNotFound};
        internetSettings.remove(name.toLower());
        return {0, kDone, QString()};
    }
    return {1, QString(), QStringLiteral("ERROR: Invalid syntax.\r\n")};
}

ProcessResult WindowsHostEmulator::powershell(const CommandSpec& command, QString* scriptText) {
    const QString file = optionValue(command.arguments, QStringLiteral("-File"));
    if (!file.isEmpty()) {
        QFile script(file);
        if (!script.open(QIODevice::ReadOnly))
            return {1, QString(),
                    QStringLiteral("The argument '%1' to the -File parameter does not exist.").arg(file)};
        *scriptText = QString::fromUtf8(script.readAll());
        return {0, QString(), QString()};
    }
    return {1, QString(), QStringLiteral("The term is not recognized as a cmdlet.")};
}
