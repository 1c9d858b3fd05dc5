// The window of a reader of the team's server: it opens on the pipeline, and the writes it sends
// through the window's writer are refused with the rights' sentence, change nothing and leave
// the window running.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include "app/application.h"
#include "config/settings.h"
#include "database/database.h"
#include "database/repositories/alert_repository.h"
#include "database/repositories/prospect_repository.h"
#include "database/repositories/settings_repository.h"
#include "gui/common/main_window.h"
#include "gui/common/store_writer.h"
#include "support/memory_credential_backend.h"
#include "support/pg_test_server.h"
#include "support/scoped_credential_backend.h"
#include "support/scoped_env.h"
#include "support/store_contents.h"
#include "support/ui_seams_fakes.h"

namespace orsanel {
namespace {

using test::PgTestServer;

// The store is built and filled by its owner, then app_main runs under a role that holds only
// SELECT. The after_window_shown hook submits the writes, and what their callbacks collected is
// checked once app_main has returned.
TEST(ReaderWindowTest, TheWindowOpensAndEveryWriteThroughItsWriterIsRefused)
{
    // The pipeline, made by the database's owner; then a role that may only read it.
    const StoreAddress owner = PgTestServer::fresh_database();
    Database made(owner);
    auto admin = made.connect();
    test::fill_every_table(*admin);
    const std::string db = PgTestServer::database_of(owner);
    // Roles belong to the whole server, not to one database, so the process id keeps parallel runs
    // apart: process 4321 uses reader_4321.
    const std::string reader = "reader_" + std::to_string(QCoreApplication::applicationPid());
    PgTestServer::exec("DROP ROLE IF EXISTS " + reader + "; CREATE ROLE " + reader + " LOGIN PASSWORD 'lecture'");
    // Run inside the test's database, where the schema and tables live. ON ALL TABLES covers just
    // the tables that exist at that moment, so the store must be made first.
    PgTestServer::exec("GRANT USAGE ON SCHEMA public TO " + reader + "; GRANT SELECT ON ALL TABLES IN SCHEMA public TO " +
                           reader,
                       db);
    // front() needs at least one prospect, so the tables must be filled before this.
    const std::int64_t prospect_id = ProspectRepository(admin).list().front().integer("prospect_id");
    const test::StoreDump before = test::dump_store(*admin);

    test::ScopedEnv url(settings::DATABASE_URL_ENV, "postgresql://" + reader + ":lecture@127.0.0.1:" +
                                                        std::to_string(PgTestServer::port()) + "/" + db);
    test::ScopedCredentialBackend store{std::make_shared<test::MemoryCredentialBackend>()};
    test::UiSeams seams;

    using Write = StoreWriter::Write;
    // Each write uses the connection handed to it by the writer; capturing admin instead would run
    // it with the owner's rights. The label serves the failure message at the end.
    const std::vector<std::pair<const char*, Write>> writes{
        {"move a card", [prospect_id](const std::shared_ptr<Connection>& c) { ProspectRepository(c).set_status(prospect_id, "client"); }},
        {"a journal entry",
         [prospect_id](const std::shared_ptr<Connection>& c) { ProspectRepository(c).add_activity(prospect_id, "Appel", "x"); }},
        {"mark alerts seen", [](const std::shared_ptr<Connection>& c) { AlertRepository(c).mark_seen(); }},
        {"settings", [](const std::shared_ptr<Connection>& c) { SettingsRepository(c).set("schedule_time", "07:00"); }},
    };
    // The hooks and write callbacks hold these by reference, so they are declared outside app_main
    // and outlive it.
    std::vector<std::string> refusals;
    size_t prospects_shown = 0;
    bool shown = false;
    QString fatal;
    StartupHooks hooks;
    hooks.fatal_box = [&fatal](const QString& message) { fatal = message; };
    hooks.after_window_shown = [&](QWidget* window) {
        shown = true;
        auto* main = qobject_cast<MainWindow*>(window);
        StoreWriter* writer = store_writer();
        if (!main || !writer) {
            // quit() does nothing before the event loop runs, hence the posted call. The test
            // still fails, as prospects_shown stays 0.
            QTimer::singleShot(0, qApp, &QApplication::quit);
            return;
        }
        prospects_shown = ProspectRepository(main->conn).list().size();
        for (const auto& [kind, write] : writes) {
            writer->submit(window, write, [&refusals](std::exception_ptr failure) {
                try {
                    if (failure) std::rethrow_exception(failure);
                    // A null failure means the write went through. Recording it keeps one entry
                    // per write, so the wait below ends and the sentence check fails by name.
                    refusals.emplace_back("(written)");
                } catch (const std::exception& error) {
                    refusals.emplace_back(error.what());
                }
            });
        }
        // The window keeps turning while the writes are refused, then closes.
        QTimer::singleShot(0, [&] {
            // If the wait times out the application still quits, and the size check after app_main
            // reports the missing refusals.
            test::wait_until([&] { return refusals.size() == writes.size(); });
            QApplication::quit();
        });
    };
    char name[] = "orsanel";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(app_main(1, argv, hooks), 0)
        << fatal.toStdString()
        << (seams.dialogs->last("choose") ? seams.dialogs->last("choose")->text.toStdString() : std::string());
    ASSERT_TRUE(shown);
    EXPECT_EQ(seams.dialogs->count("choose"), 0u) << "the reader's start asked nothing";
    EXPECT_GT(prospects_shown, 0u);
    ASSERT_EQ(refusals.size(), writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        // rfind with position 0 matches only at the start, so the end of the sentence is left
        // free. Pairing by index expects callbacks in the order of submission.
        EXPECT_EQ(refusals[i].rfind("Droits insuffisants : l'utilisateur " + reader +
                                        " peut lire la base partagee mais pas la modifier",
                                    0),
                  0u)
            << writes[i].first << ": " << refusals[i];
    }
    EXPECT_EQ(test::dump_store(*admin), before) << "a refused write changed nothing";
    // DROP OWNED comes first, and in this database, because PostgreSQL refuses to drop a role that
    // still holds privileges.
    PgTestServer::exec("DROP OWNED BY " + reader + "; DROP ROLE " + reader, db);
}

}  // namespace
}  // namespace orsanel
