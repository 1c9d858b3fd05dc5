#include "services/scheduler_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "utils/helpers.h"

namespace orsanel {

namespace {

std::string decoded(const QByteArray& bytes)
{
    // Sequences that are not valid UTF-8 become the replacement character.
    return QString::fromUtf8(bytes).toStdString();
}

}  // namespace

SchedulerService::ToolResult SchedulerService::run_process(const std::string& program,
                                                           const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);

    QProcess process;
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(QString::fromStdString(program), list);
    if (!process.waitForStarted(-1)) throw SchedulerError(process.errorString().toStdString());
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
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return QDir::toNativeSeparators(resolved.isEmpty() ? path : resolved).toStdString();
}

SchedulerService::ToolResult SchedulerService::_run(const std::vector<std::string>& arguments) const
{
    return system_.run_tool ? system_.run_tool(TOOL, arguments) : run_process(TOOL, arguments);
}

bool SchedulerService::_is_windows() const
{
    return system_.is_windows ? system_.is_windows() : running_on_windows();
}

bool SchedulerService::is_configured() const
{
    if (!_is_windows()) return false;
    return _run({"/Query", "/TN", TASK_NAME}).exit_code == 0;
}

void SchedulerService::configure(bool enabled, const std::string& time_text) const
{
    if (!_is_windows()) {
        throw SchedulerError("La planification automatique est disponible uniquement sous Windows.");
    }
    if (!enabled) {
        if (!is_configured()) return;
        auto result = _run({"/Delete", "/TN", TASK_NAME, "/F"});
        if (result.exit_code != 0) throw SchedulerError(_error_message(result));
        return;
    }
    // /F replaces a task of the same name, so the task always carries this executable and time.
    auto result =
        _run({"/Create", "/TN", TASK_NAME, "/TR", command_line(), "/SC", "DAILY", "/ST", time_text, "/F"});
    if (result.exit_code != 0) throw SchedulerError(_error_message(result));
}

std::string SchedulerService::command_line() const
{
    const std::string program = system_.executable_path ? system_.executable_path() : running_executable();
    return join_command_line({program, SCHEDULED_ARGUMENT});
}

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
