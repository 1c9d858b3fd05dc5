// Interactive start on the database of a million companies (bench/support/big_database), timed
// from the call of the program's entry until the main window has painted itself: with today's
// backup already made, and with it still to make (it is then made on its worker thread while the
// window is up; its own time is printed too). Baselines measured in the same run: the start on an
// empty database, and opening the big database (schema check and connection).
// Then the backups tab with five validated copies of that size: the time until the settings page
// lists them, against one integrity check of one copy (what each copy cost before).
// Run it under a display (xvfb-run) or with QT_QPA_PLATFORM=offscreen.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QTableWidget>
#include <QWidget>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/settings_repository.h"
#include "app/application.h"
#include "gui/settings/settings_page.h"
#include "gui/common/ui_seams.h"
#include "services/backup_service.h"
#include "support/big_database.h"
#include "support/resources.h"
#include "support/timing.h"
#include "utils/clock.h"
#include "utils/credential_store.h"

namespace fs = std::filesystem;
using namespace orsanel;
using bench::median;
using bench::timed;

namespace {

// A start takes tens of milliseconds on this kind of machine, where a busy moment weighs as much:
// the quick starts are taken many times; those that make the copy (half a minute each) fewer.
constexpr int kRounds = 9;
constexpr int kCopyRounds = 5;
constexpr int kCopies = 5;

// Records the moment the window first paints, then ends the event loop.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::chrono::steady_clock::time_point start) : start_(start) {}
    double seconds = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && seconds < 0) {
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
        return false;
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Points the per-user folder at `home` (the program reads it on first use of a path).
void use_home(const fs::path& home)
{
    setenv("LOCALAPPDATA", home.c_str(), 1);
    settings::reset_paths_for_tests();
    settings::ensure_directories();
}

struct Start {
    double until_painted = 0;  // seconds from the entry's call to the first paint
    double whole = 0;          // until the entry returned (the daily backup finished)
};

Start start_once()
{
    // The system may still be writing the copy of the round before (4 GB) to the disk; a user's
    // start meets a settled disk (the last copy was made the day before).
    ::sync();
    Start result;
    const auto start = std::chrono::steady_clock::now();
    FirstPaint paint(start);
    StartupHooks hooks;
    hooks.after_window_shown = [&paint](QWidget* window) { window->installEventFilter(&paint); };
    hooks.fatal_box = [](const QString& message) {
        std::fprintf(stderr, "fatal: %s\n", message.toUtf8().constData());
        std::exit(1);
    };
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    if (app_main(1, argv, hooks) != 0) {
        std::fprintf(stderr, "the start failed\n");
        std::exit(1);
    }
    result.until_painted = paint.seconds;
    result.whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// "fastest-slowest" of a set of round times, in seconds.
std::string spread(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    char text[64];
    std::snprintf(text, sizeof text, "rounds %.3f-%.3f s", times.front(), times.back());
    return text;
}

fs::path todays_backup()
{
    return settings::BACKUP_DIR() / ("orsanel_" + current_time().date().toString(Qt::ISODate).toStdString() + ".db");
}

}  // namespace

int main(int argc, char** argv)
{
    bench::use_build_resources();
    QApplication app(argc, argv);
    set_credential_backend(nullptr);  // no keyring: the key would come from the environment
    const fs::path big = bench::big_database_path();
    const fs::path work = big.parent_path() / "startup-bench";
    fs::remove_all(work);
    fs::create_directories(work);

    std::printf("Interactive start on %s (%.0f MiB), medians of %d rounds (%d when the copy is made)\n",
                big.filename().c_str(), static_cast<double>(fs::file_size(big)) / (1024 * 1024), kRounds, kCopyRounds);

    // Baseline 1: the start on an empty database (created by the first round).
    use_home(work / "empty");
    std::vector<double> empty_times;
    for (int round = 0; round < kRounds; ++round) empty_times.push_back(start_once().until_painted);
    const double empty_start = median(empty_times);

    // The big database in its own per-user folder (a copy: the start writes to it).
    use_home(work / "big");
    fs::copy_file(big, settings::DB_PATH(), fs::copy_options::overwrite_existing);

    // Baseline 2: opening the big database as the start does.
    std::vector<double> open_times;
    for (int round = 0; round < kRounds; ++round) {
        open_times.push_back(timed([] {
            Database db;
            auto conn = db.connect();
            conn->scalar("SELECT count(*) FROM app_settings");
        }));
    }
    const double open_big = median(open_times);

    // Today's copy still to make: the window first, the copy behind it.
    std::vector<double> to_make_painted, to_make_whole;
    for (int round = 0; round < kCopyRounds; ++round) {
        fs::remove(todays_backup());
        Start start = start_once();
        to_make_painted.push_back(start.until_painted);
        to_make_whole.push_back(start.whole);
        if (!BackupService::validate_backup(todays_backup())) {
            std::fprintf(stderr, "today's backup is missing or invalid\n");
            return 1;
        }
    }

    // Today's copy already made (and its validation remembered).
    std::vector<double> made_painted;
    const auto checks_before = BackupService::integrity_checks();
    for (int round = 0; round < kRounds; ++round) made_painted.push_back(start_once().until_painted);
    const auto checks_made = BackupService::integrity_checks() - checks_before;

    const double baseline = empty_start + open_big;
    std::printf("baseline start on an empty database: %.3f s (%s)\n", empty_start, spread(empty_times).c_str());
    std::printf("baseline opening the big database: %.3f s\n", open_big);
    std::printf("start, today's copy still to make, until painted: %.3f s = %.2f x baseline  [goals <= 2 s, <= 1.5 x]\n",
                median(to_make_painted), median(to_make_painted) / baseline);
    std::printf("   %s; until the program could end, the copy made behind the window: %.1f s\n",
                spread(to_make_painted).c_str(), median(to_make_whole));
    std::printf("start, today's copy already made, until painted: %.3f s = %.2f x baseline  [goals <= 2 s, <= 1.5 x]; "
                "integrity checks run: %llu\n",
                median(made_painted), median(made_painted) / baseline, static_cast<unsigned long long>(checks_made));
    std::printf("   %s\n", spread(made_painted).c_str());

    // The backups tab with five validated copies of that size: today's copy and four more names
    // for it (hard links: the listing reads no contents, only the record and the files' stamps),
    // each validated once as the page would.
    BackupService backups(settings::DB_PATH(), settings::BACKUP_DIR());
    for (const auto& entry : fs::directory_iterator(settings::BACKUP_DIR())) {
        if (entry.path() != todays_backup() && entry.path().extension() == ".db") fs::remove(entry.path());
    }
    // A new link changes the file's change time: every name is validated after the last link.
    std::vector<fs::path> names{todays_backup()};
    for (int i = 1; i < kCopies; ++i) {
        names.push_back(settings::BACKUP_DIR() / ("orsanel_copie_" + std::to_string(i) + ".db"));
        fs::create_hard_link(todays_backup(), names.back());
    }
    std::vector<double> check_times;
    for (const auto& name : names) check_times.push_back(timed([&] { backups.check_backup(name); }));
    const double one_check = median(check_times);
    Database db;
    auto conn = db.connect();
    std::vector<double> list_times;
    for (int round = 0; round < kRounds; ++round) {
        list_times.push_back(timed([&] {
            SettingsPage page{SettingsRepository(conn)};
            if (page.findChild<QTableWidget*>(QStringLiteral("backupTable"))->rowCount() != kCopies || page.validating()) {
                std::fprintf(stderr, "expected %d listed and validated copies\n", kCopies);
                std::exit(1);
            }
        }));
    }
    std::printf("backups tab with %d validated copies of %.0f MiB, until listed: %.3f s  [goal <= 1 s]\n", kCopies,
                static_cast<double>(fs::file_size(todays_backup())) / (1024 * 1024), median(list_times));
    std::printf("   one integrity check of one copy (each copy's cost when every copy was validated): %.1f s\n", one_check);

    fs::remove_all(work);
    return 0;
}
