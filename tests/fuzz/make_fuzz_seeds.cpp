// Writes the seed corpus of every fuzz target into FOLDER/<target>/: answers of the fake registry
// (Sirene pages and errors, BODACC answers, single records), the head of the NAF code file,
// typical search filters, and backup files: one made by the program, one of an earlier version,
// and hostile ones the validation must refuse.
//
//   make_fuzz_seeds FOLDER NAF_FILE
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "database/database.h"
#include "database/schema.h"
#include "fake_registry/fake_registry.h"
#include "services/backup_service.h"

namespace fs = std::filesystem;
using orsanel::fake::Json;

namespace {

// Makes the target's folder when it isn't there yet, so callers need no preparation. Binary mode
// keeps line ends such as the CRLF of the NAF seed as they are. A file of the same name is
// replaced, and the temporary stream is closed once the statement ends.
void write(const fs::path& folder, const std::string& name, const std::string& content)
{
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << content;
}

std::string read(const fs::path& path)
{
    // Binary again: a database file holds zero bytes and line-end bytes that must come back
    // unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Small pages keep the files within the fuzzer's input size.
std::shared_ptr<orsanel::Connection> small_file(const fs::path& path)
{
    // Hands back the open connection so that a caller can go on to create its tables on it: the
    // page size has to be set before the first of them.
    auto conn = orsanel::Connection::open(path);
    conn->exec_script("PRAGMA page_size = 512;");
    return conn;
}

// Builds each database in a scratch folder below the target's own, copies the finished bytes into
// a seed file, then removes the scratch folder so that only seeds stay in the corpus.
void write_backup_seeds(const fs::path& folder)
{
    using namespace orsanel;
    const fs::path work = folder / "work";
    // Leftovers of a run that stopped midway would break this one: copy_file refuses an existing
    // target, and CREATE TABLE an existing table.
    fs::remove_all(work);
    fs::create_directories(work);
    // The database makes the per-user folders: beside the seeds, never in the home folder.
    setenv("LOCALAPPDATA", (work / "local").c_str(), 1);
    settings::reset_paths_for_tests();

    const fs::path live = work / "orsanel.db";
    // The page size holds once the file has a first page.
    small_file(live)->exec_script("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);");
    // The preparation runs on a file that already has app_settings and adds the tables filled
    // below.
    Database db(live);
    auto conn = db.connect();
    // The prospect points at company 1, the id the first row of an empty table gets, so the
    // company has to be inserted first.
    conn->exec_script(
        "INSERT INTO companies (siren, siret, legal_name, naf_code, first_seen_at, last_seen_at, raw_source) "
        "  VALUES ('552100554', '55210055400013', 'ACME', '62.01Z', '2024-01-01 10:00:00', '2024-01-01 10:00:00', '{}');"
        "INSERT INTO prospects (company_id, status, contact_email, created_at, updated_at) "
        "  VALUES (1, 'contacte', 'a@b.fr', '2024-01-02 10:00:00', '2024-01-02 10:00:00');"
        "INSERT INTO watches (name, naf_codes, departments, created_at) VALUES ('Lyon', '[\"62.01Z\"]', '[\"69\"]', "
        "  '2024-01-01 10:00:00');"
        "INSERT INTO app_settings (key, value) VALUES ('timeout', '20');");
    // Made by the program's own service, this file is the seed of an accepted backup and also the
    // base of the hostile ones.
    const fs::path backup = BackupService(live, work / "backups").create_manual_backup(conn);
    write(folder, "real-backup", read(backup));

    // Each pair is a seed name and the script that spoils a copy of the good backup. The version
    // is reckoned from SCHEMA_VERSION, so it stays one too new when that constant rises.
    const std::vector<std::pair<std::string, std::string>> hostile{
        {"trigger-empties-prospects",
         "CREATE TRIGGER vide AFTER UPDATE ON companies BEGIN DELETE FROM prospects; END;"},
        {"trigger-blocks-backups",
         "CREATE TRIGGER bloque BEFORE DELETE ON app_settings BEGIN SELECT RAISE(ABORT, 'sabotage'); END;"},
        {"alerts-as-view", "DROP TABLE prospect_alerts; CREATE VIEW prospect_alerts AS SELECT 1 AS id;"},
        {"newer-version", "PRAGMA user_version = " + std::to_string(SCHEMA_VERSION + 1) + ";"},
    };
    for (const auto& [name, sql] : hostile) {
        // Each script runs on its own copy, so every seed has a single thing wrong with it. The
        // temporary connection is let go at the end of its statement, before the file is read.
        const fs::path file = work / (name + ".db");
        fs::copy_file(backup, file);
        Connection::open(file)->exec_script(sql);
        write(folder, name, read(file));
    }
    // The expected table names with nothing but their keys: a check of names alone would let this
    // file through.
    const fs::path cut_down = work / "one-column-tables.db";
    small_file(cut_down)->exec_script(
        "CREATE TABLE companies (id INTEGER PRIMARY KEY); CREATE TABLE prospects (id INTEGER PRIMARY KEY);"
        "CREATE TABLE watches (id INTEGER PRIMARY KEY); CREATE TABLE app_settings (key TEXT PRIMARY KEY);");
    write(folder, "one-column-tables", read(cut_down));
    // An older layout: prospects has no contact_email, for one, and the script sets no
    // user_version.
    const fs::path earlier = work / "earlier-version.db";
    small_file(earlier)->exec_script(
        "CREATE TABLE companies (id INTEGER PRIMARY KEY AUTOINCREMENT, siren TEXT NOT NULL, siret TEXT UNIQUE NOT NULL,"
        " legal_name TEXT, trade_name TEXT, creation_date TEXT, activity_start_date TEXT, naf_code TEXT, naf_label TEXT,"
        " address TEXT, postal_code TEXT, city TEXT, department TEXT, region TEXT, legal_form TEXT, employee_range TEXT,"
        " is_headquarters INTEGER DEFAULT 0, status TEXT, first_seen_at TEXT NOT NULL, last_seen_at TEXT NOT NULL,"
        " raw_source TEXT);"
        "CREATE TABLE prospects (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " company_id INTEGER NOT NULL UNIQUE REFERENCES companies(id) ON DELETE CASCADE,"
        " status TEXT NOT NULL DEFAULT 'nouveau', notes TEXT DEFAULT '', created_at TEXT NOT NULL, updated_at TEXT NOT NULL);"
        "CREATE TABLE watches (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, active INTEGER DEFAULT 1,"
        " date_window_days INTEGER DEFAULT 7, naf_codes TEXT, regions TEXT, departments TEXT, keywords TEXT,"
        " headquarters_only INTEGER DEFAULT 1, active_only INTEGER DEFAULT 1, created_at TEXT NOT NULL, last_run_at TEXT);"
        "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT);"
        "CREATE INDEX idx_companies_siren ON companies(siren);");
    write(folder, "earlier-version", read(earlier));
    // The connection to the live database is let go before the folder that holds it is deleted.
    conn.reset();
    fs::remove_all(work);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_fuzz_seeds FOLDER NAF_FILE\n";
        return 2;
    }
    const fs::path out = argv[1];
    namespace fake = orsanel::fake;

    const fs::path sirene = out / "sirene_page";
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const auto establishments = fake::generate_establishments(seed % 2 ? 1 : 2, seed);
        const Json page = fake::sirene_page(establishments, 1500, 1000);
        write(sirene, "page-" + std::to_string(seed), seed == 3 ? page.dump(-1, ' ', true) : page.dump());
    }
    write(sirene, "page-without-total", fake::sirene_page(fake::generate_establishments(1, 9), std::nullopt, 0).dump());
    write(sirene, "page-empty", fake::sirene_page({}, 0, 0).dump());
    // Only the body goes into the seed, as the target reads a body and knows no HTTP status.
    write(sirene, "error-400", fake::Answer::sirene_error(400, "Erreur de syntaxe dans le parametre q").body);
    // Written by hand for what a page can combine: a next cursor that differs from the current
    // one, a total above the records present, and a closed period ahead of the open one.
    write(sirene, "cursor", R"({"header":{"statut":200,"total":3,"curseur":"*","curseurSuivant":"AoEp3="},)"
                            R"("etablissements":[{"siren":"552100554","siret":"55210055400013",)"
                            R"("periodesEtablissement":[{"dateFin":"2024-01-01"},{"dateFin":null,"etatAdministratifEtablissement":"A"}]}]})");

    const fs::path bodacc = out / "bodacc_answer";
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const auto records = fake::generate_bodacc_records("552100554", seed + 1, seed, "ACME");
        // The total is taken from the records made, so count and list agree.
        write(bodacc, "answer-" + std::to_string(seed), Json{{"total_count", records.size()}, {"results", records}}.dump());
    }
    // Here acte is an object with a mixed, nested array where text could be expected, commercant
    // has blanks around it, and there is no total_count.
    write(bodacc, "structured-detail",
          R"({"results":[{"id":"A1","familleavis_lib":"Ventes","acte":{"a":["x","N",{"b":1.5}]},"commercant":" ACME "}]})");

    const fs::path raw = out / "raw_source";
    write(raw, "establishment", fake::generate_establishments(1, 21).front().dump());
    write(raw, "record", fake::generate_bodacc_records("552100554", 1, 5).front().dump());
    // Number edge cases for the text that must read back alike: signed zeros, exponents, the
    // largest unsigned and the smallest signed 64-bit integers.
    write(raw, "numbers", R"([0,-0,-0.0,1e5,1.5e-300,18446744073709551615,-9223372036854775808,true,null])");
    // Not JSON but bare text, for the target's second half: UTF-8 sequences of two, three and four
    // bytes, then characters JSON may or must escape.
    write(raw, "text", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"\\/\t");

    const fs::path naf = out / "naf_csv";
    {
        std::ifstream in(argv[2], std::ios::binary);
        std::string line, head;
        // At most twelve lines, fewer if the file is shorter. getline drops the line feed, which
        // is put back; a carriage return stays in the line.
        for (int i = 0; i < 12 && std::getline(in, line); ++i) head += line + "\n";
        write(naf, "head", head);
        // A byte order mark, columns in the order label then code, a label holding a comma and
        // doubled quotes, a lower-case code, and a last row whose code is empty.
        write(naf, "bom-crlf-quoted", "\xEF\xBB\xBF" "label,code\r\n\"Commerce, \"\"gros\"\"\",46.90z\r\n\" x \",\r\n");
    }

    const fs::path query = out / "search_query";
    // Seven fields split at line breaks, the last being the flag byte. Here 1 and 4 say that the
    // two flags are present, 2 and 8 that they are true.
    write(query, "example-1", std::string("2024-01-01\n2024-01-31\n69,2A\n43.22B\n\n\n") + char(1 | 2 | 4 | 8));
    // Flag byte 5: both flags present and both false. The list gives one code in two spellings,
    // without its dot and in lower case.
    write(query, "example-2", std::string("2024-03-01\n\n\n4322B,43.22b,62.01Z\n\n\n") + char(1 | 4));
    // The single department and code fields in place of the lists, a leap day with blanks around
    // it, and a zero flag byte that leaves both flags unset.
    write(query, "single", std::string("\n 2024-02-29 \n\n\n971\n56.10a\n") + char(0));

    write_backup_seeds(out / "backup_validation");
    return 0;
}
