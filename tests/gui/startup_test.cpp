// Interactive start-up driven in-process: the window is closed as soon as it is shown.
#include <filesystem>
#include <future>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/settings_repository.h"
#include "app/application.h"
#include "gui/common/main_window.h"
#include "services/backup_service.h"
#include "services/scheduler_service.h"
#include "support/failing_credential_backend.h"
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/test_environment.h"
#include "utils/clock.h"
#include "utils/logger.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

// Runs app_main inside the test process and checks its exit code, the window it shows and the
// lines it adds to app.log. start_interactive wraps the caller's hooks, runs the program to its
// end and hands back a StartResult. The fixture keeps its own connection to the settings, used to
// seed values before a start and read them afterwards. Each test installs a credential backend
// before starting; some also hold the daily copy behind a promise or block it with a folder. The
// database file outlives a test, so leftovers are cleared or put back.
struct StartResult {
    int exit_code = -1;
    bool window_shown = false;
    QString title;
    QSize size;
    std::string log;  // what this start added to app.log
};

// Starts the interactive mode in-process. Without hooks of its own the window is closed as soon
// as it is shown; given hooks decide themselves when the event loop ends.
StartResult start_interactive(StartupHooks hooks = {})
{
    StartResult result;
    const fs::path log_path = settings::LOG_DIR() / "app.log";
    // Measured before the start, so that the text of earlier starts can be cut off afterwards; a
    // log that does not exist yet counts as 0 bytes.
    const size_t log_before = fs::exists(log_path) ? fs::file_size(log_path) : 0;
    // Copied before the member is overwritten just below, otherwise the caller's hook would be
    // lost. The wrapper may hold result by reference because app_main returns before result goes
    // out of scope.
    auto given = hooks.after_window_shown;
    hooks.after_window_shown = [&result, given](QWidget* window) {
        result.window_shown = true;
        result.title = window->windowTitle();
        result.size = window->size();
        if (given) {
            given(window);
        } else {
            // Goes through a zero-delay timer so that quit() runs from within the event loop;
            // called before the loop is running, it would have no effect.
            QTimer::singleShot(0, qApp, &QApplication::quit);
        }
    };
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    result.exit_code = app_main(1, argv, hooks);
    // Buffered lines must reach the file before it is read back.
    get_logger()->flush();
    // With 500 bytes before and 800 after, this keeps the last 300. substr throws if the file has
    // become shorter than log_before, so the log must not be truncated during a start.
    result.log = test::read_file(log_path).substr(log_before);
    return result;
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Database db;
        settings_ = std::make_unique<SettingsRepository>(db.connect());
        // Blanks what other tests write to the shared file; a leftover "1" in schedule_enabled,
        // for example, would add a warning to a start that expects none.
        for (const char* key : {"insee_api_key", "insee_api_token", "schedule_enabled"}) settings_->set(key, "");
    }
    std::unique_ptr<SettingsRepository> settings_;
};

TEST_F(StartupTest, OpensTheWindowAndMakesTheDailyBackup)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    StartResult result = start_interactive();
    EXPECT_EQ(result.exit_code, 0);
    ASSERT_TRUE(result.window_shown);
    EXPECT_EQ(result.title, "Orsanel");
    EXPECT_EQ(result.size, QSize(1280, 760));
    EXPECT_NE(result.log.find("| INFO | root | Demarrage application"), std::string::npos);
    const std::string today = current_time().date().toString(Qt::ISODate).toStdString();
    // The default hook quits as soon as the window is up, so app_main has to let the background
    // copy finish before it returns for this line to be in the log.
    EXPECT_NE(result.log.find("Sauvegarde quotidienne disponible : "), std::string::npos);
    EXPECT_TRUE(fs::exists(settings::BACKUP_DIR() / ("orsanel_" + today + ".db")));
    EXPECT_EQ(result.log.find("WARNING"), std::string::npos);
    EXPECT_FALSE(qApp->windowIcon().isNull());  // resources/app.ico ships with the program
}

TEST_F(StartupTest, LegacyKeyMovesIntoTheStoreAndTheSettingsAreEmptied)
{
    auto memory = std::make_shared<test::MemoryCredentialBackend>();
    test::ScopedCredentialBackend store(memory);
    // The store already holds a different key, so the check below proves that the legacy setting
    // replaces it.
    memory->write("Orsanel", "insee_api_key", "cle-du-trousseau");
    settings_->set("insee_api_key", "cle-heritee");
    settings_->set("insee_api_token", "jeton-herite");

    StartResult result = start_interactive();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), "cle-heritee");
    // The fallback "absent" tells an emptied setting from a missing one: the key must still exist,
    // with an empty value.
    EXPECT_EQ(settings_->get("insee_api_key", "absent"), "");
    EXPECT_EQ(settings_->get("insee_api_token", "absent"), "");
    // The key itself must not be written to the log while it is being moved.
    EXPECT_EQ(result.log.find("cle-heritee"), std::string::npos);
}

TEST_F(StartupTest, UnavailableCredentialStoreGivesOneWarningAndTheWindowOpens)
{
    test::ScopedCredentialBackend store(std::make_shared<test::FailingCredentialBackend>("pas de trousseau"));
    settings_->set("insee_api_token", "jeton-local");

    StartResult result = start_interactive();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.window_shown);
    // The bars match the level column, so the word appearing inside a message is not counted.
    EXPECT_EQ(count_of(result.log, "| WARNING |"), 1u);
    EXPECT_NE(result.log.find("| WARNING | root | Stockage securise indisponible, conservation du repli local : "),
              std::string::npos);
    // The token could not be moved, so it must stay in the settings instead of being emptied.
    EXPECT_EQ(settings_->get("insee_api_token"), "jeton-local");
}

TEST_F(StartupTest, DailyTaskThatCannotBeRegisteredGivesOneWarning)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    settings_->set("schedule_enabled", "1");

    StartResult result = start_interactive();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.window_shown);
    EXPECT_EQ(count_of(result.log, "| WARNING |"), 1u);
    // This system's scheduler, which refuses in every test.
    EXPECT_NE(result.log.find("| WARNING | root | Planification Windows non actualisee : " +
                              test::unreachable_scheduler_reason()),
              std::string::npos)
        << result.log;
}

// Makes today's daily copy impossible: a folder stands where it must go.
struct BlockedDailyBackup {
    BlockedDailyBackup()
    {
        const std::string today = current_time().date().toString(Qt::ISODate).toStdString();
        path = settings::BACKUP_DIR() / ("orsanel_" + today + ".db");
        // An earlier start may have left a real copy here, and a directory cannot be created over
        // a file.
        fs::remove_all(path);
        // The inner folder keeps the directory non-empty, so a plain remove of the path fails as
        // well.
        fs::create_directories(path / "occupied");
    }
    // Uses the stored path, not a newly computed date, so the same folder is removed even if the
    // day changes meanwhile.
    ~BlockedDailyBackup() { fs::remove_all(path); }
    fs::path path;
};

TEST_F(StartupTest, TheWindowOpensBeforeTheDailyBackupWhichThenShowsInTheStatusLine)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    const std::string today = current_time().date().toString(Qt::ISODate).toStdString();
    const fs::path daily = settings::BACKUP_DIR() / ("orsanel_" + today + ".db");
    // Today's copy may remain from an earlier test; without this, the check that no copy exists
    // yet would prove nothing.
    fs::remove(daily);

    std::promise<void> release;
    // A shared_future can be copied into the hook, which a plain future cannot. The hook blocks
    // until release.set_value() is called.
    std::shared_future<void> released = release.get_future().share();
    StartupHooks hooks;
    hooks.daily_backup_gate = [released] { released.wait(); };
    QString status_while_copying;
    bool copy_there_while_shown = true;
    QString final_status;
    bool listed_after = false;
    hooks.after_window_shown = [&](QWidget* window) {
        auto* status = window->findChild<QLabel*>("backgroundStatus");
        ASSERT_NE(status, nullptr);
        auto* poll = new QTimer(window);
        // window and status are captured by value because they are locals of the outer hook, which
        // has returned by the time the timer fires. The other captures belong to the test body and
        // outlive the event loop.
        QObject::connect(poll, &QTimer::timeout, window, [&, window, status] {
            // The copy begins once the window is up, and is held at its start until looked at.
            if (status_while_copying.isEmpty()) {
                // Nothing announced yet: look again at the next tick.
                if (status->text().isEmpty()) return;
                // Filling this also closes the branch for later ticks, so set_value() runs once; a
                // second call would throw.
                status_while_copying = status->text();
                // Must be read before the release, while the copy is still held at its gate.
                copy_there_while_shown = fs::exists(daily);
                release.set_value();
            }
            // Compares the start of the text because the file name follows it; until it matches,
            // the loop keeps running.
            if (!status->text().startsWith("Sauvegarde quotidienne disponible")) return;
            final_status = status->text();
            auto* table = window->findChild<QTableWidget*>("backupTable");
            for (int row = 0; table && row < table->rowCount(); ++row) {
                listed_after = listed_after || table->item(row, 0)->text().toStdString() == "orsanel_" + today + ".db";
            }
            qApp->quit();
        });
        poll->start(20);
    };
    StartResult result = start_interactive(hooks);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(status_while_copying, "Sauvegarde quotidienne en cours...");
    EXPECT_FALSE(copy_there_while_shown);
    EXPECT_EQ(final_status.toStdString(), "Sauvegarde quotidienne disponible : orsanel_" + today + ".db");
    EXPECT_TRUE(listed_after) << "the backups tab lists today's copy";
    EXPECT_TRUE(fs::exists(daily));
    EXPECT_NE(result.log.find("| INFO | root | Sauvegarde quotidienne disponible : "), std::string::npos);
}

TEST_F(StartupTest, DailyBackupFailingOnItsWorkerTakesTheFatalPathAfterTheWindowOpened)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    BlockedDailyBackup blocked;
    std::vector<QString> boxes;
    StartupHooks hooks;
    hooks.fatal_box = [&](const QString& message) { boxes.push_back(message); };
    // This hook does not quit, so the failed backup itself has to end the event loop.
    hooks.after_window_shown = [&](QWidget* window) {
        // The user works meanwhile: what they save is committed and stays.
        static_cast<MainWindow*>(window)->settings.set("timeout", "33");
    };

    StartResult result = start_interactive(hooks);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.window_shown);
    // Fatal on purpose: the lines below read boxes[0].
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_FALSE(boxes[0].isEmpty());
    // The log must carry the same text as the box, on the line after the heading.
    EXPECT_NE(result.log.find("| ERROR | root | Erreur fatale\n" + boxes[0].toStdString()), std::string::npos)
        << result.log;
    // Read through the fixture's own connection, so the value was really committed and survived
    // the fatal exit.
    EXPECT_EQ(settings_->get("timeout"), "33");
}

TEST_F(StartupTest, DailyBackupFailingAfterTheWindowClosedStillEndsWithTheFatalPath)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    BlockedDailyBackup blocked;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<QString> boxes;
    StartupHooks hooks;
    hooks.daily_backup_gate = [released] { released.wait(); };
    hooks.fatal_box = [&](const QString& message) { boxes.push_back(message); };
    hooks.after_window_shown = [&](QWidget*) {
        // The window closes while the copy is still held back.
        QTimer::singleShot(0, qApp, [&] {
            // Quitting comes first: the copy cannot reach its failure until the end of the loop
            // has been requested.
            qApp->quit();
            release.set_value();
        });
    };
    StartResult result = start_interactive(hooks);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(result.log.find("| ERROR | root | Erreur fatale"), std::string::npos);
}

TEST_F(StartupTest, ADatabaseOfAnotherSchemaStopsTheStartAndNamesTheLastValidBackup)
{
    test::ScopedCredentialBackend store(std::make_shared<test::MemoryCredentialBackend>());
    // Taken while the schema is still intact, so this is the valid backup that the fatal message
    // has to name.
    const fs::path kept = BackupService().create_manual_backup(settings_->conn);
    // The alerts table remade as a view, as a file restored by an earlier version could be.
    settings_->conn->exec_script("DROP TABLE prospect_alerts; CREATE VIEW prospect_alerts AS SELECT 1 AS company_id;");
    std::vector<QString> boxes;
    StartupHooks hooks;
    hooks.fatal_box = [&](const QString& message) { boxes.push_back(message); };

    StartResult result = start_interactive(hooks);
    EXPECT_EQ(result.exit_code, 1);
    // The schema is checked before any window is shown, unlike the backup failures above.
    EXPECT_FALSE(result.window_shown);
    ASSERT_EQ(boxes.size(), 1u);
    const std::string message = boxes[0].toStdString();
    // The words in parentheses are SQLite's own error for an index created on a view.
    EXPECT_NE(message.find("son schema n'est pas celui de l'application (views may not be indexed)"), std::string::npos)
        << message;
    EXPECT_NE(message.find("copiez a sa place la derniere sauvegarde valide"), std::string::npos) << message;
    EXPECT_NE(message.find("La derniere sauvegarde valide est \"" + kept.string() + "\"."), std::string::npos) << message;

    // Put back for the next tests, which share the file.
    settings_->conn->exec_script("DROP VIEW prospect_alerts;");
    // The view has to be dropped first because it occupies the table's name; constructing a
    // Database then puts the table back.
    Database repaired;
}

}  // namespace
