// The settings page driven by its widgets: the API key through an in-memory and a failing
// credential store, the settings table as each save writes it, the automation on a system
// without the Windows task scheduler and with a stand-in one, and the backups (list, manual
// backup, restore, refusals).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QUrl>
#include <gtest/gtest.h>

#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "gui/settings/settings_page.h"
#include "support/fake_systemctl.h"
#include "support/failing_credential_backend.h"
#include "support/find_widget.h"
#include "support/gui_fixture.h"
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/settings_page_access.h"
#include "support/test_environment.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;
using namespace orsanel::test;

namespace {

// A store that keeps what it is given but reads back something else.
class MisreadingCredentialBackend : public MemoryCredentialBackend {
public:
    // Whatever service and name are asked for, the answer is the same fixed text, while writing
    // keeps its inherited behaviour. A key that is written and then read back therefore never
    // matches, which is what the "other key read back" case of the failing-store test needs.
    std::optional<std::string> read(const std::string&, const std::string&) override { return "une autre cle"; }
};

// Shared ground for the tests of the page. The connection, the temporary folder and the recorded
// dialogs come from GuiTest; this class adds an in-memory credential store, a repository for
// seeding settings behind the page's back, and a counter of the quits a restore asks for.
class SettingsPageTest : public GuiTest {
protected:
    // settings_ is built from conn in the initializer list, so GuiTest must have opened the
    // connection in its own constructor; a connection opened in SetUp would come too late for this
    // line.
    SettingsPageTest() : memory(std::make_shared<MemoryCredentialBackend>()), settings_(conn) {}

    // This override does not call GuiTest::SetUp, so the tests rely only on what the base class
    // has ready once it is constructed.
    void SetUp() override
    {
        // Every test starts with an empty backup folder.
        fs::remove_all(settings::BACKUP_DIR());
        // remove_all takes away the folder itself as well as its files. It has to exist again
        // because tests write and copy files straight into it and count its entries with
        // directory_iterator, which throws on a missing folder.
        fs::create_directories(settings::BACKUP_DIR());
    }

    // Each call builds a new page over the same connection, so a second call plays the part of a
    // later start of the application: it sees what earlier pages and settings_ have stored. The
    // page must not outlive the fixture, because its quit hook captures this.
    std::unique_ptr<SettingsPage> make_page()
    {
        auto page = std::make_unique<SettingsPage>(SettingsRepository(conn));
        page->set_quit_hook([this] { ++quits; });
        return page;
    }

    // QPushButton::click() does nothing on a disabled button, so a test that sees an effect has
    // also seen that the button was enabled. Answers to dialogs must be queued before this call,
    // since the dialogs are asked while it runs.
    static void click(SettingsPage& page, const char* name) { find_widget<QPushButton>(page, name)->click(); }

    // The settings table as a map; absent keys are absent.
    std::map<std::string, std::string> stored_settings()
    {
        // The map is a snapshot, so call again after each save. Reading an absent key with []
        // gives "", the same as a row that holds an empty text; a test that must tell the two
        // apart uses count() or empty() instead.
        std::map<std::string, std::string> values;
        for (const auto& row : conn->query("SELECT key, value FROM app_settings")) values[row.text("key")] = row.text("value");
        return values;
    }

    // The table name is pasted into the SQL text, so pass only a fixed name written in the test.
    std::int64_t count(const std::string& table) { return conn->scalar("SELECT count(*) FROM " + table).as_int(); }

    // Callers give each company its own siret, because they expect count("companies") to grow by
    // one with each call.
    void add_company(const std::string& siret, const std::string& name)
    {
        CompanyRepository(conn).upsert_companies({company_record(siret, name)});
    }

    // Held by the fixture so that a test can look into the store after a save or after a page is
    // gone. It takes effect only while a ScopedCredentialBackend built on it is alive; tests that
    // need another store install that one instead.
    std::shared_ptr<MemoryCredentialBackend> memory;
    SettingsRepository settings_;
    // Raised by the hook of every page that make_page builds, so it totals the quits of the whole
    // test rather than those of one page.
    int quits = 0;
};

// ---- Connection tab: the key and the three settings ----

TEST_F(SettingsPageTest, KeyIsSavedReadBackAndDeletedThroughTheStore)
{
    // Declared before the page, and so destroyed after it: the store stays installed for the
    // page's whole life.
    ScopedCredentialBackend store(memory);
    auto page = make_page();
    EXPECT_EQ(find_widget<QLineEdit>(*page, "apiKey")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Stockage Windows non initialise");
    EXPECT_EQ(find_widget<QLineEdit>(*page, "dbPath")->text().toStdString(), path_utf8(conn->path()));
    EXPECT_TRUE(find_widget<QLineEdit>(*page, "dbPath")->isReadOnly());

    // Plain copies written meanwhile (by an older version, say) go once the store holds the key.
    settings_.set("insee_api_key", "ancienne-cle");
    settings_.set("insee_api_token", "ancien-jeton");
    // The plain rows above are written after the page is built, since building a page already
    // moves a plain key into the store, and here the save must be what empties them. The spaces
    // around the key must be dropped: "  cle-secrete-42  " is stored as "cle-secrete-42".
    find_widget<QLineEdit>(*page, "apiKey")->setText("  cle-secrete-42  ");
    click(*page, "saveSettingsButton");

    EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), "cle-secrete-42");
    EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Protegee par Windows (memoire (tests))");
    EXPECT_EQ(find_widget<QLabel>(*page, "settingsStatus")->text(), "Parametres enregistres et cle protegee par Windows.");
    auto box = seams.dialogs->last("information");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Parametres");
    EXPECT_EQ(box->text, "Parametres enregistres.");
    auto values = stored_settings();
    EXPECT_EQ(values["insee_api_key"], "");
    EXPECT_EQ(values["insee_api_token"], "");
    // The search runs over the values of all rows, so a copy of the key left under some other
    // setting name would be found too.
    EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings WHERE value LIKE '%secrete%'").as_int(), 0);

    // A later start shows the stored key.
    EXPECT_EQ(find_widget<QLineEdit>(*make_page(), "apiKey")->text(), "cle-secrete-42");

    find_widget<QLineEdit>(*page, "apiKey")->clear();
    click(*page, "saveSettingsButton");
    // Saving an empty field removes the entry: the store answers nullopt, not an empty string. The
    // credential label returns to its first text, while the status line stays the one of a
    // successful save.
    EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), std::nullopt);
    EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Stockage Windows non initialise");
    EXPECT_EQ(find_widget<QLabel>(*page, "settingsStatus")->text(), "Parametres enregistres et cle protegee par Windows.");
    EXPECT_EQ(seams.dialogs->count("warning"), 0u);
}

// Three ways of failing are run through the same save: no store at all, a write that is refused,
// and a write that seems to succeed but reads back differently. In each of them the other settings
// must be stored and the user warned that the key was not.
TEST_F(SettingsPageTest, AFailingStoreSavesTheOtherSettingsAndTheKeyNowhere)
{
    struct Case {
        const char* name;
        std::shared_ptr<CredentialBackend> backend;
        const char* message_start;
    };
    // Kept in a variable of its own, besides its place in the table, so that its content can be
    // checked after the loop.
    auto refusing = std::make_shared<MemoryCredentialBackend>();
    refusing->fail_writes = true;
    refusing->failure = "trousseau verrouille";
    const std::vector<Case> cases{
        {"no store", std::make_shared<FailingCredentialBackend>("aucun trousseau"),
         "Impossible d'enregistrer la cle dans Windows : aucun trousseau"},
        {"refused write", refusing, "Impossible d'enregistrer la cle dans Windows : trousseau verrouille"},
        {"other key read back", std::make_shared<MisreadingCredentialBackend>(),
         "La verification de la cle enregistree a echoue."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCredentialBackend store(c.backend);
        auto page = make_page();
        settings_.set("insee_api_key", "");
        // Written after the page is built, so that only the save can touch it. The plain token
        // must survive: with the store failing, emptying this row would lose the only copy.
        settings_.set("insee_api_token", "jeton-local");
        find_widget<QLineEdit>(*page, "apiKey")->setText("cle-jamais-ecrite");
        find_widget<QLineEdit>(*page, "timeout")->setText("45");
        find_widget<QLineEdit>(*page, "pageSize")->setText("500");
        find_widget<QLineEdit>(*page, "exportDir")->setText("  /srv/exports  ");
        // The dialogs are recorded for the whole test, so each case compares with the count taken
        // just before its click instead of with a fixed number.
        const size_t warnings = seams.dialogs->count("warning");
        click(*page, "saveSettingsButton");

        ASSERT_EQ(seams.dialogs->count("warning"), warnings + 1);
        auto box = seams.dialogs->last("warning");
        EXPECT_EQ(box->title, "Stockage securise indisponible");
        // Only the cause and the blank line after it are compared exactly; the explanation that
        // follows is checked by one phrase, so the rest of its wording is free to change.
        EXPECT_TRUE(box->text.startsWith(QString::fromLatin1(c.message_start) + "\n\n")) << box->text.toStdString();
        EXPECT_TRUE(box->text.contains("La cle API n'a pas ete enregistree")) << box->text.toStdString();
        EXPECT_TRUE(find_widget<QLabel>(*page, "settingsStatus")->text().contains("sans la cle API")) << find_widget<QLabel>(*page, "settingsStatus")->text().toStdString();
        auto values = stored_settings();
        EXPECT_EQ(values["timeout"], "45");
        EXPECT_EQ(values["page_size"], "500");
        EXPECT_EQ(values["export_dir"], "/srv/exports");
        EXPECT_EQ(values["insee_api_token"], "jeton-local");  // the legacy row stays as it was
        EXPECT_EQ(conn->scalar("SELECT count(*) FROM app_settings WHERE value LIKE '%jamais%'").as_int(), 0);
    }
    EXPECT_EQ(refusing->stored("Orsanel", "insee_api_key"), std::nullopt);
}

// The counterpart of the previous test: with a key typed in, a failing store leaves the plain row
// alone, but an empty field means the user wants no key, so both plain rows are emptied even
// though the store cannot be reached. The warning still appears.
TEST_F(SettingsPageTest, EmptyKeyWithAFailingStoreStillEmptiesThePlainCopies)
{
    ScopedCredentialBackend store(std::make_shared<FailingCredentialBackend>());
    auto page = make_page();
    EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Stockage Windows non initialise");
    settings_.set("insee_api_key", "cle-en-clair");
    settings_.set("insee_api_token", "jeton-en-clair");
    find_widget<QLineEdit>(*page, "apiKey")->clear();
    click(*page, "saveSettingsButton");
    EXPECT_EQ(seams.dialogs->last("warning")->title, "Stockage securise indisponible");
    auto values = stored_settings();
    EXPECT_EQ(values["insee_api_key"], "");
    EXPECT_EQ(values["insee_api_token"], "");
}

// Covers both outcomes for a plain key found while a page is being built: with a working store it
// is trimmed, moved and its row emptied; with a failing one it is shown from the row, which is
// kept.
TEST_F(SettingsPageTest, LegacyKeyMovesIntoTheStoreWhenThePageIsBuilt)
{
    {
        // The inner block ends this store before the failing one is installed below, so the two
        // never overlap.
        ScopedCredentialBackend store(memory);
        settings_.set("insee_api_key", " cle-heritee ");
        auto page = make_page();
        EXPECT_EQ(find_widget<QLineEdit>(*page, "apiKey")->text(), "cle-heritee");
        EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), "cle-heritee");
        EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Protegee par Windows (memoire (tests))");
        EXPECT_EQ(stored_settings()["insee_api_key"], "");
    }
    // Without a store the page shows the plain key and leaves it where it is.
    ScopedCredentialBackend store(std::make_shared<FailingCredentialBackend>());
    // The first half used and emptied insee_api_key; this half uses the other row name, which
    // shows that the page reads a plain key from either of them.
    settings_.set("insee_api_token", "jeton-local");
    auto page = make_page();
    EXPECT_EQ(find_widget<QLineEdit>(*page, "apiKey")->text(), "jeton-local");
    EXPECT_EQ(find_widget<QLabel>(*page, "credentialStatus")->text(), "Stockage Windows non initialise");
    EXPECT_EQ(stored_settings()["insee_api_token"], "jeton-local");
}

// A refused value must block the whole save, the key included, and not only the wrong field.
// Accepted texts are stored in normalised form rather than as typed.
TEST_F(SettingsPageTest, TimeoutAndPageSizeAreCheckedThenStoredAsWholeNumbers)
{
    ScopedCredentialBackend store(memory);
    struct Case {
        const char* timeout;
        const char* page_size;
        std::optional<std::pair<std::string, std::string>> stored;  // nothing: refused
    };
    // The page size limits are inclusive: 100 and 1000 pass, 99 and 1001 do not. 99999999999 is
    // refused although it is positive; it does not fit in a 32-bit integer. " 30 " is stored as
    // "30" and "+15" as "15", while two empty fields store the defaults, 20 and 1000.
    const std::vector<Case> cases{
        {"0", "1000", std::nullopt},       {"-5", "1000", std::nullopt},     {"vingt", "1000", std::nullopt},
        {"2.5", "1000", std::nullopt},     {"20", "99", std::nullopt},       {"20", "1001", std::nullopt},
        {"20", "cent", std::nullopt},      {"99999999999", "100", std::nullopt},
        {" 30 ", "100", {{"30", "100"}}},  {"", "", {{"20", "1000"}}},       {"+15", "1000", {{"15", "1000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeout) + " / " + c.page_size);
        // The table and the store are both emptied before the page is built. Without this, the
        // rows and the key saved by an accepted case would make the "nothing stored" checks of a
        // later refused case meaningless.
        conn->execute("DELETE FROM app_settings");
        memory->remove("Orsanel", "insee_api_key");
        auto page = make_page();
        find_widget<QLineEdit>(*page, "apiKey")->setText("cle-du-cas");
        find_widget<QLineEdit>(*page, "timeout")->setText(c.timeout);
        find_widget<QLineEdit>(*page, "pageSize")->setText(c.page_size);
        const size_t warnings = seams.dialogs->count("warning");
        click(*page, "saveSettingsButton");
        if (!c.stored) {
            ASSERT_EQ(seams.dialogs->count("warning"), warnings + 1);
            EXPECT_EQ(seams.dialogs->last("warning")->title, "Parametres");
            EXPECT_EQ(seams.dialogs->last("warning")->text,
                      "Le timeout doit etre positif et la taille de page comprise entre 100 et 1000.");
            EXPECT_TRUE(stored_settings().empty());
            // The key field held a valid key, so its absence here shows that the numbers are
            // checked before the store is written.
            EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), std::nullopt);
        } else {
            auto values = stored_settings();
            EXPECT_EQ(values["timeout"], c.stored->first);
            EXPECT_EQ(values["page_size"], c.stored->second);
            EXPECT_EQ(memory->stored("Orsanel", "insee_api_key"), "cle-du-cas");
        }
    }
}

TEST_F(SettingsPageTest, FieldsShowTheStoredTextsAndAnEmptyFolderIsSavedEmpty)
{
    ScopedCredentialBackend store(memory);
    auto fresh = make_page();
    // With no rows in the table, the fields show the defaults: 20, 1000 and the application's
    // export folder.
    EXPECT_EQ(find_widget<QLineEdit>(*fresh, "timeout")->text(), "20");
    EXPECT_EQ(find_widget<QLineEdit>(*fresh, "pageSize")->text(), "1000");
    EXPECT_EQ(find_widget<QLineEdit>(*fresh, "exportDir")->text().toStdString(), path_utf8(settings::EXPORT_DIR()));

    settings_.set("timeout", "35");
    settings_.set("page_size", "250");
    // An empty folder is a stored choice and differs from an absent one: without the row the field
    // shows EXPORT_DIR(), with an empty row it stays empty, and saving must not put the default
    // back.
    settings_.set("export_dir", "");
    auto page = make_page();
    EXPECT_EQ(find_widget<QLineEdit>(*page, "timeout")->text(), "35");
    EXPECT_EQ(find_widget<QLineEdit>(*page, "pageSize")->text(), "250");
    EXPECT_EQ(find_widget<QLineEdit>(*page, "exportDir")->text(), "");
    click(*page, "saveSettingsButton");
    EXPECT_EQ(stored_settings()["export_dir"], "");
}

TEST_F(SettingsPageTest, ApiPageOpensInTheBrowser)
{
    auto page = make_page();
    click(*page, "openSirenePageButton");
    ASSERT_EQ(seams.opener->opened.size(), 1u);
    // The opened address is only recorded by the seam. Host and scheme are compared and the path
    // is left out, so the exact page on the portal can change without touching this test.
    EXPECT_EQ(seams.opener->opened[0].host(), "portail-api.insee.fr");
    EXPECT_EQ(seams.opener->opened[0].scheme(), "https");
}

// ---- Automation tab ----

// What the tab says of this system's scheduler in the tests: on Linux, a systemctl that answers
// as an absent user manager (test_main).
#ifdef Q_OS_LINUX
const QString kNoScheduler = QStringLiteral(
    "systemctl --user est absent ou injoignable sur ce systeme : l'execution quotidienne ne peut pas etre programmee.");
#else
// The status text expected on systems other than Linux. The label is compared with this constant
// both on a newly built page and after a save that failed.
const QString kNoScheduler = QStringLiteral("Aucune tache Windows active.");
#endif

TEST_F(SettingsPageTest, AutomationFieldsReadTheirSettings)
{
    struct Case {
        std::map<std::string, std::string> stored;
        bool enabled;
        QTime time;
        bool report;
        int interval;
    };
    // The third row holds unusable texts. "oui" is not "1", so the box stays unchecked; "8h" is
    // not a time, so 08:00 is shown; 45 is not one of the offered intervals, so the list shows 7,
    // its first entry. An absent or empty interval is treated differently and gives 30, as the
    // first and last rows show.
    const std::vector<Case> cases{
        {{}, false, QTime(8, 0), false, 30},
        {{{"schedule_enabled", "1"}, {"schedule_time", "21:15"}, {"auto_report", "1"}, {"report_interval_days", "90"}},
         true, QTime(21, 15), true, 90},
        {{{"schedule_enabled", "oui"}, {"schedule_time", "8h"}, {"auto_report", "0"}, {"report_interval_days", "45"}},
         false, QTime(8, 0), false, 7},
        {{{"report_interval_days", ""}}, false, QTime(8, 0), false, 30},
    };
    for (const auto& c : cases) {
        conn->execute("DELETE FROM app_settings");
        for (const auto& [key, value] : c.stored) settings_.set(key, value);
        auto page = make_page();
        EXPECT_EQ(find_widget<QCheckBox>(*page, "scheduleEnabled")->isChecked(), c.enabled);
        EXPECT_EQ(find_widget<QTimeEdit>(*page, "scheduleTime")->time(), c.time);
        EXPECT_EQ(find_widget<QTimeEdit>(*page, "scheduleTime")->displayFormat(), "HH:mm");
        EXPECT_EQ(find_widget<QCheckBox>(*page, "autoReport")->isChecked(), c.report);
        EXPECT_EQ(find_widget<QComboBox>(*page, "reportInterval")->currentData().toInt(), c.interval);
        // The label tells the state of the system's scheduler, not the stored wish: it is the same
        // for the case where schedule_enabled is "1".
        EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), kNoScheduler);
    }
}

TEST_F(SettingsPageTest, WithoutASchedulerNothingIsStored)
{
    // This system's own scheduler where it can be absent (Linux: no systemctl --user in the
    // tests), then a system with neither scheduler.
    SchedulerService::System neither;
    // Both predicates are replaced so that this case gives the same result on whatever system runs
    // the tests.
    neither.is_windows = [] { return false; };
    neither.is_linux = [] { return false; };
    struct Case {
        std::optional<SchedulerService> scheduler;
        const char* title;
        std::string text;
    };
    const Case cases[] = {
#ifdef Q_OS_LINUX
        {std::nullopt, "Planification systemd", test::unreachable_scheduler_reason()},
#endif
        {SchedulerService(neither), "Planification Windows", "La planification automatique est disponible uniquement sous Windows."},
    };
    for (const auto& c : cases) {
        auto page = make_page();
        // A case without a scheduler keeps the one the page made for itself, which is how the
        // Linux case reaches the real service.
        if (c.scheduler) SettingsPageTestAccess::scheduler(*page) = *c.scheduler;
        // Scheduling stays off and only the report settings change, yet the save still has to go
        // through the scheduler first. Its failure must therefore hold back the report settings as
        // well.
        find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(false);
        find_widget<QCheckBox>(*page, "autoReport")->setChecked(true);  // a change of the report settings only
        find_widget<QComboBox>(*page, "reportInterval")->setCurrentIndex(2);
        click(*page, "saveAutomationButton");
        auto box = seams.dialogs->last("critical");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title, c.title);
        EXPECT_EQ(box->text.toStdString(), c.text);
        EXPECT_TRUE(stored_settings().empty());
        EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), kNoScheduler);
    }
}

#ifndef Q_OS_WIN
TEST_F(SettingsPageTest, OnLinuxTheAutomationTabWritesAndEnablesTheSystemdTimer)
{
    test::FakeSystemctl systemctl;
    auto page = make_page();
    // The scheduler is swapped after the page is built, so the label's first text came from the
    // previous one; what the saves below do and show comes from the fake.
    SettingsPageTestAccess::scheduler(*page) = systemctl.linux_service();
    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(true);
    find_widget<QTimeEdit>(*page, "scheduleTime")->setTime(QTime(6, 30));
    click(*page, "saveAutomationButton");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Automatisation enregistree.");
    // The order matters to systemd: daemon-reload makes it read the unit files just written,
    // enable then acts on the new unit, and restart applies a changed time to a timer that is
    // already running.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable orsanel.timer", "--user restart orsanel.timer"}));
    EXPECT_NE(test::read_file(systemctl.units() / "orsanel.timer").find("OnCalendar=*-*-* 06:30:00"), std::string::npos);
    EXPECT_EQ(stored_settings()["schedule_enabled"], "1");
    EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), "Minuterie systemd active.");
    EXPECT_EQ(SettingsPageTestAccess::scheduler_status_text(*page), "Minuterie systemd detectee (orsanel.timer).");

    // A refused enable: the box names systemd, nothing of the change is stored.
    systemctl.flag("refuse", true);
    // The refusal is switched on only now, so that a successful save at 06:30 comes before it. The
    // time still stored afterwards shows that the settings are written only once the scheduler has
    // accepted the change.
    find_widget<QTimeEdit>(*page, "scheduleTime")->setTime(QTime(7, 0));
    click(*page, "saveAutomationButton");
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Planification systemd");
    EXPECT_EQ(seams.dialogs->last("critical")->text,
              "Impossible de configurer la minuterie systemd : Failed to enable unit: Access denied");
    EXPECT_EQ(stored_settings()["schedule_time"], "06:30");

    systemctl.flag("refuse", false);
    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(false);
    click(*page, "saveAutomationButton");
    // Turning the schedule off removes the timer file itself, and the "0" is stored because this
    // time the scheduler raised no error.
    EXPECT_FALSE(std::filesystem::exists(systemctl.units() / "orsanel.timer"));
    EXPECT_EQ(stored_settings()["schedule_enabled"], "0");
    EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), "Planification desactivee.");
}

TEST_F(SettingsPageTest, AProgramFolderSystemdCannotReadIsNamedInTheBoxAndNothingIsWrittenOrStored)
{
    test::FakeSystemctl systemctl;
    auto page = make_page();
    // The folder name contains a line break. Written as it is into a unit file, the text after the
    // break would become a directive of its own, so the path has to be refused as a whole.
    SettingsPageTestAccess::scheduler(*page) = systemctl.linux_service("/opt/a\nExecStart=/usr/bin/touch /tmp/PWNED/orsanel");
    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(true);
    click(*page, "saveAutomationButton");
    ASSERT_TRUE(seams.dialogs->last("critical").has_value());
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Planification systemd");
    const QString text = seams.dialogs->last("critical")->text;
    // The box shows the line break as a backslash followed by an n, so the path stays on one line
    // and the user can see which character is at fault.
    EXPECT_TRUE(text.contains("/opt/a\\nExecStart=/usr/bin/touch /tmp/PWNED/orsanel")) << text.toStdString();
    EXPECT_TRUE(text.contains("rien n'a ete ecrit")) << text.toStdString();
    // Not even the units folder exists and systemctl was never called: the path is checked before
    // the first step that changes anything.
    EXPECT_FALSE(std::filesystem::exists(systemctl.units()));
    EXPECT_TRUE(systemctl.calls().empty());
    // Compared with "1" by inequality, so that an absent row passes as well as a stored "0".
    EXPECT_NE(stored_settings()["schedule_enabled"], "1");
}
#endif

TEST_F(SettingsPageTest, AutomationIsConfiguredFirstThenStored)
{
    // These four variables are captured by reference in run_tool below. They are declared before
    // the page, so they outlive it and any call it makes while being destroyed.
    std::vector<std::vector<std::string>> runs;
    std::vector<QString> task_files;  // each created task as its XML file read, while it exists
    bool task_exists = false;
    int create_exit = 0;
    SchedulerService::System windows;
    windows.is_windows = [] { return true; };
    windows.executable_path = [] { return std::string("C:\\Orsanel\\orsanel.exe"); };
    windows.run_tool = [&](const std::string&, const std::vector<std::string>& arguments) {
        runs.push_back(arguments);
        SchedulerService::ToolResult result;
        // Answers from task_exists, so a query agrees with the creations and deletions that went
        // before: exit code 0 when the task is there, 1 when it is not.
        if (arguments[0] == "/Query") result.exit_code = task_exists ? 0 : 1;
        if (arguments[0] == "/Create") {
            QFile file(QString::fromStdString(arguments.at(4)));
            // The file is UTF-16. mid(2) skips its two-byte byte order mark, and the remaining
            // byte count is halved to get the number of 16-bit units. A file that cannot be opened
            // gives an empty text, which the check on StartBoundary then reports.
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll().mid(2) : QByteArray();
            task_files.push_back(QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2));
            result.exit_code = create_exit;
            if (create_exit != 0) result.standard_error = "Acces refuse.";
            else task_exists = true;
        }
        if (arguments[0] == "/Delete") task_exists = false;
        return result;
    };
    auto page = make_page();
    SettingsPageTestAccess::scheduler(*page) = SchedulerService(windows);

    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(true);
    find_widget<QTimeEdit>(*page, "scheduleTime")->setTime(QTime(6, 30));
    find_widget<QCheckBox>(*page, "autoReport")->setChecked(true);
    find_widget<QComboBox>(*page, "reportInterval")->setCurrentIndex(0);
    click(*page, "saveAutomationButton");
    // back() on an empty vector is undefined behaviour, so the test has to stop here if the tool
    // was never run.
    ASSERT_FALSE(runs.empty());
    // The creation is the last call of the save, so the "active" label checked below is not the
    // result of a query made afterwards.
    EXPECT_EQ(runs.back()[0], "/Create");
    ASSERT_EQ(runs.back().size(), 6u);
    EXPECT_EQ(runs.back()[3], "/XML");
    ASSERT_FALSE(task_files.empty());
    EXPECT_TRUE(task_files.back().contains(QStringLiteral("T06:30:00</StartBoundary>"))) << task_files.back().toStdString();
    auto values = stored_settings();
    EXPECT_EQ(values["schedule_enabled"], "1");
    EXPECT_EQ(values["schedule_time"], "06:30");
    EXPECT_EQ(values["auto_report"], "1");
    EXPECT_EQ(values["report_interval_days"], "7");
    EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), "Tache Windows active.");
    EXPECT_EQ(seams.dialogs->last("information")->title, "Automatisation");
    EXPECT_EQ(seams.dialogs->last("information")->text, "Automatisation enregistree.");

    // A creation that fails stores nothing of the change.
    create_exit = 1;
    // Time and interval are both changed, so that the old "06:30" and "7" found afterwards show
    // that neither half of the form was stored.
    find_widget<QTimeEdit>(*page, "scheduleTime")->setTime(QTime(7, 0));
    find_widget<QComboBox>(*page, "reportInterval")->setCurrentIndex(2);
    click(*page, "saveAutomationButton");
    EXPECT_EQ(seams.dialogs->last("critical")->text, "Impossible de configurer la tache Windows : Acces refuse.");
    EXPECT_EQ(stored_settings()["schedule_time"], "06:30");
    EXPECT_EQ(stored_settings()["report_interval_days"], "7");

    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(false);
    click(*page, "saveAutomationButton");
    // create_exit is still 1, but only /Create looks at it. Unchecking the box leads to a
    // deletion, which clears the task, and the new state is then stored.
    EXPECT_EQ(runs.back()[0], "/Delete");
    EXPECT_EQ(stored_settings()["schedule_enabled"], "0");
    EXPECT_EQ(find_widget<QLabel>(*page, "schedulerStatus")->text(), "Planification desactivee.");
}

TEST_F(SettingsPageTest, AFailedWriteLeavesEverySettingAndTheTaskAsTheyWere)
{
    ScopedCredentialBackend store(memory);
    settings_.set("timeout", "25");
    settings_.set("schedule_enabled", "0");
    // The last setting each save writes is refused by the database.
    conn->exec_script(
        "CREATE TRIGGER refuse_setting BEFORE INSERT ON app_settings "
        "WHEN NEW.key IN ('export_dir', 'report_interval_days') BEGIN SELECT RAISE(ABORT, 'disque plein'); END;");
    // RAISE(ABORT) undoes only the statement that fired the trigger; rows written earlier in the
    // same save would remain. The checks on timeout and schedule_enabled hold only if the page
    // puts each save in one transaction and rolls it back.
    auto page = make_page();
    find_widget<QLineEdit>(*page, "timeout")->setText("40");
    click(*page, "saveSettingsButton");
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Parametres");
    EXPECT_EQ(stored_settings()["timeout"], "25");

    std::vector<std::vector<std::string>> runs;
    SchedulerService::System windows;
    windows.is_windows = [] { return true; };
    windows.executable_path = [] { return std::string("C:\\Orsanel\\orsanel.exe"); };
    windows.run_tool = [&](const std::string&, const std::vector<std::string>& arguments) {
        runs.push_back(arguments);
        return SchedulerService::ToolResult{};
    };
    SettingsPageTestAccess::scheduler(*page) = SchedulerService(windows);
    find_widget<QCheckBox>(*page, "scheduleEnabled")->setChecked(true);
    click(*page, "saveAutomationButton");
    EXPECT_EQ(seams.dialogs->last("critical")->title, "Automatisation");
    EXPECT_EQ(stored_settings()["schedule_enabled"], "0");
    // count() is needed here, because reading with [] would not tell a missing row from an empty
    // one.
    EXPECT_EQ(stored_settings().count("schedule_time"), 0u);
    ASSERT_FALSE(runs.empty());
    // The scheduled task lies outside the database, so rolling back the transaction cannot undo
    // it. The page has to delete it explicitly, which restores the earlier state, in which
    // scheduling was off.
    EXPECT_EQ(runs.back()[0], "/Delete") << "the task created first is taken back";
}

// ---- Backups tab ----

TEST_F(SettingsPageTest, ManualBackupIsListedWithItsStateAndSize)
{
    // 1048576 bytes are exactly 1024 x 1024, hence "1.00 Mo". The content is no SQLite database,
    // so the file is listed because of its extension and marked invalid only once it has been
    // checked.
    write_file(settings::BACKUP_DIR() / "pas_une_base.db", std::string(1048576, 'x'));
    auto page = make_page();
    ASSERT_EQ(find_widget<QTableWidget>(*page, "backupTable")->rowCount(), 1);
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->item(0, 2)->text(), "1.00 Mo");
    // The state column is filled when the background check ends, so it is not read before
    // validating() turns false.
    ASSERT_TRUE(wait_until([&] { return !page->validating(); }));
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->item(0, 3)->text(), "Invalide");

    click(*page, "createBackupButton");
    auto box = seams.dialogs->last("information");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Sauvegarde");
    ASSERT_TRUE(box->text.startsWith("Sauvegarde creee dans :\n"));
    // The prefix "Sauvegarde creee dans :\n" is 24 characters long, line break included; what
    // follows is the full path. Changing the message means changing this number.
    const fs::path made = path_from_utf8(box->text.mid(24).toStdString());
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(find_widget<QLabel>(*page, "settingsStatus")->text().toStdString(), "Sauvegarde creee : " + path_utf8(made.filename()));

    ASSERT_EQ(find_widget<QTableWidget>(*page, "backupTable")->rowCount(), 2);
    ASSERT_EQ(SettingsPageTestAccess::backup_rows(*page).size(), 2u);
    // The order of the two rows is not taken for granted: the new backup is looked for by file
    // name in row 0 and otherwise taken to be row 1.
    int row = find_widget<QTableWidget>(*page, "backupTable")->item(0, 0)->text().toStdString() == path_utf8(made.filename()) ? 0 : 1;
    // The cell shows only the file name; the full path travels with it in the UserRole data.
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->item(row, 0)->data(Qt::UserRole).toString().toStdString(), path_utf8(made));
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->item(row, 3)->text(), "Valide");
    EXPECT_TRUE(find_widget<QTableWidget>(*page, "backupTable")->item(row, 2)->text().endsWith(" Mo"));
    const QDateTime shown = QDateTime::fromString(find_widget<QTableWidget>(*page, "backupTable")->item(row, 1)->text(), "dd/MM/yyyy HH:mm:ss");
    EXPECT_TRUE(shown.isValid());
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->selectionMode(), QAbstractItemView::SingleSelection);
    // The first row is current without any click, which is what lets "restore selected" work
    // straight away on a list nobody has touched.
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->currentRow(), 0);

    click(*page, "openBackupFolderButton");
    ASSERT_EQ(seams.opener->opened.size(), 1u);
    EXPECT_EQ(seams.opener->opened[0], QUrl::fromLocalFile(QString::fromStdString(path_utf8(settings::BACKUP_DIR()))));
}

TEST_F(SettingsPageTest, BackupsAreListedAtOnceAndUnknownCopiesCheckedOnAWorker)
{
    // Made by the service itself, which remembers its verdict, so the page can show it as valid
    // without reading the file again. The copy below has the same bytes but another name and
    // counts as unknown.
    const fs::path remembered = BackupService(conn->path(), settings::BACKUP_DIR()).create_manual_backup(conn);
    const fs::path unknown = settings::BACKUP_DIR() / "copie_manuelle.db";
    fs::copy_file(remembered, unknown);
    std::string bytes = read_file(remembered);
    // Only the second half is overwritten. The start of the file, with the SQLite header, stays
    // intact, so the damage shows only when the content is really checked.
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = 'Z';
    const fs::path damaged = settings::BACKUP_DIR() / "abimee.db";
    write_file(damaged, bytes);

    // The counter belongs to the class and keeps growing from one test to the next, so only the
    // difference is meaningful.
    const auto checks_before = BackupService::integrity_checks();
    auto page = make_page();
    // Looks a row up by file name, because the order of the list is not part of what is tested. A
    // missing row gives "absent", which appears in the failure message instead of crashing the
    // test.
    auto state_of = [&](const fs::path& file) {
        for (int row = 0; row < find_widget<QTableWidget>(*page, "backupTable")->rowCount(); ++row) {
            if (find_widget<QTableWidget>(*page, "backupTable")->item(row, 0)->text().toStdString() == path_utf8(file.filename())) {
                return find_widget<QTableWidget>(*page, "backupTable")->item(row, 3)->text();
            }
        }
        return QString("absent");
    };
    // Listed as soon as the page exists: the remembered copy with its state, the others pending.
    ASSERT_EQ(find_widget<QTableWidget>(*page, "backupTable")->rowCount(), 3);
    EXPECT_EQ(state_of(remembered), "Valide");
    EXPECT_EQ(state_of(unknown), "Verification...");
    EXPECT_EQ(state_of(damaged), "Verification...");
    EXPECT_TRUE(page->validating());

    ASSERT_TRUE(wait_until([&] { return !page->validating(); }));
    EXPECT_EQ(state_of(remembered), "Valide");
    EXPECT_EQ(state_of(unknown), "Valide");
    EXPECT_EQ(state_of(damaged), "Invalide");
    EXPECT_EQ(BackupService::integrity_checks() - checks_before, 2u) << "only the two unknown copies are read";
    for (const auto& entry : SettingsPageTestAccess::backup_rows(*page)) EXPECT_TRUE(entry.checked);

    // The next page (the next start) knows all three.
    auto next = make_page();
    EXPECT_FALSE(next->validating());
    // The difference is still 2: the verdicts outlive the page that obtained them, the one for the
    // damaged copy included, and building another page starts no new check.
    EXPECT_EQ(BackupService::integrity_checks() - checks_before, 2u);
}

TEST_F(SettingsPageTest, APageClosedDuringTheChecksStopsThem)
{
    const fs::path remembered = BackupService(conn->path(), settings::BACKUP_DIR()).create_manual_backup(conn);
    for (int i = 0; i < 4; ++i) fs::copy_file(remembered, settings::BACKUP_DIR() / ("copie_" + std::to_string(i) + ".db"));
    auto page = make_page();
    // With four unknown copies waiting, the work must still be pending here; otherwise the reset
    // below would interrupt nothing.
    EXPECT_TRUE(page->validating());
    page.reset();  // waits for the worker thread, which stops at once
    // Whatever was cut short is checked by the next page.
    auto next = make_page();
    ASSERT_TRUE(wait_until([&] { return !next->validating(); }));
    // All five files have the same sound content, so each must end as valid. A check cut short by
    // the closing page must not have been remembered as a failure.
    for (const auto& entry : SettingsPageTestAccess::backup_rows(*next)) EXPECT_TRUE(entry.valid) << entry.name;
}

TEST_F(SettingsPageTest, RestoreBringsBackTheEarlierDataThenQuits)
{
    ScopedCredentialBackend store(memory);
    memory->write("Orsanel", "insee_api_key", "cle-du-trousseau");
    add_company("11111111100011", "Avant la sauvegarde");
    auto page = make_page();
    click(*page, "createBackupButton");
    // These two changes come after the backup and must vanish: the company count falls from 2 to
    // 1, and the timeout row, which did not exist when the backup was made, has to be gone rather
    // than merely changed.
    add_company("22222222200022", "Apres la sauvegarde");
    settings_.set("timeout", "99");
    ASSERT_EQ(count("companies"), 2);

    seams.dialogs->answers.push_back(true);
    click(*page, "restoreSelectedButton");
    auto question = seams.dialogs->last("question");
    ASSERT_TRUE(question);
    EXPECT_EQ(question->title, "Restaurer la sauvegarde");
    auto box = seams.dialogs->last("information");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Restauration terminee");
    EXPECT_TRUE(box->text.startsWith("Les donnees ont ete restaurees.\nSauvegarde de securite : orsanel_"));
    EXPECT_TRUE(box->text.endsWith("\n\nL'application va se fermer. Relancez-la par un double-clic."));

    // Read through the connection that was open all along, so the restored data must be visible to
    // it without reconnecting.
    EXPECT_EQ(count("companies"), 1);
    EXPECT_EQ(conn->scalar("SELECT legal_name FROM companies").as_text(), "Avant la sauvegarde");
    EXPECT_EQ(stored_settings().count("timeout"), 0u);

    // The safety backup holds the data as it was just before.
    const QString safety_name = box->text.section('\n', 1, 1).mid(25);
    auto safety = Connection::open(settings::BACKUP_DIR() / safety_name.toStdString(), Connection::OpenMode::ReadOnly);
    EXPECT_EQ(safety->scalar("SELECT count(*) FROM companies").as_int(), 2);

    EXPECT_EQ(quits, 0);  // not before control returns to the event loop
    EXPECT_TRUE(wait_until([&] { return quits == 1; }, 5000));
}

TEST_F(SettingsPageTest, RestoredLegacyKeyRowsAreEmptiedWhenTheStoreHoldsAKey)
{
    ScopedCredentialBackend store(memory);
    memory->write("Orsanel", "insee_api_key", "cle-du-trousseau");
    // A database file of the application kept by hand, with a plain key in it.
    const fs::path kept = dir / "copie manuelle.db";
    {
        // The block closes this second database before the page restores from its file.
        Database other(kept);
        auto other_conn = other.connect();
        SettingsRepository(other_conn).set("insee_api_key", "cle-en-clair");
    }
    auto page = make_page();
    // Two separate queues are filled: inputs answers the file chooser with a path, answers accepts
    // the confirmation that follows.
    seams.dialogs->inputs.push_back(QString::fromStdString(path_utf8(kept)));
    seams.dialogs->answers.push_back(true);
    click(*page, "restoreFileButton");
    ASSERT_TRUE(seams.dialogs->last("information"));
    EXPECT_EQ(seams.dialogs->last("information")->title, "Restauration terminee");
    // The restored file brought "cle-en-clair" back into the table. The empty value shows that the
    // page clears plain keys again after a restore, since the credential store already holds one.
    EXPECT_EQ(stored_settings()["insee_api_key"], "");
    EXPECT_TRUE(wait_until([&] { return quits == 1; }, 5000));
}

TEST_F(SettingsPageTest, RefusedRestoresChangeNothing)
{
    add_company("11111111100011", "Donnees actuelles");
    // Written outside the backup folder so that it does not count among the files there. It holds
    // one company and a second is added further down, so a restore wrongly carried out would show
    // as 1 company instead of 2.
    const fs::path good = BackupService(conn->path(), dir / "autres").create_manual_backup(conn);
    // A damaged copy: its pages after the first overwritten.
    std::string bytes = read_file(good);
    // Makes sure that at least one whole 4096-byte block beyond the first is overwritten; a
    // smaller file could leave next to nothing to damage.
    ASSERT_GT(bytes.size(), 8192u);
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
    const fs::path damaged = dir / "endommagee.db";
    write_file(damaged, bytes);

    bool working = false;
    int probes = 0;
    auto page = make_page();
    // Captures working and probes by reference, so a case can change the answer later without
    // installing another probe.
    page->set_work_probe([&] {
        ++probes;
        return working;
    });
    add_company("22222222200022", "Ajoutee apres");

    struct Case {
        const char* name;
        fs::path file;
        bool answer;
        std::function<void()> arrange;
        const char* kind;  // the box that tells it, or nothing
        const char* text;
    };
    // The order counts. The third case leaves working set to true, and the last one resets it and
    // replaces the probe for good, so a case added after it would have to install its own.
    const std::vector<Case> cases{
        {"damaged file", damaged, true, [] {}, "critical",
         "Le fichier selectionne n'est pas une sauvegarde valide de l'application."},
        {"answered no", good, false, [] {}, nullptr, nullptr},
        {"work running", good, true, [&] { working = true; }, "warning", SettingsPage::WORK_RUNNING_MESSAGE},
        // The work began while the question was open: the confirmed restore is refused.
        {"work begun meanwhile", good, true, [&] {
             working = false;
             probes = 0;
             // The first call gives 1 > 1, which is false, so the restore gets as far as the
             // question; the second gives 2 > 1, which is true. The page must therefore ask again
             // after the confirmation.
             page->set_work_probe([&] { return ++probes > 1; });
         },
         "warning", SettingsPage::WORK_RUNNING_MESSAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto before = seams.dialogs->shown.size();
        const auto backups_before = std::distance(fs::directory_iterator(settings::BACKUP_DIR()), fs::directory_iterator());
        seams.dialogs->inputs.push_back(QString::fromStdString(path_utf8(c.file)));
        seams.dialogs->answers.push_back(c.answer);
        click(*page, "restoreFileButton");
        EXPECT_EQ(count("companies"), 2);
        // An unchanged number of files shows that the refusal came before the safety backup was
        // made.
        EXPECT_EQ(std::distance(fs::directory_iterator(settings::BACKUP_DIR()), fs::directory_iterator()), backups_before);
        EXPECT_EQ(seams.dialogs->count("information"), 0u);
        // Without a kind there is no text either, so the null pointers of the "answered no" case
        // are never read.
        if (c.kind) {
            auto box = seams.dialogs->last(c.kind);
            ASSERT_TRUE(box);
            EXPECT_GT(seams.dialogs->shown.size(), before);
            EXPECT_EQ(box->title, "Restauration");
            EXPECT_EQ(box->text, QString::fromLatin1(c.text));
        }
        // A restore refused before the question leaves its answer unused; it would otherwise be
        // taken by the next case.
        seams.dialogs->answers.clear();
    }
    // The quit is called from the event loop, not during the click, so a zero count proves nothing
    // until pending events have run.
    QCoreApplication::processEvents();  // a quit would be due now
    EXPECT_EQ(quits, 0);
}

TEST_F(SettingsPageTest, WithoutBackupsRestoringTheSelectionDoesNothing)
{
    auto page = make_page();
    EXPECT_EQ(find_widget<QTableWidget>(*page, "backupTable")->rowCount(), 0);
    click(*page, "restoreSelectedButton");
    EXPECT_TRUE(seams.dialogs->shown.empty());
    // A cancelled file chooser does nothing either.
    click(*page, "restoreFileButton");
    // No input was queued, so the chooser answers as if cancelled. The chooser itself is recorded
    // among the dialogs shown, which is why the count is 1 and not 0.
    ASSERT_EQ(seams.dialogs->shown.size(), 1u);
    EXPECT_EQ(seams.dialogs->shown[0].kind, "get_open_file_name");
    EXPECT_EQ(seams.dialogs->shown[0].title, "Restaurer une sauvegarde");
}

}  // namespace
