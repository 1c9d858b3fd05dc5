// The start-up when the team's server cannot be opened: retry, the local file for this run, or
// quit, asked through the dialog seam; the scheduled run ends with the message instead. Fake
// openers stand for the server; then the whole start-up with a damaged store.json, and with a real
// server refusing the password, a stopped one and a remote host named without verify-full.
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/application.h"
#include "app/store_startup.h"
#include "config/settings.h"
#include "config/store_config.h"
#include "support/find_widget.h"
#ifndef _WIN32
#include "support/interim_pg_server.h"
#include "support/pg_test_server.h"
#endif
#include "support/memory_credential_backend.h"
#include "support/scoped_credential_backend.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "support/ui_seams_fakes.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace fs = std::filesystem;

namespace orsanel {
namespace {

const char* const DOWN = "Serveur injoignable : \"alice@db.example.com:5432/orsanel\" ne repond pas.";

// The functions returned by the helpers capture this and update the counters, so they must not
// outlive the test. GoogleTest builds a new fixture for each test, so every count starts at zero.
class StoreStartupTest : public ::testing::Test {
protected:
    // Must stay declared before the two paths below, which are built from it in declaration order.
    fs::path dir = test::make_temp_dir("startup-store");
    fs::path server_file = dir / "server.db";
    fs::path local_file = dir / "local.db";
    int server_attempts = 0;
    int local_opens = 0;
    // Messages in the order they were asked; its size also selects the next answer in answering().
    std::vector<std::string> asked;

    // A server that fails `failures` times, then opens.
    std::function<std::optional<Database>()> server_failing(int failures)
    {
        // The counter goes up before the comparison. With failures = 1, the first call compares 1
        // <= 1 and throws, the second compares 2 <= 1 and opens. A test passes 99 for a server
        // that stays down throughout.
        return [this, failures]() -> std::optional<Database> {
            if (++server_attempts <= failures) throw std::runtime_error(DOWN);
            return Database(server_file);
        };
    }
    std::function<Database()> local()
    {
        // Counted before the open, so an attempt shows up even if the database then fails to open.
        return [this] {
            ++local_opens;
            return Database(local_file);
        };
    }
    std::function<StoreFailureChoice(const std::string&)> answering(std::vector<StoreFailureChoice> answers)
    {
        // The message is stored first, so question n reads answer n - 1. at() throws
        // std::out_of_range when there are more questions than answers, which makes an unexpected
        // question fail the test.
        return [this, answers](const std::string& message) {
            asked.push_back(message);
            return answers.at(asked.size() - 1);
        };
    }
};

TEST_F(StoreStartupTest, RetrySucceedingTheSecondTime)
{
    // One answer is enough: only the first attempt fails, and a second question would throw from
    // at().
    auto opened = open_store_at_startup(server_failing(1), local(), answering({StoreFailureChoice::Retry}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->db.path(), server_file);
    EXPECT_FALSE(opened->fallback_reason);
    EXPECT_EQ(server_attempts, 2);
    EXPECT_EQ(local_opens, 0);
    // Comparing with a one-element vector checks the text and also that the question came exactly
    // once.
    EXPECT_EQ(asked, std::vector<std::string>{std::string("La base partagee ne peut pas etre ouverte : ") + DOWN});
}

TEST_F(StoreStartupTest, LocalFileChosenForThisRun)
{
    // Retry leads to a second failed attempt and a second question, and Local answers that one:
    // two attempts, one local open.
    auto opened = open_store_at_startup(server_failing(99), local(),
                                        answering({StoreFailureChoice::Retry, StoreFailureChoice::Local}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->db.path(), local_file);
    // The reason carries the same text as the question; after the successful retry above it stays
    // empty.
    EXPECT_EQ(opened->fallback_reason, std::string("La base partagee ne peut pas etre ouverte : ") + DOWN);
    EXPECT_EQ(server_attempts, 2);
    EXPECT_EQ(local_opens, 1);
}

TEST_F(StoreStartupTest, QuitOpensNothing)
{
    auto opened = open_store_at_startup(server_failing(99), local(), answering({StoreFailureChoice::Quit}));
    // An empty result is how the caller learns that the user chose to quit.
    EXPECT_FALSE(opened);
    EXPECT_EQ(local_opens, 0);
    EXPECT_FALSE(fs::exists(local_file));
}

TEST_F(StoreStartupTest, NoServerChosenOpensTheLocalFileWithoutAsking)
{
    // An opener that returns nullopt means no server was chosen, which is different from one that
    // throws. The empty answer list turns any question into an exception.
    auto opened = open_store_at_startup([] { return std::optional<Database>(); }, local(),
                                        answering({}));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->db.path(), local_file);
    EXPECT_TRUE(asked.empty());

    // The local file's own failure is not the server's: it passes through, nothing is asked.
    auto failing_local = [] () -> Database { throw std::runtime_error("disque plein"); };
    // The type matters here: an unwanted question would throw std::out_of_range, a logic_error,
    // and so would not satisfy this expectation.
    EXPECT_THROW(open_store_at_startup([] { return std::optional<Database>(); }, failing_local, answering({})),
                 std::runtime_error);
    EXPECT_TRUE(asked.empty());
}

TEST_F(StoreStartupTest, WithoutAWindowTheFailureIsThrown)
{
    try {
        // The empty function stands for having nobody to ask. The first failure then comes out as
        // a StoreConfigError with the prefixed message, with no retry and no fallback to the local
        // file.
        open_store_at_startup(server_failing(99), local(), {});
        FAIL() << "opened";
    } catch (const StoreConfigError& error) {
        EXPECT_EQ(std::string(error.what()), std::string("La base partagee ne peut pas etre ouverte : ") + DOWN);
    }
    EXPECT_EQ(server_attempts, 1);
    EXPECT_EQ(local_opens, 0);
}

TEST_F(StoreStartupTest, TheQuestionThroughTheDialogSeam)
{
    test::UiSeams seams;
    // Each number is the index of a button: 0 Reessayer, 1 Demarrer sur la base locale, 2 Quitter.
    // Three are queued for four calls, so the last call has no chosen button and must still give
    // Quit.
    seams.dialogs->choices = {0, 1, 2};
    EXPECT_EQ(ask_store_failure(nullptr, DOWN), StoreFailureChoice::Retry);
    EXPECT_EQ(ask_store_failure(nullptr, DOWN), StoreFailureChoice::Local);
    EXPECT_EQ(ask_store_failure(nullptr, DOWN), StoreFailureChoice::Quit);
    EXPECT_EQ(ask_store_failure(nullptr, DOWN), StoreFailureChoice::Quit) << "the box closed otherwise";
    ASSERT_EQ(seams.dialogs->count("choose"), 4u);
    const auto last = seams.dialogs->last("choose");
    EXPECT_EQ(last->title, "Base partagee indisponible");
    // The expected text ends with the labels in brackets, in index order; swapping two buttons
    // would change what the queued numbers mean.
    EXPECT_EQ(last->text, QString::fromLatin1(DOWN) +
                              "\n\nReessayez, demarrez sur la base locale de ce poste pour cette session seulement, ou "
                              "quittez Orsanel. [Reessayer | Demarrer sur la base locale | Quitter]");
}

// The whole start-up with a store.json that names a server it cannot open (damaged by default).
class ChosenStoreStartupTest : public ::testing::Test {
protected:
    // Tests that need another failure replace this file with write_store_config or set the URL
    // variable.
    void SetUp() override
    {
        fs::create_directories(store_config_path().parent_path());
        // The object is cut off after its first key, so it cannot be parsed as JSON.
        test::write_file(store_config_path(), "{ \"kind\": ");
    }
    // Removes the choice so that it does not reach a later test; fs::remove does not throw when
    // the file is already gone.
    void TearDown() override { fs::remove(store_config_path()); }

    std::string log_since(size_t before)
    {
        // Flushed first, because lines still buffered by the logger would be missing from the
        // file. The argument is a byte offset taken with log_size() before the run.
        get_logger()->flush();
        return test::read_file(log_path).substr(before);
    }
    // file_size throws for a missing file, so a log that does not exist yet counts as 0.
    size_t log_size() { return fs::exists(log_path) ? fs::file_size(log_path) : 0; }
    // The window's start with the question answered by `choices`: its exit code, and whether the
    // window showed.
    std::pair<int, bool> start_answering(std::deque<int> choices)
    {
        // Assigning replaces any answers left from an earlier start.
        seams.dialogs->choices = std::move(choices);
        bool shown = false;
        StartupHooks hooks;
        // This hook records the window but does not quit, so the helper suits answers that end the
        // start before a window opens. Tests that reach the window queue a quit themselves.
        hooks.after_window_shown = [&](QWidget*) { shown = true; };
        char name[] = "orsanel";
        char* argv[] = {name, nullptr};
        const int code = app_main(1, argv, hooks);
        return {code, shown};
    }

    fs::path log_path = settings::LOG_DIR() / "app.log";
    // With the variable unset, the start takes its choice from store.json; tests can override it
    // with a narrower ScopedEnv.
    test::ScopedEnv no_url{settings::DATABASE_URL_ENV, std::nullopt};
    // Keeps the start away from the credentials of the machine running the tests.
    test::ScopedCredentialBackend store{std::make_shared<test::MemoryCredentialBackend>()};
    test::UiSeams seams;
};

TEST_F(ChosenStoreStartupTest, TheWindowStartsOnTheLocalFileWhenChosenAndSaysSo)
{
    seams.dialogs->choices = {0, 1};  // Reessayer, then Demarrer sur la base locale
    QString fallback_text, fallback_tip;
    StartupHooks hooks;
    hooks.after_window_shown = [&](QWidget* window) {
        // If the label is missing, both strings stay empty and the comparisons below fail.
        if (auto* label = test::find_widget<QLabel>(*window, "storeFallbackStatus")) {
            fallback_text = label->text();
            fallback_tip = label->toolTip();
        }
        // Posted rather than called directly, so that the quit is handled once the event loop
        // runs; app_main can then return.
        QTimer::singleShot(0, qApp, &QApplication::quit);
    };
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app_main(1, argv, hooks), 0);
    EXPECT_EQ(seams.dialogs->count("choose"), 2u);
    EXPECT_EQ(fallback_text, FALLBACK_STATUS);
    EXPECT_TRUE(fallback_tip.contains("ce n'est pas du JSON valide.")) << fallback_tip.toStdString();
    EXPECT_TRUE(fs::exists(settings::DB_PATH()));
}

// A server where nothing listens: the start tells why in French, from the probe.
TEST_F(ChosenStoreStartupTest, AServerThatDoesNotAnswerIsNamedInTheQuestion)
{
    StoreConfig config;
    config.kind = StoreConfig::Kind::Server;
    config.host = "127.0.0.1";
    config.port = 1;  // tcpmux: nothing listens there
    config.database = "orsanel";
    config.user = "alice";
    config.sslmode = "disable";
    // Overwrites the damaged file from SetUp with a valid one, so the failure comes from the
    // connection and not from parsing. The disable mode is accepted because the host is loopback;
    // for a remote host the mode itself would be refused.
    write_store_config(config);
    seams.dialogs->choices = {2};
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app_main(1, argv, {}), 1);
    const auto asked = seams.dialogs->last("choose");
    ASSERT_TRUE(asked);
    EXPECT_TRUE(asked->text.startsWith("La base partagee ne peut pas etre ouverte : Serveur injoignable : "
                                       "\"alice@127.0.0.1:1/orsanel\" ne repond pas ou refuse la connexion"))
        << asked->text.toStdString();
}

TEST_F(ChosenStoreStartupTest, QuitEndsTheStart)
{
    EXPECT_EQ(start_answering({2}), std::make_pair(1, false));
}

TEST_F(ChosenStoreStartupTest, TheScheduledRunExitsOneWithTheMessageInTheLog)
{
    // The log may already hold lines from earlier tests, so only what follows this offset is
    // examined.
    const size_t before = log_size();
    QString fatal;
    StartupHooks hooks;
    // Captures the fatal message in place of a message box, which would wait for a user.
    hooks.fatal_box = [&](const QString& message) { fatal = message; };
    char name[] = "orsanel";
    char scheduled[] = "--run-scheduled";
    char* argv[] = {name, scheduled, nullptr};
    EXPECT_EQ(app_main(2, argv, hooks), 1);
    EXPECT_EQ(seams.dialogs->count("choose"), 0u);
    const std::string expected = "La base partagee ne peut pas etre ouverte : Le choix de la base (fichier \"" +
                                 path_utf8(store_config_path()) + "\") est inutilisable : ce n'est pas du JSON valide.";
    EXPECT_TRUE(fatal.startsWith(QString::fromStdString(expected))) << fatal.toStdString();
    const std::string log = log_since(before);
    EXPECT_NE(log.find("Erreur fatale\n" + expected), std::string::npos) << log;
    // The first and last occurrence are at the same position only if the text appears once; the
    // check above has already ruled out that it is absent.
    EXPECT_EQ(log.find(expected), log.rfind(expected)) << "logged once";
}

#ifndef _WIN32
// The servers start with the Linux tools.
// The three failures a team meets on a real server, each through ORSANEL_DATABASE_URL: the question
// of the window names the cause with its three answers, and the scheduled run exits 1 with it.
TEST_F(ChosenStoreStartupTest, EachServerFailureGivesItsMessageInTheWindowAndTheScheduledRun)
{
    // The database exists and its server is running, so changing only the password isolates the
    // authentication failure.
    auto wrong = test::PgTestServer::fresh_database();
    wrong.password = "pas-le-bon-mot-de-passe";
    auto stopped = test::InterimPgServer::own();
    // The URL is built while the server runs, then the server is stopped, leaving a port that was
    // valid but no longer answers.
    const std::string stopped_url = "postgresql://postgres@127.0.0.1:" + std::to_string(stopped->port()) + "/postgres";
    stopped->stop();
    struct Case {
        const char* name;
        std::string url;
        std::string says;
    };
    // says holds only the start of the expected message after the prefix; the checks use
    // startsWith, so any further detail is left free.
    const std::vector<Case> cases{
        {"wrong password", test::PgTestServer::uri(wrong),
         "Authentification refusee : le mot de passe est incorrect (ou cet utilisateur n'existe pas sur le serveur)."},
        {"stopped server", stopped_url,
         "Serveur injoignable : \"postgres@127.0.0.1:" + std::to_string(stopped->port()) +
             "/postgres\" ne repond pas ou refuse la connexion (serveur arrete, pare-feu, nom d'hote ou port errone)."},
        {"plain connection to a remote host", "postgresql://alice@db.example.com:5432/orsanel?sslmode=disable",
         "Mode TLS \"disable\" refuse pour le serveur distant \"db.example.com\""},
    };
    const std::string prefix = "La base partagee ne peut pas etre ouverte : ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one iteration and takes priority over the fixture's unset variable; each case
        // therefore starts with its own URL.
        test::ScopedEnv url(settings::DATABASE_URL_ENV, c.url);
        // The fake dialogs keep counting across the cases, so the checks compare with this
        // starting value: two more after the window run, still two more after the scheduled run.
        const auto asked_before = seams.dialogs->count("choose");

        // The window: Reessayer asks again, Quitter ends the start.
        EXPECT_EQ(start_answering({0, 2}), std::make_pair(1, false));
        EXPECT_EQ(seams.dialogs->count("choose"), asked_before + 2);
        const auto asked = seams.dialogs->last("choose");
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->title, "Base partagee indisponible");
        EXPECT_TRUE(asked->text.startsWith(QString::fromStdString(prefix + c.says))) << asked->text.toStdString();
        EXPECT_TRUE(asked->text.endsWith("[Reessayer | Demarrer sur la base locale | Quitter]")) << asked->text.toStdString();
        // Bears on the first case, whose URL carries this password; the question must not repeat
        // it.
        EXPECT_FALSE(asked->text.contains("pas-le-bon-mot-de-passe"));

        // The scheduled run: exit 1 with the same message, nothing asked.
        QString fatal;
        StartupHooks scheduled_hooks;
        scheduled_hooks.fatal_box = [&](const QString& message) { fatal = message; };
        char name[] = "orsanel";
        char scheduled[] = "--run-scheduled";
        char* scheduled_argv[] = {name, scheduled, nullptr};
        EXPECT_EQ(app_main(2, scheduled_argv, scheduled_hooks), 1);
        EXPECT_EQ(seams.dialogs->count("choose"), asked_before + 2);
        EXPECT_TRUE(fatal.startsWith(QString::fromStdString(prefix + c.says))) << fatal.toStdString();
    }

    // Demarrer sur la base locale: the window opens on the local file and says so.
    test::ScopedEnv url(settings::DATABASE_URL_ENV, stopped_url);
    seams.dialogs->choices = {1};
    QString fallback_text;
    StartupHooks hooks;
    hooks.after_window_shown = [&](QWidget* window) {
        if (auto* label = test::find_widget<QLabel>(*window, "storeFallbackStatus")) fallback_text = label->text();
        QTimer::singleShot(0, qApp, &QApplication::quit);
    };
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    // Exit code 0 here, against 1 in the cases above, because the window opened and was then
    // closed normally.
    EXPECT_EQ(app_main(1, argv, hooks), 0);
    EXPECT_EQ(fallback_text, FALLBACK_STATUS);
}
#endif

}  // namespace
}  // namespace orsanel
