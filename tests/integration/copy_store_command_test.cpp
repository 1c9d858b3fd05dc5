// The administrators' command "--copy-store-to URL": the address it accepts, what it prints, and
// its exit code. The copy itself runs here between two local files, standing for the server.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/copy_store_command.h"
#include "database/database.h"
#include "support/store_contents.h"
#include "support/test_environment.h"
#include "utils/helpers.h"

namespace fs = std::filesystem;
using namespace orsanel;

namespace {

std::optional<std::string> target_of(std::vector<std::string> arguments)
{
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    return copy_store_target(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

TEST(CopyStoreCommand, ReadsTheServerAfterItsArgument)
{
    EXPECT_EQ(target_of({"orsanel", "--copy-store-to", "postgresql://db/equipe"}), "postgresql://db/equipe");
    EXPECT_EQ(target_of({"orsanel", "--copy-store-to=host=db dbname=equipe"}), "host=db dbname=equipe");
    EXPECT_EQ(target_of({"orsanel", "--copy-store-to"}), "");
    EXPECT_EQ(target_of({"orsanel", "--run-scheduled"}), std::nullopt);
}

// A password on the command line is visible to every user of the machine (the process list, the
// shell's history): refused, in every form libpq would read it, and told to use PGPASSWORD.
TEST(CopyStoreCommand, RefusesAnAddressThatCarriesAPassword)
{
    for (const char* accepted :
         {"postgresql://orsanel@db.example.org:5432/equipe?sslmode=verify-full", "postgres://db/equipe",
          "postgresql:///equipe?host=/var/run/postgresql", "host=db user=orsanel dbname=equipe",
          "host='salle 2' passfile=/home/a/.pgpass dbname=e", "postgresql://db/e?application_name=pass:word@x",
          "host=db application_name='password=x'"}) {
        EXPECT_NO_THROW(check_server_url(accepted)) << accepted;
    }
    for (const char* refused :
         {"postgresql://orsanel:secret@db/equipe", "postgresql://db/equipe?password=secret",
          "postgresql://db/e?sslmode=verify-full&password=x", "host=db password=secret",
          "host=db  password = 'se cret' dbname=e"}) {
        try {
            check_server_url(refused);
            ADD_FAILURE() << "accepted " << refused;
        } catch (const StoreCopyError& error) {
            EXPECT_NE(std::string(error.what()).find("PGPASSWORD"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
    // Refused before its password is even read: libpq cannot read it (its keywords and scheme are
    // lower case), or its TLS is too weak.
    for (const char* refused : {"postgresql://db/e?pass%77ord=secret", "POSTGRES://:secret@db/e", "PASSWORD=secret", "postgresql://db/e?sslmode=require&password=secret"}) {
        try {
            check_server_url(refused);
            ADD_FAILURE() << "accepted " << refused;
        } catch (const StoreCopyError& error) {
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
            EXPECT_EQ(std::string(error.what()).find("ORSANEL_DATABASE_URL"), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(check_server_url("  "), StoreCopyError);
}

// A copy prints where it stands and its result, exit 0; the same copy again finds the target
// filled, says so, exit 1, and changes nothing.
TEST(CopyStoreCommand, PrintsProgressAndResultAndRefusesASecondCopy)
{
    const fs::path dir = test::make_temp_dir("command");
    {
        auto local = Database(dir / "local.db").connect();
        test::fill_every_table(*local);
    }
    const StoreOpener source = local_store(dir / "local.db");
    const StoreOpener target = local_store(dir / "target.db");

    std::ostringstream out, err;
    ASSERT_EQ(run_copy_store(source, target, out, err), 0) << err.str();
    EXPECT_EQ(err.str(), "");
    const std::string printed = out.str();
    EXPECT_EQ(printed.rfind("Copie de \"" + path_utf8(dir / "local.db") + "\" vers \"" + path_utf8(dir / "target.db") +
                                "\"...\n",
                            0),
              0u)
        << printed;
    EXPECT_NE(printed.find("  entreprises : 500 / 1234 (500 / 4343 lignes en tout)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  parametres : 524 / 524 (4343 / 4343 lignes en tout)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Copie terminee : 4343 lignes copiees : 1234 entreprises, 2 veilles, 700 resultats de "
                           "veille, 600 prospects, 600 entrees du journal, 3 listes, 600 prospects dans des listes, 50 "
                           "changements, 20 annonces BODACC, 10 alertes, 524 parametres.\n"),
              std::string::npos)
        << printed;

    auto copied = target.open();
    const auto after = test::dump_store(*copied);
    {
        auto local = source.open();
        EXPECT_EQ(after, test::with_keys_scrubbed(test::dump_store(*local)));
    }

    std::ostringstream again_out, again_err;
    EXPECT_EQ(run_copy_store(source, target, again_out, again_err), 1);
    EXPECT_EQ(again_err.str().rfind("Copie impossible : La base cible n'est pas vide : 1234 entreprises, ", 0), 0u)
        << again_err.str();
    EXPECT_EQ(test::dump_store(*copied), after);
}

// The program itself: the refused address and a missing local file end with their message and
// exit code 1, before anything is opened or created.
TEST(CopyStoreCommand, TheProgramExitsWithTheMessage)
{
    const fs::path home = test::make_temp_dir("program");
    struct Case {
        std::string url;
        std::string message;
    };
    for (const Case& c : {Case{"postgresql://orsanel:motdepasse@db/equipe", "PGPASSWORD"},
                          Case{"postgresql://orsanel@db/equipe", "n'existe pas"}}) {
        SCOPED_TRACE(c.url);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LOCALAPPDATA", QString::fromStdString(path_utf8(home)));
        environment.insert("HOME", QString::fromStdString(path_utf8(home)));
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(environment);
        program.start(ORSANEL_PROGRAM, {"--copy-store-to", QString::fromStdString(c.url)});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), 1);
        const std::string err = program.readAllStandardError().toStdString();
        EXPECT_EQ(err.rfind("Copie impossible : ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("motdepasse"), std::string::npos) << err;
    }
    // No local database was made by the refusals.
    for (const auto& entry : fs::recursive_directory_iterator(home))
        EXPECT_NE(entry.path().extension(), ".db") << entry.path();
}
