#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// A field whose changes are recorded, with the French label the company dialog shows.
struct TrackedField {
    std::string_view name;
    std::string_view label;
};

// The only writer of `companies` and `company_changes`: saves the records of the Sirene client
// keyed by SIRET, records which tracked fields changed, and answers the dashboard's figures and
// lists and the timeline of one company. Thread-safe: every operation holds the connection's lock;
// the batch upsert runs on worker threads, everything else on the interface thread.
class CompanyRepository {
public:
    static constexpr std::array<TrackedField, 10> TRACKED_FIELDS = {{
        {"legal_name", "Raison sociale"},
        {"trade_name", "Nom commercial"},
        {"naf_code", "Code APE"},
        {"naf_label", "Activite"},
        {"address", "Adresse"},
        {"postal_code", "Code postal"},
        {"city", "Commune"},
        {"employee_range", "Effectif"},
        {"is_headquarters", "Siege"},
        {"status", "Etat administratif"},
    }};

    explicit CompanyRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // The label of a tracked field, or nothing for another name.
    static std::optional<std::string_view> tracked_field_label(std::string_view field_name);

    // The text compared and stored for a tracked field: "Oui"/"Non" for `is_headquarters`,
    // otherwise the trimmed text, empty for null, empty text or the number 0.
    static std::string _display_value(std::string_view field_name, const Value& value);

    // Inserts or updates one record by SIRET and records its tracked changes; returns its id.
    // With `commit` false the statements stay in the connection's open transaction (one is
    // begun when none is open), for the caller to commit or roll back.
    std::int64_t upsert_company(const Row& company, bool commit = true);

    // Saves every record in one transaction, held under the connection's lock from the first
    // statement to the commit, and returns the records each carrying `id`. On any failure the
    // whole batch is rolled back (no record, no change row stays) and the error is raised again.
    // `before_each`, when given, runs before each record is written; an exception it throws
    // (a cancelled search) rolls the whole batch back the same way.
    Rows upsert_companies(Rows companies, const std::function<void()>& before_each = {});

    // Every column, latest creation date first (no date last), then highest id first.
    Rows list_companies(int limit = 200, int offset = 0);

    // `today`, `week`, `watch_matches`, `watch_new`, `prospects`, `reminders`, `clients` (whole
    // numbers) and `conversion` (text such as "38%"), in this order.
    Row dashboard_counts();
    // Rows `label` (creation date), `count` for the creations of the last `days` days onward.
    Rows daily_creation_counts(int days = 14);
    // Rows `label`, `count`, largest first.
    Rows top_departments(int limit = 10);
    // Rows `code`, `label`, `count`, largest first.
    Rows top_activities(int limit = 10);
    // Rows `label` (pipeline status), `count`, largest first.
    Rows prospect_status_counts();

    // Change rows with the company's `legal_name` and `siret`, newest first; every company's
    // when `company_id` is not given.
    Rows list_changes(std::optional<std::int64_t> company_id = std::nullopt, int limit = 200);
    // Rows `occurred_at`, `source`, `title`, `description`: changes, watch detections, BODACC
    // announcements, prospect journal and prospect creation, and the prospect's alerts (source
    // "Alerte", the kind as title), newest first.
    Rows company_history(std::int64_t company_id, int limit = 300);

    std::shared_ptr<Connection> conn;

private:
    struct RecordLayout;
    struct Writes;
    // The tracked fields of a stored company, in TRACKED_FIELDS order.
    using StoredFields = std::array<Value, TRACKED_FIELDS.size()>;
    // `timestamp`: the save time written as last seen (and first seen for a new company);
    // `layout`: where the record's values lie; `writes`: the statements of the call.
    std::int64_t upsert_one(const Row& company, const std::string& timestamp, const RecordLayout& layout,
                            Writes& writes);
    // Binds the record to the insert, or to the update of row `id` when `stored` (its fields) is given.
    static Statement& bind_write(const Row& company, const std::string& timestamp, const RecordLayout& layout,
                                 Writes& writes, const StoredFields* stored, std::int64_t id);
    // Binds each change record of an update in turn to `writes.insert_change` and calls `write`.
    static void bind_changes(const Row& company, const RecordLayout& layout, const StoredFields& stored,
                             std::int64_t id, const std::string& timestamp, Writes& writes,
                             const std::function<void()>& write);
    // The batch on the server: the same writes, sent in pipelines of runs of records.
    void upsert_on_server(Rows& companies, const std::string& timestamp, const std::function<void()>& before_each,
                          Writes& writes);
};

}  // namespace orsanel
