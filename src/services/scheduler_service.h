#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDate>

namespace orsanel {

// A failure of the daily task's configuration, with the French message shown to the user.
class SchedulerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The daily run of this program in its scheduled mode: on Windows a scheduled task driven through
// the `schtasks` tool, on Linux a systemd user timer driven through `systemctl --user`. The
// service keeps no state of its own: the task lives in the scheduler (and the timer's units in
// the user's unit folder). Every call runs the tool on the caller's thread and waits for it.
// The tool runner, the system tests, the program path and the unit folder can be replaced, so
// both behaviours are exercised anywhere with a stand-in tool.
class SchedulerService {
public:
    static constexpr const char* TASK_NAME = "Orsanel - Veilles quotidiennes";
    static constexpr const char* TOOL = "schtasks";
    static constexpr const char* SCHEDULED_ARGUMENT = "--run-scheduled";

    // What one run of the tool gave back; its output decoded as UTF-8.
    struct ToolResult {
        int exit_code = 0;
        std::string standard_output;
        std::string standard_error;
    };

    // Runs `program` with `arguments`, each passed as one argument (never through a shell).
    using ToolRunner = std::function<ToolResult(const std::string& program, const std::vector<std::string>& arguments)>;

    // On Linux the daily run is a systemd user timer and its service, in the user's unit folder.
    static constexpr const char* SYSTEMCTL = "systemctl";
    static constexpr const char* TIMER_UNIT = "orsanel.timer";
    static constexpr const char* SERVICE_UNIT = "orsanel.service";
    // The longest a daily run may take before the scheduler stops it, so that a hung run never
    // keeps the next days' runs from starting; a real run (the watches at the registry's pace,
    // the prospects' check, the report, the backup) takes minutes.
    static constexpr const char* SYSTEMD_TIMEOUT = "12h";
    static constexpr const char* WINDOWS_TIME_LIMIT = "PT12H";

    // The pieces of the running system the service relies on; an empty member means the real one.
    struct System {
        ToolRunner run_tool;
        std::function<bool()> is_windows;
        std::function<std::string()> executable_path;
        std::function<bool()> is_linux;
        // Where the user's systemd units live.
        std::function<std::filesystem::path()> unit_folder;
    };

    // Which scheduler drives the daily run here.
    enum class Kind { WindowsTask, SystemdTimer, None };

    SchedulerService() = default;
    explicit SchedulerService(System system) : system_(std::move(system)) {}

    // The Windows task on Windows; on Linux the systemd user timer; elsewhere none.
    Kind kind() const;
    // False where the daily run cannot be set up: a system with neither scheduler, or Linux where
    // `systemctl --user` is absent or does not answer (asked each time).
    bool available() const;
    // What the settings page says where it is not available.
    std::string unavailable_message() const;

    // True when the task (or the enabled timer) exists; false where none can exist.
    bool is_configured() const;
    // Creates or replaces the daily task at `time_text` (HH:mm), or deletes it when `enabled` is
    // false and it exists. On Windows the task is described in XML (schtasks /XML) with its
    // execution time limit; on Linux the two units are written (each whole or not at all), then
    // the timer enabled and started, and a refused step puts back the units that were there
    // before. A program path the scheduler would misread is refused first. Throws
    // SchedulerError; where the scheduler is unavailable it writes nothing.
    void configure(bool enabled, const std::string& time_text = "08:00") const;
    // The task's command: the program's own executable and --run-scheduled, quoted for Windows.
    std::string command_line() const;
    // The task as the scheduler's XML: every day at `time_text` from `today`, `program`
    // --run-scheduled, stopped after WINDOWS_TIME_LIMIT.
    static std::string task_xml(const std::string& program, const std::string& time_text, const QDate& today);

    // Joins arguments into one command line by the rules Windows programs use to split theirs.
    static std::string join_command_line(const std::vector<std::string>& arguments);
    // "Impossible de configurer la tache Windows : {detail}" from a failed run's output.
    static std::string _error_message(const ToolResult& result);
    // "Impossible de configurer la minuterie systemd : {detail}" from a failed run's output.
    static std::string _systemd_error_message(const ToolResult& result);

    // The two units of the daily run: the service starts `program` --run-scheduled (with the
    // per-user folder variable when one is set), the timer starts it every day at `time_text`.
    // Throws SchedulerError for a program path that systemd cannot start (control characters,
    // quotes, backslashes) or a folder variable holding control characters.
    static std::string service_unit(const std::string& program, const std::string& local_app_data);
    static std::string timer_unit(const std::string& time_text);
    // The executable of an ExecStart= line or the assignment of an Environment= line, quoted and
    // escaped for systemd (neither is expanded for `$`, both are for `%`).
    static std::string systemd_quoted(const std::string& argument);
    // The user's unit folder: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
    static std::filesystem::path default_unit_folder();

    // The real system: a process without console window, this build's platform, this executable.
    // A tool that cannot be started at all raises SchedulerError with the system's own text.
    static ToolResult run_process(const std::string& program, const std::vector<std::string>& arguments);
    // The schtasks the real runner starts: on Windows the system's own by its full path (a bare
    // name would be looked for in the current folder first), or the one ORSANEL_SCHTASKS names.
    static std::string tool_program();
    static bool running_on_windows();
    static bool running_on_linux();
    static std::string running_executable();

private:
    ToolResult _run(const std::vector<std::string>& arguments) const;
    bool _is_windows() const;
    // systemctl --user with these arguments; a tool that cannot start gives exit code -1.
    ToolResult _systemctl(const std::vector<std::string>& arguments) const;
    void _configure_timer(bool enabled, const std::string& time_text) const;
    std::filesystem::path _unit_folder() const;
    // The program the daily run starts: the system's executable_path, else this executable.
    std::string _program() const;

    System system_;
};

}  // namespace orsanel
