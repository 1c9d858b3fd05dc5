/*
 * Writes a store out as comparable text and fills one with sample rows, so that a copy can be
 * checked against its source. dump_store reads each table that store_tables() lists into sorted
 * rows of encoded cells; with_keys_scrubbed and row_counts then work on such a dump without
 * touching the store. fill_every_table inserts parents before the rows that refer to them, and its
 * loops share one id formula, so their bounds depend on each other. highest_and_next_company_id
 * adds a company, so a dump taken after it no longer matches one taken before.
 */
#include "support/store_contents.h"

#include <algorithm>
#include <string>

#include "services/backup_service.h"
#include "services/store_copy.h"

namespace orsanel::test {

namespace {

// The kind letter keeps equal-looking values apart: the integer 1 gives "I1", the text "1" gives
// "T1:1". The byte count before a text keeps a "|" inside it from passing for the end of the cell:
// "a|b" gives "T3:a|b".
std::string cell(const Value& value)
{
    if (value.is_null()) return "N";
    if (value.is_int()) return "I" + std::to_string(value.as_int());
    if (value.is_real()) return "R" + std::to_string(value.as_real());
    const std::string text = value.as_text();
    return "T" + std::to_string(text.size()) + ":" + text;
}

// The separator goes before each name after the first, so "id" and "name" give "id, name".
std::string joined(const std::vector<const char*>& names)
{
    std::string text;
    for (const char* name : names) text += (text.empty() ? "" : ", ") + std::string(name);
    return text;
}

}  // namespace

StoreDump dump_store(Connection& store)
{
    // Held until the function returns, so all the tables are read under the same guard.
    auto guard = store.lock();
    StoreDump dump;
    for (const StoreTable& table : store_tables()) {
        // The entry is made before a row is read, so an empty table still appears in the dump and
        // row_counts gives it 0.
        auto& rows = dump[table.name];
        // The columns are named in the list's order, so two stores whose tables were created with
        // another column order still give equal rows.
        Statement select = store.prepare("SELECT " + joined(table.columns) + " FROM " + table.name + " ORDER BY " +
                                         joined(table.key));
        while (select.step()) {
            std::string row;
            // The "|" also follows the last cell; with_keys_scrubbed rebuilds rows in this form
            // and must change with it.
            for (int i = 0; i < select.column_count(); ++i) row += cell(select.column(i)) + "|";
            rows.push_back(std::move(row));
        }
        // The engines order text keys by their own collations: compared as sets of rows.
        std::sort(rows.begin(), rows.end());
    }
    return dump;
}

// Works on its own copy of the dump. It relies on a settings row being dumped as two cells, key
// then value, since it rewrites everything after the key.
StoreDump with_keys_scrubbed(StoreDump dump)
{
    for (std::string& row : dump["app_settings"]) {
        for (const char* key : BackupService::SCRUBBED_SETTINGS) {
            // Encoded like a dumped key, with its length and closing bar, so only the whole key
            // matches: page_size would give "T9:page_size|", which no row of a longer key starts
            // with.
            const std::string prefix = cell(Value(key)) + "|";
            if (row.rfind(prefix, 0) == 0) row = prefix + cell(Value("")) + "|";
        }
    }
    return dump;
}

std::map<std::string, std::size_t> row_counts(const StoreDump& dump)
{
    std::map<std::string, std::size_t> counts;
    for (const auto& [table, rows] : dump) counts[table] = rows.size();
    return counts;
}

std::pair<std::int64_t, std::int64_t> highest_and_next_company_id(Connection& store)
{
    // Read before the insert, which would otherwise raise the maximum itself. On an empty table
    // max(id) is null.
    const std::int64_t highest = store.scalar("SELECT max(id) FROM companies").as_int();
    const Value next = store.scalar(
        "INSERT INTO companies (siren, siret, first_seen_at, last_seen_at) VALUES ('999999999', '99999999900001', "
        "'2024-05-01 00:00:00', '2024-05-01 00:00:00') RETURNING id");
    return {highest, next.as_int()};
}

// The guard and the transaction cover all the inserts, and commit comes last. The ids are written
// out rather than assigned by the engine, because later rows refer to them by calculation.
void fill_every_table(Connection& store)
{
    auto guard = store.lock();
    Transaction tx(store);
    const std::string source =
        R"({"siret":"00000000000000","uniteLegale":{"denominationUniteLegale":"Societe \u00e9 \"guillemets\""},)"
        "\"adresse\":\"12 rue de l'Eglise\\nBat. B\",\"vide\":null,\"liste\":[1,2.5,true]}";
    // Ids with gaps: every third id, from 5.
    const int companies = StoreCopy::PAGE_ROWS * 2 + 234;
    // Company i has the id 5 + 3 * i: 5, 8, 11 and so on. The loops below use the same formula, up
    // to i = 599 (id 1802) for the prospects, so there must be at least 600 companies.
    for (int i = 0; i < companies; ++i) {
        // Fourteen digits, different for each i; the first nine, used as the siren, are 100000000
        // for all these companies.
        const std::string siret = std::to_string(10000000000000LL + i);
        if (i == 0) {
            // Every column that may be null, null.
            store.execute("INSERT INTO companies (id, siren, siret, first_seen_at, last_seen_at) VALUES (?, ?, ?, ?, ?)",
                          {5, siret.substr(0, 9), siret, "2024-04-01 10:00:00", "2024-04-01 10:00:00"});
            continue;
        }
        // Accents are written as UTF-8 bytes. A hex escape takes in every hex digit that follows
        // it, so the next character must not be a digit or a letter from a to f. The address has a
        // line break and trailing spaces, which a copy that trimmed text would lose.
        store.execute(
            "INSERT INTO companies (id, siren, siret, legal_name, trade_name, creation_date, activity_start_date, "
            "naf_code, naf_label, address, postal_code, city, department, region, legal_form, employee_range, "
            "is_headquarters, status, first_seen_at, last_seen_at, raw_source, naf_2025_code) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {5 + 3 * i, siret.substr(0, 9), siret, "Boulangerie \xc3\x89toile n\xc2\xb0" + std::to_string(i),
             i % 2 ? Value("") : Value("L'\xc3\xa9pi d'or"), "2024-03-1" + std::to_string(i % 10), "2024-03-01",
             "10.71C", "Boulangerie et boulangerie-p\xc3\xa2tisserie", "3 place du March\xc3\xa9\n  (cour)  ", "69001",
             "Lyon", "69", "Auvergne-Rh\xc3\xb4ne-Alpes", "5499", "NN", i % 3 == 0 ? 1 : 0, "A",
             "2024-04-01 10:00:00", "2024-04-0" + std::to_string(1 + i % 9) + " 11:00:00", source,
             i % 4 ? Value("10.71") : Value()});
    }
    // Watch 7 has NULL regions where watch 2 has an empty JSON list: "N" and "T2:[]" in a dump, so
    // a copy that mixed them up would show.
    store.exec_script(
        "INSERT INTO watches (id, name, active, date_window_days, date_start, date_end, naf_codes, regions, departments,"
        " keywords, headquarters_only, active_only, created_at, last_run_at) VALUES"
        " (2, 'Boulangeries du Rh\xc3\xb4ne', 1, 7, NULL, NULL, '[\"10.71C\"]', '[]', '[\"69\"]', 'pain', 1, 1,"
        "  '2024-04-01 09:00:00', '2024-04-02 08:00:00'),"
        " (7, 'Veille inactive', 0, 30, '2024-01-01', '2024-03-31', '[]', NULL, NULL, NULL, 0, 0,"
        "  '2024-04-01 09:30:00', NULL);");
    for (int i = 0; i < 700; ++i) {
        // i / 2 gives each company two results, one per watch: i = 0 and 1 are both company 5, for
        // watches 7 and 2. No pair of watch and company repeats.
        store.execute("INSERT INTO watch_results (id, watch_id, company_id, detected_at, is_new) VALUES (?, ?, ?, ?, ?)",
                      {10 + i, i % 2 ? 2 : 7, 5 + 3 * (i / 2), "2024-04-02 08:00:00", i % 5 == 0 ? 1 : 0});
    }
    const int prospects = 600;
    for (int i = 0; i < prospects; ++i) {
        // The score runs from 0 to 100 and starts again: prospect 101 gets 100, prospect 102 gets
        // 0. Only every third prospect has a reminder; the others hold null.
        store.execute(
            "INSERT INTO prospects (id, company_id, status, notes, score, priority, contact_name, contact_email,"
            " contact_phone, website, next_action, reminder_at, last_contact_at, created_at, updated_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {1 + i, 5 + 3 * i, i % 2 ? "contacte" : "nouveau", "Rappeler \"vite\"\r\nligne 2", i % 101, "haute",
             "Ana\xc3\xafs", "ana@example.org", "+33 4 00 00 00 00", "", "Relance",
             i % 3 ? Value() : Value("2024-05-0" + std::to_string(1 + i % 9) + " 09:00:00"), Value(),
             "2024-04-02 10:00:00", "2024-04-02 10:00:00"});
        // Refers to the prospect inserted just before it, so the two statements must keep this
        // order.
        store.execute("INSERT INTO prospect_activities (id, prospect_id, event_type, note, created_at) VALUES (?, ?, ?, ?, ?)",
                      {100 + i, 1 + i, "note", "Appel \xe2\x80\x94 messagerie", "2024-04-02 10:05:00"});
    }
    store.exec_script(
        "INSERT INTO tags (id, name, created_at) VALUES (1, 'Salon 2024', '2024-04-01 08:00:00'),"
        " (4, '\xc3\x80 rappeler', '2024-04-01 08:00:01'), (9, 'Clients', '2024-04-01 08:00:02');");
    // 3 lists x 200 prospects: pages end inside one prospect's lists.
    for (int p = 1; p <= 200; ++p) {
        // These ids are the ones given to the tags just above, and the prospects 1 to 200 exist
        // from the loop before.
        for (int tag : {1, 4, 9}) store.execute("INSERT INTO prospect_tags (prospect_id, tag_id) VALUES (?, ?)", {p, tag});
    }
    // All the changes belong to company 8, the second one; the first change has a null old value.
    for (int i = 0; i < 50; ++i) {
        store.execute(
            "INSERT INTO company_changes (id, company_id, field_name, old_value, new_value, changed_at)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            {3 + 2 * i, 8, "address", i == 0 ? Value() : Value("ancienne " + std::to_string(i)), "nouvelle",
             "2024-04-03 08:00:00"});
    }
    for (int i = 0; i < 20; ++i) {
        store.execute(
            "INSERT INTO bodacc_events (id, company_id, source_id, publication_date, event_type, title, description,"
            " source_url, raw_source, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {1 + i, 5 + 3 * i, "A2024" + std::to_string(i), "2024-04-0" + std::to_string(1 + i % 9), "Vente",
             "Vente et cession", i % 2 ? Value() : Value("Fonds de commerce \xc2\xab boulangerie \xc2\xbb"),
             "https://www.bodacc.fr/annonce/" + std::to_string(i), R"({"id":"x","b":{"a":[1,{"z":null}]}})",
             "2024-04-03 09:00:00"});
    }
    for (int i = 0; i < 10; ++i) {
        // Alert i names event i of the same company: for i = 3, company 14 and the key
        // "bodacc:A20243", after the source id A20243 inserted above. Ten alerts against twenty
        // events leave none without its event.
        store.execute(
            "INSERT INTO prospect_alerts (id, company_id, event_key, kind, occurred_on, detail, is_new, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {40 + i, 5 + 3 * i, "bodacc:A2024" + std::to_string(i), "bodacc", i % 2 ? Value() : Value("2024-04-01"),
             "Vente", i % 2, "2024-04-03 09:01:00"});
    }
    // More settings than a page, read along their text key.
    for (int i = 0; i < StoreCopy::PAGE_ROWS + 20; ++i) {
        // Text order differs from number order here: reglage_10 comes before reglage_2. Every
        // seventh value, from the first, is null.
        store.execute("INSERT INTO app_settings (key, value) VALUES (?, ?)",
                      {"reglage_" + std::to_string(i), i % 7 ? Value(std::to_string(i)) : Value()});
    }
    store.exec_script(
        "INSERT INTO app_settings (key, value) VALUES ('insee_api_key', 'cle-en-clair-1234'),"
        " ('insee_api_token', 'jeton-en-clair-5678'), ('page_size', '1000'), ('export_dir', 'C:\\Exports\\Equipe');");
    tx.commit();
}

}  // namespace orsanel::test
