#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDialog;
class QWidget;

namespace orsanel {
class Connection;
class MainWindow;
}  // namespace orsanel

namespace orsanel::shots {

struct DemoContext {
    MainWindow& window;
    std::shared_ptr<Connection> conn;
    std::filesystem::path out;
};

struct Shot {
    std::string name;
    std::function<void(DemoContext&)> take;
};

// Adds watches, results and prospects on top of the companies found by the demo search.
void fill_demo(DemoContext& context);
// Every picture, in order. Each page or dialog adds its own entries in screenshot_shots.cpp.
std::vector<Shot> all_shots();

void save(QWidget* widget, const std::filesystem::path& folder, const std::string& name);
// The whole screen, to see the window on it.
void save_screen(const std::filesystem::path& folder, const std::string& name);
void shoot_dialog(QDialog* dialog, const std::filesystem::path& folder, const std::string& name);
bool wait_for(const std::function<bool()>& done);

}  // namespace orsanel::shots
