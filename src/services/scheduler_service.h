#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orsanel {

// A failure of the daily task's configuration, with the French message shown to the user.
class SchedulerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The Windows scheduled task that starts this program every day in its scheduled mode, driven
// through the `schtasks` tool. The service keeps no state of its own: the task lives in the
// Windows task scheduler. Every call runs the tool on the caller's thread and waits for it.
// The tool runner, the "running on Windows" test and the program path can be replaced, so the
// Windows behaviour is exercised anywhere with a stand-in tool.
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

    // The pieces of the running system the service relies on; an empty member means the real one.
    struct System {
        ToolRunner run_tool;
        std::function<bool()> is_windows;
        std::function<std::string()> executable_path;
    };

    SchedulerService() = default;
    explicit SchedulerService(System system) : system_(std::move(system)) {}

    // True when the task exists; always false outside Windows, where nothing is run.
    bool is_configured() const;
    // Creates or replaces the daily task at `time_text` (HH:mm, handed over unchanged), or deletes
    // it when `enabled` is false and it exists. Throws SchedulerError.
    void configure(bool enabled, const std::string& time_text = "08:00") const;
    // The task's command: the program's own executable and --run-scheduled, quoted for Windows.
    std::string command_line() const;

    // Joins arguments into one command line by the rules Windows programs use to split theirs.
    static std::string join_command_line(const std::vector<std::string>& arguments);
    // "Impossible de configurer la tache Windows : {detail}" from a failed run's output.
    static std::string _error_message(const ToolResult& result);

    // The real system: a process without console window, this build's platform, this executable.
    // A tool that cannot be started at all raises SchedulerError with the system's own text.
    static ToolResult run_process(const std::string& program, const std::vector<std::string>& arguments);
    static bool running_on_windows();
    static std::string running_executable();

private:
    ToolResult _run(const std::vector<std::string>& arguments) const;
    bool _is_windows() const;

    System system_;
};

}  // namespace orsanel
