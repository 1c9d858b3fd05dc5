// The copy tool against a real PostgreSQL server (the ctest fixture postgres_server): local file ->
// server -> snapshot backup -> server and local file again, every row compared; the command's
// copy to a server; the refusal of a filled server database. Built once the server engine and its
// test server are part of the program.
#if __has_include("support/pg_test_server.h") && __has_include("database/store_address.h")

#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/copy_store_command.h"
#include "database/database.h"
#include "services/backup_service.h"
#include "services/store_copy.h"
#include "support/pg_test_server.h"
#include "support/scoped_env.h"
#include "support/store_contents.h"
#include "support/test_environment.h"

namespace fs = std::filesystem;
using namespace orsanel;
using orsanel::test::dump_store;

TEST(StoreCopyServerTest, LocalToServerToSnapshotKeepsEveryRow)
{
    const fs::path dir = test::make_temp_dir("server");
    auto local = Database(dir / "local.db").connect();
    test::fill_every_table(*local);
    const auto expected = test::with_keys_scrubbed(dump_store(*local));

    auto server = Database(test::PgTestServer::fresh_database()).connect();
    ASSERT_TRUE(is_shared_store(*server));
    StoreCopy(*local, *server).run();
    EXPECT_EQ(dump_store(*server), expected);

    // The server's backup is a snapshot file that validates and holds every row.
    BackupService backups(dir / "unused.db", dir / "backups");
    const fs::path snapshot = backups.create_daily_backup(server);
    EXPECT_TRUE(BackupService::validate_backup(snapshot));
    {
        auto file = Connection::open(snapshot, Connection::OpenMode::ReadOnly);
        EXPECT_EQ(dump_store(*file), expected);
    }

    // Back into an empty server database (the restore of team mode) and into a local file.
    auto second = Database(test::PgTestServer::fresh_database()).connect();
    EXPECT_TRUE(backups.restore(snapshot, second).empty());
    EXPECT_EQ(dump_store(*second), expected);
    auto back = Database(dir / "back.db").connect();
    StoreCopy(*second, *back).run();
    EXPECT_EQ(dump_store(*back), expected);

    // A second copy into the filled server is refused and changes nothing.
    EXPECT_THROW(StoreCopy(*local, *server).run(), StoreCopyError);
    EXPECT_THROW(backups.restore(snapshot, server), StoreCopyError);
    EXPECT_EQ(dump_store(*server), expected);

    // The server's identities continue past the copied ids.
    const auto [highest, next] = test::highest_and_next_company_id(*server);
    EXPECT_GT(next, highest);
}

// The command's own path to the server: the address without its password, the password from
// PGPASSWORD.
TEST(StoreCopyServerTest, CommandCopiesToTheServerWithThePasswordFromTheEnvironment)
{
    const fs::path dir = test::make_temp_dir("servercommand");
    {
        auto local = Database(dir / "local.db").connect();
        test::fill_every_table(*local);
    }
    const StoreAddress address = test::PgTestServer::fresh_database();
    ASSERT_TRUE(address.password);
    test::ScopedEnv password("PGPASSWORD", *address.password);
    std::ostringstream out, err;
    ASSERT_EQ(run_copy_store(local_store(dir / "local.db"), server_store(address.conninfo), out, err), 0) << err.str();
    EXPECT_NE(out.str().find("Copie terminee : 4343 lignes copiees"), std::string::npos) << out.str();
    auto local = Connection::open(dir / "local.db");
    auto server = Database(address).connect();
    EXPECT_EQ(dump_store(*server), test::with_keys_scrubbed(dump_store(*local)));
}

#endif
