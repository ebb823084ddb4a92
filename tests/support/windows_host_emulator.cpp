// The emulator's front: every command is first recognised exactly (a known script, a modelled tool
// or the core's version query) or refused as a test failure; then a scripted result or the model
// answers it.

#include "support/windows_host_emulator.h"

#include "common/async.h"

#include <QFileInfo>
#include <QtTest>

namespace {

// Recognises each command sent to the emulated machine, records it and produces its result. run()
// appends the command to the record first, then has validate() name it, so refused commands are
// recorded too. PowerShell text is compared with every registered template by walk(), which moves
// through template and script together and collects the slot values. A recognised command is
// answered by the result set for its name, else by the first accepting predicate, else by
// answerFromModel(). Coroutines that sleep here hold a weak reference to _alive and check it
// before they touch the emulator again.
const QString kSlotOpen = QStringLiteral("<<");
const QString kSlotClose = QStringLiteral(">>");

// How far a text and a template agree, and the slot values when they agree wholly.
struct Walk {
    bool matched = false;
    qsizetype textPos = 0;     // where the text stops agreeing
    qsizetype templatePos = 0; // where the template stops agreeing
    // Slots read before a disagreement stay in here, so the values mean something only when
    // matched is true.
    WindowsHostEmulator::Slots values;
};

// What ends a PowerShell single-quoted literal: the apostrophe and the quotes U+2018 to U+201B.
bool isSingleQuote(QChar c) {
    return c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B);
}

// The length of a slot value of `kind` at `at` in `text`; 0 when none of its characters is there
// (a quoted literal may be empty, so it gives -1 for "no match" and its length otherwise).
qsizetype slotLength(const QString& kind, const QString& text, qsizetype at) {
    const qsizetype size = text.size();
    if (kind == QLatin1String("int")) {
        qsizetype end = at;
        if (end < size && text[end] == QLatin1Char('-'))
            ++end;
        const qsizetype digits = end;
        // QChar::isDigit also accepts decimal digits of other scripts, so the bound of 128 keeps
        // the slot to ASCII.
        while (end < size && text[end].isDigit() && text[end].unicode() < 128)
            ++end;
        // At least one digit is needed: "-12" gives 3, while "-" alone gives -1.
        return end > digits ? end - at : -1;
    }
    if (kind == QLatin1String("ipv4")) {
        qsizetype end = at;
        for (int octet = 0; octet < 4; ++octet) {
            if (octet > 0) {
                if (end >= size || text[end] != QLatin1Char('.'))
                    return -1;
                ++end;
            }
            const qsizetype start = end;
            while (end < size && end - start < 3 && text[end].unicode() >= '0' && text[end].unicode() <= '9')
                ++end;
            if (end == start || text.mid(start, end - start).toInt() > 255)
                return -1;
        }
        return end - at;
    }
    if (kind == QLatin1String("quoted")) {
        qsizetype end = at;
        while (end < size) {
            // The value ends before the first quote that is not followed by the same character,
            // and that closing quote is left for the template to match. For the text it''s' the
            // result is 5: two letters, the doubled pair, one letter, then the lone quote stops
            // the loop. Two different quote characters side by side are not a pair.
            if (!isSingleQuote(text[end])) {
                ++end;
            } else if (end + 1 < size && text[end + 1] == text[end]) {
                end += 2;
            } else {
                break;
            }
        }
        return end - at;
    }
    return -1;
}

// Each slot takes the longest run its kind allows and nothing is tried again with a shorter one. A
// template must therefore not follow a slot with a character the slot itself would take, such as a
// digit after an int slot.
Walk walk(const QString& textTemplate, const QString& text) {
    Walk result;
    qsizetype t = 0;
    qsizetype s = 0;
    while (t < textTemplate.size()) {
        if (textTemplate.mid(t, 2) == kSlotOpen) {
            const qsizetype close = textTemplate.indexOf(kSlotClose, t + 2);
            const QString slot = textTemplate.mid(t + 2, close - t - 2);
            const qsizetype colon = slot.indexOf(QLatin1Char(':'));
            const QString name = slot.left(colon);
            const QString kind = slot.mid(colon + 1);
            const qsizetype length = slotLength(kind, text, s);
            // A slot without its closing mark or without a colon counts as a disagreement, just as
            // an unfit value does. That is why callers replace <<VpnServerIp>>, which has no
            // colon, before they come here.
            if (close < 0 || colon < 0 || length < 0) {
                result.textPos = s;
                result.templatePos = t;
                return result;
            }
            const QString raw = text.mid(s, length);
            // Quoted values are stored as plain text, so the repeat check below compares what the
            // literals mean.
            const QString value =
                kind == QLatin1String("quoted") ? WindowsHostEmulator::powerShellUnquoted(raw) : raw;
            // A slot written twice must carry the same value twice.
            if (result.values.contains(name) && result.values.value(name) != value) {
                // The position reported is the start of the slot, not the character inside the
                // value that differs.
                result.textPos = s;
                result.templatePos = t;
                return result;
            }
            result.values.insert(name, value);
            // The text advances by the raw length, in which doubled quotes still count twice; the
            // stored value can be shorter.
            s += length;
            t = close + 2;
            continue;
        }
        // Text that ends early lands here as well, with textPos equal to the text's size.
        if (s >= text.size() || text[s] != textTemplate[t]) {
            result.textPos = s;
            result.templatePos = t;
            return result;
        }
        ++s;
        ++t;
    }
    result.textPos = s;
    result.templatePos = t;
    // The template is used up here, but text left over still makes it a failure. textPos then
    // points at the first surplus character.
    result.matched = s == text.size();
    return result;
}

// Line number (from 1), column (from 1) and the whole line of position `at` in `text`.
struct Place {
    qsizetype line = 1;
    qsizetype column = 1;
    QString text;
};

Place placeOf(const QString& text, qsizetype at) {
    Place place;
    const qsizetype lineStart = text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
    place.line = text.left(lineStart).count(QLatin1Char('\n')) + 1;
    place.column = at - lineStart + 1;
    qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), lineStart);
    if (lineEnd < 0)
        lineEnd = text.size();
    place.text = text.mid(lineStart, lineEnd - lineStart);
    return place;
}

// Carriage returns and tabs would not show in a report, and two lines differing only in them would
// look the same. Line feeds are left as they are.
QString visible(const QString& text) {
    QString shown = text;
    return shown.replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\t'), QStringLiteral("\\t"));
}

} // namespace

const QString WindowsHostEmulator::kInternetSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");

const QString WindowsHostEmulator::kSystemDirectory = QStringLiteral("C:\\Windows\\System32");
const QString WindowsHostEmulator::kModulePathLine =
    QStringLiteral("$env:PSModulePath = Join-Path $PSHOME 'Modules'");

QString WindowsHostEmulator::systemProgram(const QString& name) {
    return kSystemDirectory + QLatin1Char('\\') + name;
}

QString WindowsHostEmulator::powerShellProgram() {
    return systemProgram(QStringLiteral("WindowsPowerShell\\v1.0\\powershell.exe"));
}

// Gives none for text that is not canonical Base64 of whole 16-bit units; an empty argument
// decodes to an empty text, which is not the same as none.
std::optional<QString> WindowsHostEmulator::decodedCommand(const QString& base64) {
    const auto decoded =
        QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& bytes = decoded.decoded;
    // The decoder accepts input whose padding is left out, so encoding the bytes again and
    // comparing catches it: "QQA=" is "A", but "QQA" is rejected. "QQBC" decodes to three bytes
    // and fails the even-size test.
    if (!decoded || bytes.size() % 2 != 0 || bytes.toBase64() != base64.toLatin1())
        return std::nullopt;
    QString text;
    // The low byte comes first: the bytes 0x19 0x20 make U+2019. The quint8 casts keep bytes above
    // 0x7F from being sign-extended into the other half.
    for (qsizetype i = 0; i < bytes.size(); i += 2)
        text.append(QChar(char16_t(quint8(bytes.at(i)) | (quint8(bytes.at(i + 1)) << 8))));
    return text;
}

// More lenient than validate(): the first argument is not looked at, a script lacking the
// module-path line is returned whole, and a failed decoding gives an empty string. It fails no
// test, so it can be used on any recorded command.
QString WindowsHostEmulator::scriptOf(const CommandSpec& command) {
    if (command.program != powerShellProgram() || command.arguments.size() != 3)
        return QString();
    QString text = command.arguments[2];
    if (command.arguments[1] == QLatin1String("-EncodedCommand"))
        text = decodedCommand(text).value_or(QString());
    else if (command.arguments[1] != QLatin1String("-Command"))
        return QString();
    const QString firstLine = kModulePathLine + QLatin1Char('\n');
    return text.startsWith(firstLine) ? text.mid(firstLine.size()) : text;
}

// Reads from the left and skips the second quote of each pair, so three equal quotes in a row
// become two. A quote without a partner is kept.
QString WindowsHostEmulator::powerShellUnquoted(QString content) {
    QString plain;
    for (qsizetype i = 0; i < content.size(); ++i) {
        plain += content[i];
        if (isSingleQuote(content[i]) && i + 1 < content.size() && content[i + 1] == content[i])
            ++i;
    }
    return plain;
}

// The lower-case key makes names that differ only in letter case share one entry. Setting
// "ProxyEnable" and then "proxyenable" leaves one value, spelled the second way.
void WindowsHostEmulator::setValue(const QString& name, const QString& type, const QString& data) {
    internetSettings.insert(name.toLower(), RegistryValue{name, type, data});
}

// None means the value does not exist, which differs from a value with empty data.
std::optional<QString> WindowsHostEmulator::value(const QString& name) const {
    const auto it = internetSettings.constFind(name.toLower());
    if (it == internetSettings.constEnd())
        return std::nullopt;
    return it->data;
}

// Order of registration matters: validateScript() takes the first template that matches, and
// mismatchReport() keeps the first of equally close ones. Names need not be unique here.
void WindowsHostEmulator::knowScript(const QString& name, const QString& textTemplate, ScriptAnswer answer) {
    _known.append(KnownScript{name, textTemplate, std::move(answer)});
}

bool WindowsHostEmulator::isKnownAs(const QString& name, const QString& script, Slots* values) const {
    for (const KnownScript& known : _known) {
        if (known.name != name)
            continue;
        // The address is put in at each match instead of at registration, so a test may change
        // vpnServerIp after the constructor has registered the scripts.
        const Walk result =
            walk(QString(known.textTemplate).replace(QStringLiteral("<<VpnServerIp>>"), vpnServerIp), script);
        if (result.matched) {
            // The caller's map is written only on a match and otherwise keeps its content.
            if (values)
                *values = result.values;
            return true;
        }
    }
    return false;
}

QString WindowsHostEmulator::mismatchReport(const QString& script) const {
    const KnownScript* closest = nullptr;
    Walk best;
    QString bestTemplate;
    for (const KnownScript& known : _known) {
        const QString textTemplate =
            QString(known.textTemplate).replace(QStringLiteral("<<VpnServerIp>>"), vpnServerIp);
        const Walk result = walk(textTemplate, script);
        // Closeness is how far into the sent script the agreement reaches. If one template agrees
        // for 12 characters and another for 40, the second is reported.
        if (!closest || result.textPos > best.textPos) {
            closest = &known;
            best = result;
            bestTemplate = textTemplate;
        }
    }
    if (!closest)
        return QStringLiteral("no script is known");
    const Place sent = placeOf(script, best.textPos);
    // templatePos counts in the template with the address already filled in, so the place is
    // looked up in that text and not in the registered one.
    const Place known = placeOf(bestTemplate, best.templatePos);
    // The four script texts go in through one arg call. Passed one after another, a "%8" or the
    // like inside a script would be taken for a marker by the next call.
    return QStringLiteral("closest known script \"%1\"; first difference at line %2, column %3 of the sent "
                          "script (line %4, column %5 of the known one):\n"
                          "  known: %6\n"
                          "  sent:  %7\n"
                          "  known from the difference on: %8\n"
                          "  sent from the difference on:  %9")
        .arg(closest->name)
        .arg(sent.line)
        .arg(sent.column)
        .arg(known.line)
        .arg(known.column)
        .arg(visible(known.text), visible(sent.text), visible(known.text.mid(known.column - 1, 60)),
             visible(sent.text.mid(sent.column - 1, 60)));
}

// Replaces any result set earlier for the same name and stays in force for all later runs.
void WindowsHostEmulator::answer(const QString& name, Scripted result) {
    _answers[name] = std::move(result);
}

// Results are tried in the order they were added, so a later one does not override an earlier one
// that accepts the same command. A result set through answer() for the command's name comes before
// all of these.
void WindowsHostEmulator::script(std::function<bool(const CommandSpec&)> matches, Scripted result) {
    _scripts.append({std::move(matches), std::move(result)});
}

// Counts recorded commands, so runs with a scripted result or a time-out are included even though
// the model's answer may not have run.
int WindowsHostEmulator::notificationRuns() const {
    return int(commandsKnownAs(QStringLiteral("wininet notification")).size());
}

// Arguments are joined without quoting, so one that contains spaces cannot be told from several.
QStringList WindowsHostEmulator::commandLines() const {
    QStringList lines;
    for (const Recorded& recorded : commands)
        lines << (QStringList{recorded.command.program} + recorded.command.arguments).join(QLatin1Char(' '));
    return lines;
}

// Refused commands keep an empty knownAs, so an empty name finds those.
QList<WindowsHostEmulator::Recorded> WindowsHostEmulator::commandsKnownAs(const QString& name) const {
    QList<Recorded> found;
    for (const Recorded& recorded : commands)
        if (recorded.knownAs == name)
            found << recorded;
    return found;
}

void WindowsHostEmulator::refuse(const QString& report) {
    problems << report;
    const QByteArray message =
        QStringLiteral("Windows host emulator refused a command: ").toUtf8() + report.toUtf8();
    // qFail marks the test as failed but returns, so callers must still give back "none"
    // themselves. Outside a test function there is no test to fail, and the process is ended
    // instead.
    if (QTest::currentTestFunction())
        QTest::qFail(message.constData(), __FILE__, __LINE__);
    else
        qFatal("%s", message.constData());
}

std::optional<WindowsHostEmulator::Validated> WindowsHostEmulator::validateScript(const QString& script,
                                                                                  const QString& how) {
    for (qsizetype i = 0; i < _known.size(); ++i) {
        const KnownScript& known = _known[i];
        const Walk result =
            walk(QString(known.textTemplate).replace(QStringLiteral("<<VpnServerIp>>"), vpnServerIp), script);
        // The index leads answerFromModel() back to the answer function. knowScript() only
        // appends, so scripts added later do not shift it.
        if (result.matched)
            return Validated{known.name, result.values, int(i)};
    }
    refuse(QStringLiteral("unknown PowerShell script (%1); %2").arg(how, mismatchReport(script)));
    return std::nullopt;
}

std::optional<WindowsHostEmulator::Validated> WindowsHostEmulator::validate(const CommandSpec& command,
                                                                            QString* scriptText) {
    const QStringList& arguments = command.arguments;
    // Checked before the program is looked at, so even a correct full path is refused when it goes
    // through the shell.
    if (command.runInShell) {
        refuse(QStringLiteral("a program run through the command shell: %1 %2")
                   .arg(command.program, arguments.join(QLatin1Char(' '))));
        return std::nullopt;
    }
    if (command.program == powerShellProgram()) {
        QString text;
        QString how;
        if (arguments.size() == 3 && arguments[0] == QLatin1String("-NoProfile") &&
            arguments[1] == QLatin1String("-Command")) {
            text = arguments[2];
            how = QStringLiteral("-Command");
        } else if (arguments.size() == 3 && arguments[0] == QLatin1String("-NoProfile") &&
                   arguments[1] == QLatin1String("-EncodedCommand")) {
            const std::optional<QString> decoded = decodedCommand(arguments[2]);
            if (!decoded) {
                refuse(QStringLiteral("an -EncodedCommand that is not UTF-16LE text in Base64: %1")
                           .arg(arguments[2]));
                return std::nullopt;
            }
            text = *decoded;
            how = QStringLiteral("-EncodedCommand");
        } else {
            refuse(QStringLiteral("unknown PowerShell command line: powershell %1")
                       .arg(visible(arguments.join(QLatin1Char(' ')))));
            return std::nullopt;
        }
        *scriptText = text;
        // The text has already been handed to the caller at this point, so a script refused from
        // here on can still be read in its record. The line feed is part of what must match: a
        // script made of the module-path line alone is refused.
        const QString firstLine = kModulePathLine + QLatin1Char('\n');
        if (!text.startsWith(firstLine)) {
            refuse(QStringLiteral("a PowerShell script (%1) that does not begin with the line \"%2\": %3")
                       .arg(how, kModulePathLine, visible(text.section(QLatin1Char('\n'), 0, 0))));
            return std::nullopt;
        }
        return validateScript(text.mid(firstLine.size()), how);
    }
    // For the three tools only the program path is compared, letter case included; their arguments
    // are left to the tool's model. The index of -1 tells answerFromModel() that no registered
    // script is meant.
    if (command.program == systemProgram(QStringLiteral("reg.exe")))
        return Validated{QStringLiteral("reg"), {}, -1};
    if (command.program == systemProgram(QStringLiteral("netstat.exe")))
        return Validated{QStringLiteral("netstat"), {}, -1};
    if (command.program == systemProgram(QStringLiteral("taskkill.exe")))
        return Validated{QStringLiteral("taskkill"), {}, -1};
    // This looks at the real disk, because the program will really be started. "version" must be
    // the sole argument.
    if (QFileInfo(command.program).isFile() && arguments == QStringList{QStringLiteral("version")})
        return Validated{QStringLiteral("version"), {}, -1};
    refuse(QStringLiteral("unknown program or arguments: %1 %2")
               .arg(command.program, arguments.join(QLatin1Char(' '))));
    return std::nullopt;
}

// Both parameters are taken by value because the coroutine can go on after its caller's objects
// are gone.
QCoro::Task<ProcessResult> WindowsHostEmulator::answerFromModel(CommandSpec command, Validated validated) {
    if (validated.script >= 0) {
        const KnownScript& known = _known[validated.script];
        co_return known.answer(*this, validated.values);
    }
    if (validated.knownAs == QLatin1String("reg")) {
        if (regDelay.count() > 0) {
            // The token is copied before the wait because the emulator may be destroyed during it,
            // and then no member may be touched. The registry is read or changed only after the
            // wait, so other commands can act in between.
            const std::weak_ptr<int> alive = _alive;
            co_await async::sleep(regDelay);
            if (alive.expired())
                co_return ProcessResult{1, QString(), QStringLiteral("emulator ended")};
        }
        co_return reg(command.arguments);
    }
    if (validated.knownAs == QLatin1String("netstat"))
        co_return netstat(command.arguments);
    if (validated.knownAs == QLatin1String("taskkill"))
        co_return taskkill(command.arguments);
    // What remains is the version query, which the real runner carries out.
    co_return co_await _real.run(std::move(command));
}

namespace {

// The model's answer of a command whose caller stopped waiting: the work goes on and changes the
// machine, its result is dropped.
QCoro::Task<> lateModelAnswer(std::weak_ptr<int> alive, std::chrono::milliseconds rest,
                              std::function<QCoro::Task<ProcessResult>()> answer) {
    co_await async::sleep(rest);
    // The answer function holds a plain pointer to the emulator, so it must not be called once the
    // token has expired.
    if (alive.expired())
        co_return;
    co_await answer();
}

} // namespace

QCoro::Task<ProcessResult> WindowsHostEmulator::run(CommandSpec command) {
    // An index is kept instead of a reference, since a further append may move the list's
    // elements.
    const qsizetype index = commands.size();
    commands.append(Recorded{command, QString(), QString(), {}});
    QString scriptText;
    const std::optional<Validated> validated = validate(command, &scriptText);
    commands[index].scriptText = scriptText;
    if (!validated) {
        // An unknown script is answered as PowerShell would, started and ended with code 1.
        // Another program is answered as one that could not be started, which the last member
        // marks, as it does for cannotStart below.
        if (command.program == powerShellProgram())
            co_return ProcessResult{1, QString(),
                                    QStringLiteral("The Windows host emulator does not know this script.")};
        co_return ProcessResult{1, QString(), QStringLiteral("The system cannot find the file specified."),
                                true};
    }
    commands[index].knownAs = validated->knownAs;
    commands[index].slotValues = validated->values;

    std::optional<Scripted> scripted;
    if (_answers.contains(validated->knownAs)) {
        scripted = _answers.value(validated->knownAs);
    } else {
        // Predicates see only commands that passed validation, and the first that accepts wins.
        for (const auto& [matches, result] : _scripts) {
            if (matches(command)) {
                scripted = result;
                break;
            }
        }
    }
    if (!scripted)
        co_return co_await answerFromModel(std::move(command), *validated);

    if (scripted->cannotStart)
        co_return ProcessResult{1, QString(), QStringLiteral("The system cannot find the file specified."),
                                true};
    const std::weak_ptr<int> alive = _alive;
    // A delay equal to the limit already counts as a time-out. With a limit of 5000 ms, a delay of
    // 5000 gives code 124 after 5 seconds, while 4999 gives the scripted result.
    if (command.limit && scripted->delay >= *command.limit) {
        const std::chrono::milliseconds limit = *command.limit;
        if (scripted->modelAnswers) {
            // A plain function object: the coroutine keeps its own copies of what it needs.
            auto late = [this, command, validated = *validated]() {
                return answerFromModel(command, validated);
            };
            // Started before the wait for the limit, so both times run from the same moment: with
            // a limit of 2 s and a delay of 3 s the caller gets its time-out at 2 s and the model
            // changes at 3 s.
            async::fireAndForget(lateModelAnswer(alive, scripted->delay, std::move(late)));
        }
        co_await async::sleep(limit);
        co_return ProcessResult{124, QString(), timeoutText(limit)};
    }
    if (scripted->delay.count() > 0) {
        co_await async::sleep(scripted->delay);
        if (alive.expired())
            co_return ProcessResult{1, QString(), QStringLiteral("emulator ended")};
    }
    // For a reg command regDelay is waited in addition to the delay that has just passed.
    if (scripted->modelAnswers)
        co_return co_await answerFromModel(std::move(command), *validated);
    co_return ProcessResult{scripted->exitCode, scripted->stdOut, scripted->stdErr};
}
