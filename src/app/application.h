#pragma once

#include <functional>

class QApplication;
class QString;
class QWidget;

namespace orsanel {

// Loads Qt's French texts for its standard buttons and dialogs.
void install_french_translations(QApplication& app);

// Hooks for tests that drive the whole start-up in-process.
struct StartupHooks {
    // Called once the main window is shown, before the event loop runs.
    std::function<void(QWidget* window)> after_window_shown;
    // Runs on the daily backup's thread before the copy begins.
    std::function<void()> daily_backup_gate;
    // Shows the fatal path's message instead of the box.
    std::function<void(const QString& message)> fatal_box;
};

// The program: interactive mode, scheduled mode when an argument is exactly "--run-scheduled",
// or the copy of the local file to a server with "--copy-store-to URL" (copy_store_command.h).
// Returns the process exit code.
int app_main(int argc, char** argv, const StartupHooks& hooks = {});

// True when `argv` selects the scheduled mode.
bool is_scheduled_mode(int argc, char** argv);

}  // namespace orsanel
