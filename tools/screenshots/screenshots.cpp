// Starts the real main window on a demo database (filled by a search against the in-process fake
// registry, plus watches and prospects) and writes a PNG of each page and dialog to the folder
// given as first argument. Run it under Xvfb through take_screenshots.sh.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDateEdit>
#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/watch_repository.h"
#include "fake_registry/fake_registry.h"
#include "app/application.h"
#include "gui/company/company_page.h"
#include "gui/dashboard/dashboard_page.h"
#include "gui/common/main_window.h"
#include "gui/common/multi_select.h"
#include "gui/search/search_page.h"
#include "gui/common/ui_seams.h"
#include "utils/credential_store.h"
#include "utils/logger.h"
#include "config/settings.h"
#include "screenshot_shots.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// Polls a condition while keeping the event loop alive. Signals queued by worker threads reach the
// window only when events are processed, so a plain sleep would wait for a change that cannot
// arrive. The condition is tested before the clock, so one that already holds returns true at
// once; false means the time ran out.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Gives the processor back between two rounds, since processEvents returns at once when
        // nothing is pending.
        QThread::msleep(5);
    }
    return true;
}

// Lets events run for a fixed time, for layout, painting and timers that offer no condition to
// wait on.
void settle(int ms = 300)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

}  // namespace

namespace orsanel::shots {

namespace {

void save_pixmap(const QPixmap& pixmap, const fs::path& folder, const std::string& name)
{
    const auto path = folder / (name + ".png");
    if (!pixmap.save(QString::fromStdString(path.string()))) {
        // A picture that cannot be written ends the whole run with code 1, so a calling script can
        // notice it.
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
    std::cout << path.string() << "\n";
}

}  // namespace

void save(QWidget* widget, const fs::path& folder, const std::string& name)
{
    settle();
    save_pixmap(widget->grab(), folder, name);
}

void save_screen(const fs::path& folder, const std::string& name)
{
    settle();
    // Window id 0 stands for the whole screen in grabWindow.
    save_pixmap(QGuiApplication::primaryScreen()->grabWindow(0), folder, name);
}

void shoot_dialog(QDialog* dialog, const fs::path& folder, const std::string& name)
{
    // Uses show(), not exec(), which would block until someone answered the dialog.
    dialog->show();
    save(dialog, folder, name);
    dialog->hide();
}

// Gives the shots the wait above with its default limit of 60 seconds.
bool wait_for(const std::function<bool()>& done) { return wait_until(done); }

}  // namespace orsanel::shots

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: orsanel_screenshots OUTPUT_FOLDER [WIDTHxHEIGHT]\n";
        return 2;
    }
    // The window opens as the program places it on the screen, unless a size is given.
    int width = 0;
    int height = 0;
    // Both numbers must be read: "1280x800" gives 2, while "1280" gives 1 and is refused.
    if (argc >= 3 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::cerr << "size must read WIDTHxHEIGHT\n";
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    // The process id keeps two runs at the same time out of each other's folder; a leftover with
    // the same id is removed next.
    const fs::path home = fs::temp_directory_path() / ("orsanel-shots-" + std::to_string(::getpid()));
    fs::remove_all(home);
    // Set before the directories are made and the database is opened, so that paths taken from
    // this variable fall in the temporary folder.
    setenv("LOCALAPPDATA", home.c_str(), 1);

    QApplication app(argc, argv);
    install_french_translations(app);
    settings::ensure_directories();
    setup_logging();

    fake::FakeRegistry registry;
    fake::GeneratorOptions options;
    const QDate today = QDate::currentDate();
    // The same 14 days as the start date typed into the search form below, so the generated
    // companies fall within the search.
    options.date_from = today.addDays(-14).toString(Qt::ISODate).toStdString();
    options.date_to = today.toString(Qt::ISODate).toStdString();
    options.departments = {"69", "75", "13", "33", "44", "31", "59", "2A"};
    options.closed_share = 0;
    registry.set_establishments(fake::generate_establishments(600, 42, options));
    setenv("ORSANEL_SIRENE_BASE_URL", registry.sirene_base_url().c_str(), 1);
    setenv("ORSANEL_BODACC_RECORDS_URL", registry.bodacc_records_url().c_str(), 1);
    setenv("INSEE_API_KEY", "demo", 1);
    // No real store here: the key comes from the environment.
    set_credential_backend(nullptr);
    // The screenshot tool answers every box itself.
    set_modal_runner([](QDialog&) { return int(QDialog::Rejected); });

    Database db;
    auto conn = db.connect();
    MainWindow window(conn);
    if (width > 0 && height > 0) window.resize(width, height);
    window.show();

    // A real search fills the store, as a user would.
    window.set_page(1);
    window.search->findChild<QDateEdit*>("dateStart")->setDate(today.addDays(-14));
    window.search->findChild<QPushButton*>("searchButton")->click();
    // The demo data needs the companies this search stores, so a search that does not end stops
    // the run.
    if (!wait_until([&] { return !window.search->work_running(); })) {
        std::cerr << "search did not finish\n";
        return 1;
    }

    shots::DemoContext context{window, conn, out};
    shots::fill_demo(context);
    // fill_demo wrote to the store behind the window's back, so the dashboard must reload before
    // the first picture.
    window.dashboard->refresh();
    settle(800);

    for (const auto& shot : shots::all_shots()) {
        std::cout << "shot " << shot.name << "\n";
        shot.take(context);
    }
    window.close();
    fs::remove_all(home);
    return 0;
}
