#include "services/store_copy.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "database/database.h"
#include "database/dialect.h"
#include "services/backup_service.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// The engine's own step after rows were written with their ids: the server's identity counter
// must move past the highest copied id, or the next insert would collide. SQLite moves its
// counter by itself. Nothing to do while every store is a SQLite file.
void reset_identity_after_copy(Connection& target, const StoreTable& table)
{
    if (table.identity) dialect::reset_identity(target, table.name);
}

// The statement that opens the read snapshot of the source: every page of every table is read
// from the same committed state. A deferred transaction takes no write lock on SQLite and reads
// one state; the server's default isolation would let each page see later commits, so it needs
// "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY" there.
const char* begin_snapshot(const Connection& source)
{
    return source.is_postgres() ? "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY" : "BEGIN";
}

// The source's read snapshot, ended when the copy ends. A source already inside a transaction
// of its caller reads within it.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& conn) : conn_(conn), own_(!conn.in_transaction())
    {
        if (own_) conn_.exec_script(begin_snapshot(conn_));
    }
    ~ReadSnapshot()
    {
        if (!own_ || !conn_.in_transaction()) return;
        try {
            conn_.exec_script("ROLLBACK");
        } catch (...) {
            // Only reads were made: closing the connection ends them as well.
        }
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Connection& conn_;
    bool own_;
};

std::string joined(const std::vector<const char*>& names, std::string_view separator = ", ")
{
    std::string text;
    for (const char* name : names) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

// The next page after the row whose key values were bound: for a key (a, b),
// "a > ? OR (a = ? AND b > ?)"; the same order on both engines, whatever the key's type.
std::string after_key(const std::vector<const char*>& key)
{
    std::string condition;
    for (std::size_t i = 0; i < key.size(); ++i) {
        std::string term;
        for (std::size_t j = 0; j < i; ++j) term += std::string(key[j]) + " = ? AND ";
        term += std::string(key[i]) + " > ?";
        condition += condition.empty() ? "(" + term + ")" : " OR (" + term + ")";
    }
    return condition;
}

bool is_scrubbed_setting(const Value& key)
{
    const std::string* text = key.text_ptr();
    if (!text) return false;
    return std::any_of(BackupService::SCRUBBED_SETTINGS.begin(), BackupService::SCRUBBED_SETTINGS.end(),
                       [&](const char* scrubbed) { return *text == scrubbed; });
}

// "1 entreprise", "3 entreprises".
std::string count_text(const StoreTable& table, std::int64_t rows)
{
    return std::to_string(rows) + " " + (rows == 1 ? table.singular : table.plural);
}

std::string rows_text(std::int64_t rows) { return std::to_string(rows) + (rows == 1 ? " ligne" : " lignes"); }

std::int64_t row_count(Connection& conn, const StoreTable& table)
{
    return conn.scalar(std::string("SELECT count(*) FROM ") + table.name).as_int();
}

// The legacy key settings as every start of the program leaves them once the key is in the
// credential store: present and empty. They hold nothing; a store opened once by a desktop has them.
const char* const EMPTY_KEY_SETTINGS = "key IN (?, ?) AND (value IS NULL OR value = '')";

std::vector<Value> scrubbed_keys()
{
    return {Value(BackupService::SCRUBBED_SETTINGS[0]), Value(BackupService::SCRUBBED_SETTINGS[1])};
}

// The rows of `table` that hold something.
std::int64_t held_rows(Connection& conn, const StoreTable& table)
{
    if (std::string_view(table.name) != "app_settings") return row_count(conn, table);
    return conn
        .scalar(std::string("SELECT count(*) FROM app_settings WHERE NOT (") + EMPTY_KEY_SETTINGS + ")",
                scrubbed_keys())
        .as_int();
}

}  // namespace

StoreCopyCancelled::StoreCopyCancelled()
    : StoreCopyError("Copie annulee : la base cible n'a pas ete modifiee.")
{
}

const std::vector<StoreTable>& store_tables()
{
    static const std::vector<StoreTable> tables{
        {"companies", "entreprise", "entreprises",
         {"id", "siren", "siret", "legal_name", "trade_name", "creation_date", "activity_start_date", "naf_code",
          "naf_label", "address", "postal_code", "city", "department", "region", "legal_form", "employee_range",
          "is_headquarters", "status", "first_seen_at", "last_seen_at", "raw_source", "naf_2025_code"},
         {"id"}, true},
        {"watches", "veille", "veilles",
         {"id", "name", "active", "date_window_days", "date_start", "date_end", "naf_codes", "regions", "departments",
          "keywords", "headquarters_only", "active_only", "created_at", "last_run_at", "version", "updated_by"},
         {"id"}, true},
        {"watch_results", "resultat de veille", "resultats de veille",
         {"id", "watch_id", "company_id", "detected_at", "is_new"}, {"id"}, true},
        {"prospects", "prospect", "prospects",
         {"id", "company_id", "status", "notes", "score", "priority", "contact_name", "contact_email", "contact_phone",
          "website", "next_action", "reminder_at", "last_contact_at", "created_at", "updated_at", "version", "updated_by",
          "assigned_to"},
         {"id"}, true},
        {"prospect_activities", "entree du journal", "entrees du journal",
         {"id", "prospect_id", "event_type", "note", "created_at", "author"}, {"id"}, true},
        {"tags", "liste", "listes", {"id", "name", "created_at", "version", "updated_by"}, {"id"}, true},
        {"prospect_tags", "prospect dans une liste", "prospects dans des listes", {"prospect_id", "tag_id"},
         {"prospect_id", "tag_id"}, false},
        {"company_changes", "changement", "changements",
         {"id", "company_id", "field_name", "old_value", "new_value", "changed_at"}, {"id"}, true},
        {"bodacc_events", "annonce BODACC", "annonces BODACC",
         {"id", "company_id", "source_id", "publication_date", "event_type", "title", "description", "source_url",
          "raw_source", "created_at"},
         {"id"}, true},
        {"prospect_alerts", "alerte", "alertes",
         {"id", "company_id", "event_key", "kind", "occurred_on", "detail", "is_new", "created_at", "seen_by"}, {"id"},
         true},
        {"app_settings", "parametre", "parametres", {"key", "value"}, {"key"}, false},
    };
    return tables;
}

bool is_shared_store(const Connection& conn)
{
    return conn.is_postgres();
}

StoreOpener local_store(const std::filesystem::path& file)
{
    return {"\"" + path_utf8(file) + "\"", [file] { return Database(file).connect(); }};
}

StoreCopy::StoreCopy(Connection& source, Connection& target) : source_(source), target_(target) {}

std::string StoreCopy::contents(Connection& store)
{
    auto guard = store.lock();
    std::string text;
    for (const StoreTable& table : store_tables()) {
        const std::int64_t rows = held_rows(store, table);
        if (rows == 0) continue;
        if (!text.empty()) text += ", ";
        text += count_text(table, rows);
    }
    return text;
}

std::string progress_text(const StoreCopyProgress& progress)
{
    const std::string table = progress.table ? progress.table->plural : "lignes";
    return table + " : " + std::to_string(progress.table_done) + " / " + std::to_string(progress.table_total) + " (" +
           std::to_string(progress.done) + " / " + rows_text(progress.total) + " en tout)";
}

std::string result_text(const StoreCopyResult& result)
{
    std::string text = rows_text(result.total) + (result.total == 1 ? " copiee" : " copiees");
    std::string tables;
    for (const auto& [table, rows] : result.tables) {
        if (rows == 0) continue;
        tables += (tables.empty() ? "" : ", ") + count_text(*table, rows);
    }
    return tables.empty() ? text : text + " : " + tables;
}

void StoreCopy::_check_cancel() const
{
    if (cancelled_ && cancelled_()) throw StoreCopyCancelled();
}

StoreCopyResult StoreCopy::run()
{
    auto source_guard = source_.lock();
    auto target_guard = target_.lock();
    // The target's write transaction first: what it holds cannot change between the check and
    // the copy.
    Transaction tx(target_);
    if (const std::string held = contents(target_); !held.empty()) {
        throw StoreCopyError("La base cible n'est pas vide : " + held +
                             ". Rien n'a ete copie : choisissez une base vide.");
    }
    // Made again, emptied, by the copy.
    target_.execute(std::string("DELETE FROM app_settings WHERE ") + EMPTY_KEY_SETTINGS, scrubbed_keys());
    ReadSnapshot snapshot(source_);
    StoreCopyProgress progress;
    std::vector<std::int64_t> totals;
    for (const StoreTable& table : store_tables()) {
        totals.push_back(row_count(source_, table));
        progress.total += totals.back();
    }
    StoreCopyResult result;
    const auto& tables = store_tables();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        _check_cancel();
        progress.table = &tables[i];
        progress.table_done = 0;
        progress.table_total = totals[i];
        const std::int64_t copied = _copy_table(tables[i], progress);
        reset_identity_after_copy(target_, tables[i]);
        result.tables.emplace_back(&tables[i], copied);
        result.total += copied;
    }
    _check_cancel();
    tx.commit();
    return result;
}

std::int64_t StoreCopy::_copy_table(const StoreTable& table, StoreCopyProgress& progress)
{
    const std::string columns = joined(table.columns);
    const std::string order = " ORDER BY " + joined(table.key) + " LIMIT ?";
    const std::string first_page = "SELECT " + columns + " FROM " + table.name + order;
    const std::string next_page =
        "SELECT " + columns + " FROM " + table.name + " WHERE " + after_key(table.key) + order;
    std::string placeholders;
    for (std::size_t i = 0; i < table.columns.size(); ++i) placeholders += i ? ", ?" : "?";
    Statement insert =
        target_.prepare(std::string("INSERT INTO ") + table.name + " (" + columns + ") VALUES (" + placeholders + ")");

    // Where the key columns and the scrubbed value lie in each row.
    std::vector<int> key_positions;
    for (const char* key : table.key) {
        const auto at = std::find_if(table.columns.begin(), table.columns.end(),
                                     [&](const char* column) { return std::string_view(column) == key; });
        key_positions.push_back(static_cast<int>(at - table.columns.begin()));
    }
    const bool settings = std::string_view(table.name) == "app_settings";
    const int width = static_cast<int>(table.columns.size());

    std::vector<Value> last_key;
    std::int64_t copied = 0;
    while (true) {
        Statement page = source_.prepare(last_key.empty() ? first_page : next_page);
        int position = 1;
        // Each key value is bound as often as after_key() names it.
        for (std::size_t i = 0; i < last_key.size(); ++i) {
            for (std::size_t j = 0; j <= i; ++j) page.bind(position++, last_key[j]);
        }
        page.bind(position, Value(StoreCopy::PAGE_ROWS));
        int rows = 0;
        while (page.step()) {
            for (int c = 0; c < width; ++c) insert.bind(c + 1, page.column(c));
            if (settings && is_scrubbed_setting(page.column(0))) insert.bind(2, Value(""));
            insert.run();
            insert.reset();
            ++rows;
            if (rows == StoreCopy::PAGE_ROWS) {
                last_key.clear();
                for (int at : key_positions) last_key.push_back(page.column(at));
            }
        }
        copied += rows;
        progress.table_done += rows;
        progress.done += rows;
        if (rows < StoreCopy::PAGE_ROWS) break;
        if (progress_) progress_(progress);
        _check_cancel();
    }
    if (progress_) progress_(progress);
    return copied;
}

StoreCopyResult copy_store(const StoreOpener& source, const StoreOpener& target, const StoreCopy::Progress& progress,
                           const StoreCopy::Cancelled& cancelled)
{
    auto from = source.open();
    auto into = target.open();
    StoreCopy copy(*from, *into);
    copy.on_progress(progress);
    copy.cancel_when(cancelled);
    return copy.run();
}

}  // namespace orsanel
