#include "services/scheduler_service.h"

#include <algorithm>
#include <optional>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/platform.h"

namespace orsanel {

namespace {

std::string decoded(const QByteArray& bytes)
{
    // Sequences that are not valid UTF-8 become the replacement character.
    return QString::fromUtf8(bytes).toStdString();
}

// Both parts need two digits: 08:30 and 23:59 pass, 8:30 and 24:00 do not.
bool valid_time(const std::string& text)
{
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    return pattern.match(QString::fromStdString(text)).hasMatch();
}

}  // namespace

// Blocks until the tool ends, with no time limit. Only a failure to start throws; a nonzero exit
// code is returned for the caller to judge.
SchedulerService::ToolResult SchedulerService::run_process(const std::string& program,
                                                           const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);

    QProcess process;
#ifdef Q_OS_WIN
    // Keeps a console window from flashing up when a graphical program runs a console tool. The
    // flag is added to those Qt has already set.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(-1)) throw SchedulerError(process.errorString().toStdString());
    // The tool sees end of input at once, so one that asks a question does not wait forever for an
    // answer.
    process.closeWriteChannel();
    process.waitForFinished(-1);

    ToolResult result;
    result.exit_code = process.exitCode();
    // A tool that died without an exit code of its own has not succeeded.
    if (process.exitStatus() == QProcess::CrashExit && result.exit_code == 0) result.exit_code = -1;
    result.standard_output = decoded(process.readAllStandardOutput());
    result.standard_error = decoded(process.readAllStandardError());
    return result;
}

// Settled at compile time, like its Windows counterpart below.
bool SchedulerService::running_on_linux()
{
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

bool SchedulerService::running_on_windows()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

std::string SchedulerService::running_executable()
{
    const QString path = QCoreApplication::applicationFilePath();
    // Follows symbolic links, so that the scheduled command names the real file. The result is
    // empty when the file cannot be found, and the path as Qt reports it is then used.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return QDir::toNativeSeparators(resolved.isEmpty() ? path : resolved).toStdString();
}

// On Windows a variable that is set and not empty wins, then the full path in the system folder,
// which needs no search through PATH. The bare name is the last resort, and the only answer on
// other systems.
std::string SchedulerService::tool_program()
{
#ifdef Q_OS_WIN
    if (auto chosen = platform::get_env("ORSANEL_SCHTASKS"); chosen && !chosen->empty()) return *chosen;
    if (const auto folder = platform::system_folder(); !folder.empty()) return path_utf8(folder / "schtasks.exe");
#endif
    return TOOL;
}

// A replacement runner receives the bare tool name, not the path worked out by tool_program().
SchedulerService::ToolResult SchedulerService::_run(const std::vector<std::string>& arguments) const
{
    return system_.run_tool ? system_.run_tool(TOOL, arguments) : run_process(tool_program(), arguments);
}

bool SchedulerService::_is_windows() const
{
    return system_.is_windows ? system_.is_windows() : running_on_windows();
}

// Windows is asked first, so it wins if both replacement tests answer yes.
SchedulerService::Kind SchedulerService::kind() const
{
    if (_is_windows()) return Kind::WindowsTask;
    const bool linux_system = system_.is_linux ? system_.is_linux() : running_on_linux();
    return linux_system ? Kind::SystemdTimer : Kind::None;
}

// Never throws for a missing systemctl: _systemctl() turns the failed start into exit code -1,
// which reads as unavailable here.
bool SchedulerService::available() const
{
    switch (kind()) {
    case Kind::WindowsTask: return true;
    // The user's service manager answers only inside a user session with its bus.
    case Kind::SystemdTimer: return _systemctl({"show-environment"}).exit_code == 0;
    case Kind::None: return false;
    }
    return false;
}

std::string SchedulerService::unavailable_message() const
{
    if (kind() == Kind::SystemdTimer)
        return "L'execution quotidienne passe par systemd (systemctl --user), absent ou injoignable sur ce systeme : "
               "rien n'a ete ecrit.";
    return "La planification automatique est disponible uniquement sous Windows.";
}

// Any nonzero exit code counts as not configured, whatever its cause. On Windows a tool that
// cannot start still throws, whereas on Linux it gives false.
bool SchedulerService::is_configured() const
{
    switch (kind()) {
    case Kind::WindowsTask: return _run({"/Query", "/TN", TASK_NAME}).exit_code == 0;
    case Kind::SystemdTimer: return _systemctl({"is-enabled", TIMER_UNIT}).exit_code == 0;
    case Kind::None: return false;
    }
    return false;
}

void SchedulerService::configure(bool enabled, const std::string& time_text) const
{
    if (kind() == Kind::SystemdTimer) return _configure_timer(enabled, time_text);
    if (!_is_windows()) {
        throw SchedulerError("La planification automatique est disponible uniquement sous Windows.");
    }
    if (!enabled) {
        if (!is_configured()) return;
        auto result = _run({"/Delete", "/TN", TASK_NAME, "/F"});
        if (result.exit_code != 0) throw SchedulerError(_error_message(result));
        return;
    }
    if (!valid_time(time_text)) throw SchedulerError("Heure quotidienne invalide : " + time_text + " (attendu HH:MM).");
    const std::string program = _program();
    // The scheduler replaces %NAME% with a variable's value wherever it stands and knows no
    // escape for it: a path with two signs could start another file.
    if (std::count(program.begin(), program.end(), '%') >= 2)
        throw SchedulerError("Le chemin du programme contient plusieurs caracteres %, que le planificateur de taches "
                             "Windows lirait comme des variables (%NOM%) : " + program +
                             ". Placez le programme dans un autre dossier ; la tache n'a pas ete creee.");
    // The time limit has no option of its own: the task is described in XML, with only what the
    // command line gave it (daily at this time, this program) and the limit.
    QTemporaryDir folder;
    const QString xml_path = folder.filePath(QStringLiteral("orsanel-task.xml"));
    QFile xml(xml_path);
    const QString text = QString::fromStdString(task_xml(program, time_text, current_time().date()));
    // UTF-16 with its byte order mark, as the scheduler itself writes task files.
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    if (!folder.isValid() || !xml.open(QIODevice::WriteOnly) || xml.write(bytes) != bytes.size() || !xml.flush())
        throw SchedulerError("Impossible de configurer la tache Windows : fichier temporaire impossible a ecrire (" +
                             xml.errorString().toStdString() + ").");
    xml.close();
    // /F replaces a task of the same name, so the task always carries this executable and time.
    auto result = _run({"/Create", "/TN", TASK_NAME, "/XML", QDir::toNativeSeparators(xml_path).toStdString(), "/F"});
    if (result.exit_code != 0) throw SchedulerError(_error_message(result));
}

namespace {

std::string xml_escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string SchedulerService::task_xml(const std::string& program, const std::string& time_text, const QDate& today)
{
    // Every element left out keeps the scheduler's default, as for a task made with /SC DAILY:
    // the current user, only while logged on, its usual power and instance settings.
    return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
           "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
           "  <Triggers>\n"
           "    <CalendarTrigger>\n"
           "      <StartBoundary>" + today.toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "T" + xml_escaped(time_text) +
           ":00</StartBoundary>\n"
           "      <ScheduleByDay>\n"
           "        <DaysInterval>1</DaysInterval>\n"
           "      </ScheduleByDay>\n"
           "    </CalendarTrigger>\n"
           "  </Triggers>\n"
           "  <Settings>\n"
           "    <ExecutionTimeLimit>" + WINDOWS_TIME_LIMIT + "</ExecutionTimeLimit>\n"
           "  </Settings>\n"
           "  <Actions>\n"
           "    <Exec>\n"
           "      <Command>" + xml_escaped(program) + "</Command>\n"
           "      <Arguments>" + SCHEDULED_ARGUMENT + "</Arguments>\n"
           "    </Exec>\n"
           "  </Actions>\n"
           "</Task>\n";
}

std::string SchedulerService::command_line() const
{
    return join_command_line({_program(), SCHEDULED_ARGUMENT});
}

// Builds a line that the usual Windows argument parsing splits back into the same list. An empty
// argument is quoted too, or it would vanish between two spaces.
std::string SchedulerService::join_command_line(const std::vector<std::string>& arguments)
{
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0) line += ' ';
        const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
        if (quoted) line += '"';
        // Backslashes are literal unless they precede a double quote; there they are doubled.
        size_t backslashes = 0;
        // Backslashes are held back until the next character shows whether they need doubling. For
        // a\"b the one backslash becomes two and the quote gets its own, giving a\\\"b; for a\b it
        // is written once.
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                line.append(backslashes * 2, '\\');
                line += "\\\"";
            } else {
                line.append(backslashes, '\\');
                line += c;
            }
            backslashes = 0;
        }
        line.append(backslashes, '\\');
        if (quoted) {
            line.append(backslashes, '\\');  // before the closing quote
            line += '"';
        }
    }
    return line;
}

std::string SchedulerService::_error_message(const ToolResult& result)
{
    // Emptiness is judged before trimming: output made of white space gives an empty detail.
    const std::string& detail = !result.standard_error.empty()    ? result.standard_error
                                : !result.standard_output.empty() ? result.standard_output
                                                                  : std::string("Erreur Windows inconnue");
    return "Impossible de configurer la tache Windows : " + trim(detail);
}

}  // namespace orsanel

namespace orsanel {

namespace {

// A unit file as it stands, or nothing when there is none.
std::optional<std::string> read_unit(const std::filesystem::path& path)
{
    // A missing file and an empty one stay distinct, which the rollback in _configure_timer()
    // relies on: the first is removed again, the second is rewritten empty.
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) throw SchedulerError("Impossible de lire " + path_utf8(path) + " : " + file.errorString().toStdString());
    return file.readAll().toStdString();
}

// Writes a unit whole or not at all (a temporary file renamed over it); nothing removes it.
void write_unit(const std::filesystem::path& path, const std::optional<std::string>& content)
{
    const QString name = QString::fromStdU16String(path.u16string());
    if (!content) {
        // A file that is already absent counts as removed.
        if (QFile::exists(name) && !QFile::remove(name))
            throw SchedulerError("Impossible de supprimer " + path_utf8(path) + ".");
        return;
    }
    QSaveFile file(name);
    // The steps stop at the first failure. Until commit() succeeds, the existing unit keeps its
    // old content.
    if (!file.open(QIODevice::WriteOnly) || file.write(content->data(), static_cast<qint64>(content->size())) < 0 ||
        !file.commit())
        throw SchedulerError("Impossible d'ecrire " + path_utf8(path) + " : " + file.errorString().toStdString());
}

}  // namespace

// A start failure comes back as exit code -1 with its message as error output, so callers have a
// single failure test and _systemd_error_message() can show the cause.
SchedulerService::ToolResult SchedulerService::_systemctl(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> all{"--user"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    try {
        return system_.run_tool ? system_.run_tool(SYSTEMCTL, all) : run_process(SYSTEMCTL, all);
    } catch (const SchedulerError& error) {
        return ToolResult{-1, "", error.what()};
    }
}

std::filesystem::path SchedulerService::default_unit_folder()
{
    const auto config = platform::get_env("XDG_CONFIG_HOME");
    // An empty or relative value is ignored, as the XDG base directory rules require.
    if (config && !config->empty() && std::filesystem::path(*config).is_absolute())
        return std::filesystem::path(*config) / "systemd" / "user";
    const auto home = platform::get_env("HOME");
    return std::filesystem::path(home ? *home : std::string()) / ".config" / "systemd" / "user";
}

std::filesystem::path SchedulerService::_unit_folder() const
{
    return system_.unit_folder ? system_.unit_folder() : default_unit_folder();
}

std::string SchedulerService::_program() const
{
    return system_.executable_path ? system_.executable_path() : running_executable();
}

std::string SchedulerService::systemd_quoted(const std::string& argument)
{
    // `$` stays as it is: the executable path is never expanded, and Environment= lines neither.
    std::string out = "\"";
    for (char c : argument) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';  // specifiers, expanded in every line
        out += c;
    }
    out += '"';
    return out;
}

namespace {

// The text shown in a message: control characters written as escapes, so that the path reads on
// one line and the culprit shows.
std::string visible(const std::string& text)
{
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool has_control_character(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::string SchedulerService::service_unit(const std::string& program, const std::string& local_app_data)
{
    // A line break would end the line and start another one of the writer's choosing; systemd
    // refuses quotes, backslashes and control characters in the executable path whatever the
    // quoting. Such a path is refused here, before anything is written.
    if (has_control_character(program) || program.find_first_of("\"'\\") != std::string::npos)
        throw SchedulerError("Le chemin du programme contient un retour a la ligne, un caractere de controle, un "
                             "guillemet, une apostrophe ou une barre oblique inverse, que systemd ne peut pas "
                             "lancer : " + visible(program) +
                             ". Placez le programme dans un autre dossier ; rien n'a ete ecrit.");
    if (has_control_character(local_app_data))
        throw SchedulerError("Le dossier LOCALAPPDATA contient un retour a la ligne ou un caractere de controle, que "
                             "systemd ne peut pas transmettre : " + visible(local_app_data) +
                             ". Choisissez un autre dossier ; rien n'a ete ecrit.");
    std::string unit = std::string("[Unit]\nDescription=") + TASK_NAME + "\n\n[Service]\nType=oneshot\n";
    // A one-shot service has no start limit of its own: a hung run would keep the timer from
    // starting the next ones.
    unit += std::string("TimeoutStartSec=") + SYSTEMD_TIMEOUT + "\n";
    if (!local_app_data.empty()) unit += "Environment=" + systemd_quoted("LOCALAPPDATA=" + local_app_data) + "\n";
    unit += "ExecStart=" + systemd_quoted(program) + " " + SCHEDULED_ARGUMENT + "\n";
    return unit;
}

// For 08:30 the schedule reads *-*-* 08:30:00, that is, every day at that time. The [Install]
// section is what `enable` acts on.
std::string SchedulerService::timer_unit(const std::string& time_text)
{
    return std::string("[Unit]\nDescription=") + TASK_NAME + "\n\n[Timer]\nOnCalendar=*-*-* " + time_text +
           ":00\nUnit=" + SERVICE_UNIT + "\n\n[Install]\nWantedBy=timers.target\n";
}

std::string SchedulerService::_systemd_error_message(const ToolResult& result)
{
    const std::string& detail = !result.standard_error.empty()    ? result.standard_error
                                : !result.standard_output.empty() ? result.standard_output
                                                                  : std::string("Erreur systemd inconnue");
    return "Impossible de configurer la minuterie systemd : " + trim(detail);
}

void SchedulerService::_configure_timer(bool enabled, const std::string& time_text) const
{
    if (!available()) throw SchedulerError(unavailable_message());
    const std::filesystem::path folder = _unit_folder();
    const auto service_path = folder / SERVICE_UNIT;
    const auto timer_path = folder / TIMER_UNIT;
    auto check = [](const ToolResult& result) {
        if (result.exit_code != 0) throw SchedulerError(_systemd_error_message(result));
    };

    if (!enabled) {
        if (!is_configured() && !std::filesystem::exists(timer_path) && !std::filesystem::exists(service_path)) return;
        check(_systemctl({"disable", "--now", TIMER_UNIT}));
        write_unit(timer_path, std::nullopt);
        write_unit(service_path, std::nullopt);
        check(_systemctl({"daemon-reload"}));
        return;
    }

    if (!valid_time(time_text)) throw SchedulerError("Heure quotidienne invalide : " + time_text + " (attendu HH:MM).");
    const std::string program = _program();
    const auto local_app_data = platform::get_env("LOCALAPPDATA");
    // Built first: a path that systemd cannot read leaves everything as it was.
    const std::string service = service_unit(program, local_app_data ? *local_app_data : std::string());
    const std::string timer = timer_unit(time_text);
    const auto old_service = read_unit(service_path);
    const auto old_timer = read_unit(timer_path);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    try {
        write_unit(service_path, service);
        write_unit(timer_path, timer);
        check(_systemctl({"daemon-reload"}));
        check(_systemctl({"enable", TIMER_UNIT}));
        // A running timer takes its new time only once restarted; a stopped one starts.
        check(_systemctl({"restart", TIMER_UNIT}));
    } catch (const SchedulerError&) {
        // The units go back to what they were, so that the timer and the stored settings agree.
        try {
            write_unit(service_path, old_service);
            write_unit(timer_path, old_timer);
            _systemctl({"daemon-reload"});
        } catch (const SchedulerError&) {
            // The first failure is the one the user must see.
        }
        throw;
    }
}

}  // namespace orsanel
