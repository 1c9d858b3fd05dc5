#include "database/repositories/company_repository.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "database/dialect.h"
#include "database/repositories/raw_source_text.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// The 20 stored columns of a record, in insert order.
constexpr std::array<const char*, 20> kColumns = {
    "siren",          "siret",          "legal_name", "trade_name",      "creation_date",
    "activity_start_date", "naf_code",  "naf_label",  "address",         "postal_code",
    "city",           "department",     "region",     "legal_form",      "employee_range",
    "is_headquarters", "status",        "first_seen_at", "last_seen_at", "raw_source"};

constexpr int kFirstSeenPosition = 17;
constexpr int kLastSeenPosition = 18;
constexpr int kRawSourcePosition = 19;

// Only what change tracking needs: the id and the tracked fields, not the large raw_source.
const std::string kSelectExisting =
    "SELECT id, legal_name, trade_name, naf_code, naf_label, address, postal_code, city, employee_range, "
    "is_headquarters, status FROM companies WHERE siret = ?";

// The select above says whether the company is stored, under the connection lock and inside the
// batch transaction: a plain insert or an update by id then does the upsert's work, without the
// conflict handling and statement journal of INSERT ... ON CONFLICT.
const std::string kInsert =
    "INSERT INTO companies (siren, siret, legal_name, trade_name, creation_date, activity_start_date, naf_code, "
    "naf_label, address, postal_code, city, department, region, legal_form, employee_range, is_headquarters, "
    "status, first_seen_at, last_seen_at, raw_source, naf_2025_code) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Same parameter numbers as the insert; siret (2) is the key found and first_seen_at (18) stays.
const std::string kUpdate =
    "UPDATE companies SET siren = ?1, legal_name = ?3, trade_name = ?4, creation_date = ?5, "
    "activity_start_date = ?6, naf_code = ?7, naf_label = ?8, address = ?9, postal_code = ?10, city = ?11, "
    "department = ?12, region = ?13, legal_form = ?14, employee_range = ?15, is_headquarters = ?16, status = ?17, "
    "last_seen_at = ?19, raw_source = ?20, naf_2025_code = ?21 WHERE id = ?22";

// The same for every siret of a run of records on the server, siret last.
const std::string kSelectStoredMany =
    "SELECT id, legal_name, trade_name, naf_code, naf_label, address, postal_code, city, employee_range, "
    "is_headquarters, status, siret FROM companies WHERE siret = ANY(CAST(? AS text[]))";

// Records whose writes go in one pipeline on the server: one round trip each for the stored
// rows and for the answers, a few MiB sent.
constexpr size_t kServerRun = 1000;

const std::string kInsertChange =
    "INSERT INTO company_changes (company_id, field_name, old_value, new_value, changed_at) VALUES (?, ?, ?, ?, ?)";

bool blank_incoming(const Value& value)
{
    if (value.is_null()) return true;
    const std::string* text = value.text_ptr();
    return text && trim(*text).empty();
}

// True when a yes/no value is set: a non-zero number, a text holding a non-zero number, or any
// other non-empty text.
bool yes(const Value& value)
{
    if (value.is_number()) return value.as_real() != 0.0;
    std::string text = clean(value);
    if (text.empty()) return false;
    try {
        size_t used = 0;
        double number = std::stod(text, &used);
        if (used == text.size()) return number != 0.0;
    } catch (const std::exception&) {
        // Not a number: any other text counts as set.
    }
    return true;
}


// Rolls a batch back to its start unless it was finished: the whole transaction when the batch
// began it, or a savepoint when it runs inside a transaction already open on the connection.
class BatchScope {
public:
    explicit BatchScope(Connection& conn) : conn_(conn), outer_(!conn.in_transaction())
    {
        if (outer_) {
            Transaction::begin(conn_);
        } else {
            conn_.exec_script("SAVEPOINT upsert_companies");
        }
    }
    BatchScope(const BatchScope&) = delete;
    BatchScope& operator=(const BatchScope&) = delete;
    ~BatchScope()
    {
        if (done_) return;
        try {
            // SQLite may already have rolled back by itself (a full disk, say).
            if (!conn_.in_transaction()) return;
            conn_.exec_script(outer_ ? "ROLLBACK" : "ROLLBACK TO upsert_companies; RELEASE upsert_companies");
        } catch (...) {
            // Nothing more can be done here; the original failure is what the caller sees.
        }
    }
    void commit()
    {
        conn_.exec_script(outer_ ? "COMMIT" : "RELEASE upsert_companies");
        done_ = true;
    }

private:
    Connection& conn_;
    bool outer_;
    bool done_ = false;
};

const Value kMissing;

// A text as an element of a PostgreSQL array literal.
void append_array_element(std::string& array, const std::string& text)
{
    array += '"';
    for (char c : text) {
        if (c == '"' || c == '\\') array += '\\';
        array += c;
    }
    array += '"';
}

}  // namespace

// The two writes of the upsert, found once for all the records of a call. They bind the record's
// texts in place, `raw_source` above all (most of the bytes a save writes): every value bound
// lives until the statement has run, after which it is reset and unbound.
struct CompanyRepository::Writes {
    explicit Writes(Connection& conn)
        : insert(conn.cached(kInsert + dialect::returning_id(conn))), update(conn.cached(kUpdate)),
          insert_change(conn.cached(kInsertChange))
    {
    }
    Statement insert;
    Statement update;
    Statement insert_change;
    // Values bound in place that are no record's own: they live until the write has run.
    Value now;
    Value raw_text;
};

// Where the values of a record lie, found once for every record sharing its column names (all
// the records of a search do) instead of by name for each value of each record.
struct CompanyRepository::RecordLayout {
    explicit RecordLayout(const Row& record) : source(&record.columns())
    {
        for (size_t i = 0; i < kColumns.size(); ++i) columns[i] = record.index_of(kColumns[i]);
        for (size_t i = 0; i < TRACKED_FIELDS.size(); ++i) tracked[i] = record.index_of(TRACKED_FIELDS[i].name);
        naf_2025_code = record.index_of("naf_2025_code");
        id = record.index_of("id");
        auto names = std::make_shared<std::vector<std::string>>(record.columns());
        names->emplace_back("id");
        with_id = std::move(names);
    }

    // True when `record` has the names this layout was made for: at once for the same list (one
    // object shared by the records of a search), name by name for another.
    bool fits(const Row& record) const
    {
        return &record.columns() == source ||
               std::equal(record.columns().begin(), record.columns().end(), with_id->begin(), with_id->end() - 1);
    }

    static const Value& of(const Row& record, int position)
    {
        return position < 0 ? kMissing : record.at(static_cast<size_t>(position));
    }
    const Value& column(const Row& record, size_t i) const { return of(record, columns[i]); }

    const std::vector<std::string>* source;
    std::array<int, kColumns.size()> columns{};
    std::array<int, TRACKED_FIELDS.size()> tracked{};
    int naf_2025_code = -1;
    int id = -1;
    // The names with `id` added, shared by every record of the batch as it is returned.
    std::shared_ptr<const std::vector<std::string>> with_id;
};

std::optional<std::string_view> CompanyRepository::tracked_field_label(std::string_view field_name)
{
    for (const auto& field : TRACKED_FIELDS) {
        if (field.name == field_name) return field.label;
    }
    return std::nullopt;
}

std::string CompanyRepository::_display_value(std::string_view field_name, const Value& value)
{
    if (field_name == "is_headquarters") return yes(value) ? "Oui" : "Non";
    if (value.is_null()) return {};
    if (value.is_number() && value.as_real() == 0.0) return {};
    return clean(value);
}

Statement& CompanyRepository::bind_write(const Row& company, const std::string& timestamp,
                                          const RecordLayout& layout, Writes& writes, const StoredFields* stored,
                                          std::int64_t id)
{
    Statement& write = stored ? writes.update : writes.insert;
    constexpr auto in_place = Statement::Text::InPlace;
    for (size_t i = 0; i < kFirstSeenPosition; ++i)
        write.bind(static_cast<int>(i + 1), layout.column(company, i), in_place);
    writes.now = Value(timestamp);
    if (!stored) {
        const bool given = layout.columns[kFirstSeenPosition] >= 0;
        write.bind(kFirstSeenPosition + 1, given ? layout.column(company, kFirstSeenPosition) : writes.now, in_place);
    }
    write.bind(kLastSeenPosition + 1, writes.now, in_place);
    // A document held as text is bound as is; another form is written as the stored text.
    const Value& raw = layout.column(company, kRawSourcePosition);
    writes.raw_text = raw.json_text_ptr() ? Value() : Value(raw_source_text(company));
    write.bind(kRawSourcePosition + 1, raw.json_text_ptr() ? raw : writes.raw_text, in_place);
    // The NAF 2025 code, added with its column after the others.
    write.bind(kRawSourcePosition + 2, RecordLayout::of(company, layout.naf_2025_code), in_place);
    if (stored) write.bind(kRawSourcePosition + 3, Value(static_cast<long long>(id)));
    return write;
}

void CompanyRepository::bind_changes(const Row& company, const RecordLayout& layout, const StoredFields& stored,
                                     std::int64_t id, const std::string& timestamp, Writes& writes,
                                     const std::function<void()>& write)
{
    Statement& insert_change = writes.insert_change;
    for (size_t i = 0; i < TRACKED_FIELDS.size(); ++i) {
        const auto& field = TRACKED_FIELDS[i];
        const Value& incoming = RecordLayout::of(company, layout.tracked[i]);
        if (blank_incoming(incoming)) continue;
        std::string old_text = _display_value(field.name, stored[i]);
        std::string new_text = _display_value(field.name, incoming);
        if (old_text == new_text) continue;
        insert_change.reset();
        insert_change.bind(1, Value(static_cast<long long>(id)));
        insert_change.bind(2, Value(field.name));
        insert_change.bind(3, Value(std::move(old_text)));
        insert_change.bind(4, Value(std::move(new_text)));
        insert_change.bind(5, Value(timestamp));
        write();
    }
}

std::int64_t CompanyRepository::upsert_one(const Row& company, const std::string& timestamp,
                                          const RecordLayout& layout, Writes& writes)
{
    const Value& siret = layout.column(company, 1);
    // The stored row before any write: what change tracking compares against.
    std::optional<StoredFields> existing;
    std::int64_t id = 0;
    {
        auto select = conn->cached(kSelectExisting);
        select.bind(1, siret);
        if (select.step()) {
            id = select.column(0).as_int();
            existing.emplace();
            for (size_t i = 0; i < existing->size(); ++i) (*existing)[i] = select.column(static_cast<int>(i + 1));
        }
    }

    {
        Statement& write = bind_write(company, timestamp, layout, writes, existing ? &*existing : nullptr, id);
        if (existing) {
            write.run();
        } else {
            id = dialect::inserted_id(*conn, write);
        }
        write.reset();
    }

    if (existing) bind_changes(company, layout, *existing, id, timestamp, writes, [&] { writes.insert_change.run(); });
    return id;
}

// A round trip per statement would make a large save as slow as the network: the stored rows of
// a run of records are read with one query, and the run's writes sent in one pipeline. The run
// ends before a siret met in it already, so that the second record sees the first one's write,
// as one record after another would.
void CompanyRepository::upsert_on_server(Rows& companies, const std::string& timestamp,
                                         const std::function<void()>& before_each, Writes& writes)
{
    std::optional<RecordLayout> layout;
    auto layout_of = [&layout](const Row& company) -> const RecordLayout& {
        if (!layout || !layout->fits(company)) layout.emplace(company);
        return *layout;
    };
    auto select = conn->cached(kSelectStoredMany);
    // An insert's id comes with the pipeline's answers: where it goes once they are read.
    struct NewId {
        size_t answer;
        size_t record;
        int position;
        std::shared_ptr<const std::vector<std::string>> with_id;
    };
    std::vector<NewId> new_ids;
    Pipeline pipeline(*conn);
    size_t begin = 0;
    while (begin < companies.size()) {
        std::unordered_set<std::string_view> seen;
        std::string sirets = "{";
        size_t end = begin;
        for (; end < companies.size() && end - begin < kServerRun; ++end) {
            const std::string* siret = layout_of(companies[end]).column(companies[end], 1).text_ptr();
            if (!siret) continue;  // no siret: never found
            if (!seen.insert(*siret).second) break;
            if (sirets.size() > 1) sirets += ',';
            append_array_element(sirets, *siret);
        }
        sirets += '}';
        std::unordered_map<std::string, std::pair<std::int64_t, StoredFields>> stored;
        select.bind(1, Value(std::move(sirets)));
        while (select.step()) {
            auto& [id, fields] = stored[select.column(static_cast<int>(TRACKED_FIELDS.size()) + 1).as_text()];
            id = select.column(0).as_int();
            for (size_t i = 0; i < fields.size(); ++i) fields[i] = select.column(static_cast<int>(i + 1));
        }
        select.reset();

        size_t sent = 0;
        new_ids.clear();
        for (size_t i = begin; i < end; ++i) {
            if (before_each) before_each();
            Row& company = companies[i];
            const RecordLayout& record = layout_of(company);
            const std::string* siret = record.column(company, 1).text_ptr();
            const auto found = siret ? stored.find(*siret) : stored.end();
            if (found == stored.end()) {
                pipeline.send(bind_write(company, timestamp, record, writes, nullptr, 0));
                new_ids.push_back({sent++, i, record.id, record.with_id});
                continue;
            }
            const auto& [id, fields] = found->second;
            pipeline.send(bind_write(company, timestamp, record, writes, &fields, id));
            ++sent;
            bind_changes(company, record, fields, id, timestamp, writes, [&] {
                pipeline.send(writes.insert_change);
                ++sent;
            });
            const Value id_value(static_cast<long long>(id));
            if (record.id >= 0) company.set("id", id_value);
            else company.append(record.with_id, id_value);
        }
        const std::vector<Value> answers = pipeline.collect();
        for (const auto& made : new_ids) {
            const Value id(static_cast<long long>(answers.at(made.answer).as_int()));
            if (made.position >= 0) companies[made.record].set("id", id);
            else companies[made.record].append(made.with_id, id);
        }
        begin = end;
    }
}

std::int64_t CompanyRepository::upsert_company(const Row& company, bool commit)
{
    auto guard = conn->lock();
    if (!commit) {
        // The caller owns the transaction: open one so that nothing is committed behind its back.
        if (!conn->in_transaction()) Transaction::begin(*conn);
        Writes writes(*conn);
        return upsert_one(company, now_iso(), RecordLayout(company), writes);
    }
    Transaction transaction(*conn);
    Writes writes(*conn);
    std::int64_t id = upsert_one(company, now_iso(), RecordLayout(company), writes);
    transaction.commit();
    return id;
}

Rows CompanyRepository::upsert_companies(Rows companies, const std::function<void()>& before_each)
{
    auto guard = conn->lock();
    BatchScope batch(*conn);
    // One save time for the whole batch: the rows are committed together.
    const std::string timestamp = now_iso();
    Writes writes(*conn);
    // A siret held as a number is left to the statement one at a time, which tells what it makes of it.
    const bool text_sirets = std::all_of(companies.begin(), companies.end(), [](const Row& company) {
        const int at = company.index_of("siret");
        return at < 0 || company.at(static_cast<size_t>(at)).is_null() || company.at(static_cast<size_t>(at)).text_ptr();
    });
    if (conn->is_postgres() && text_sirets) {
        upsert_on_server(companies, timestamp, before_each, writes);
        batch.commit();
        return companies;
    }
    std::optional<RecordLayout> layout;
    for (auto& company : companies) {
        if (before_each) before_each();
        if (!layout || !layout->fits(company)) layout.emplace(company);
        const Value id(static_cast<long long>(upsert_one(company, timestamp, *layout, writes)));
        if (layout->id >= 0) company.set("id", id);
        else company.append(layout->with_id, id);
    }
    batch.commit();
    return companies;
}

Rows CompanyRepository::list_companies(int limit, int offset)
{
    auto guard = conn->lock();
    limit = std::max(limit, 0);
    offset = std::max(offset, 0);
    // Dated companies come first, read in order straight from the creation-date index (whose
    // entries end with the id); then those without a date (NULL or empty text), highest id first.
    Rows rows = conn->query(
        "SELECT * FROM companies WHERE creation_date > '' ORDER BY creation_date DESC, id DESC LIMIT ? OFFSET ?",
        {limit, offset});
    if (static_cast<int>(rows.size()) >= limit) return rows;
    std::int64_t dated = rows.empty()
                             ? conn->scalar("SELECT count(*) FROM companies WHERE creation_date > ''").as_int()
                             : offset + static_cast<std::int64_t>(rows.size());
    std::int64_t rest_offset = std::max<std::int64_t>(0, offset - dated);
    Rows undated = conn->query(
        "SELECT * FROM companies WHERE creation_date IS NULL OR creation_date = '' ORDER BY id DESC LIMIT ? OFFSET ?",
        {static_cast<long long>(limit - static_cast<int>(rows.size())), static_cast<long long>(rest_offset)});
    for (auto& row : undated) rows.push_back(std::move(row));
    return rows;
}

Row CompanyRepository::dashboard_counts()
{
    auto guard = conn->lock();
    const QDate today = current_time().date();
    const std::string today_text = iso_date(today);
    const std::string tomorrow_text = iso_date(today.addDays(1));
    const std::string week_start = iso_date(today.addDays(-7));
    const std::string now = now_iso();

    // Ranges on the time stamp text keep the first-seen index usable.
    auto count = [&](const std::string& sql, const std::vector<Value>& params = {}) {
        return Value(static_cast<long long>(conn->scalar(sql, params).as_int()));
    };
    Value today_count = count("SELECT count(*) FROM companies WHERE first_seen_at >= ? AND first_seen_at < ? "
                              "AND " +
                                  dialect::date(*conn, "first_seen_at") + " = ?",
                              {today_text, tomorrow_text, today_text});
    Value week_count =
        count("SELECT count(*) FROM companies WHERE first_seen_at >= ? AND " + dialect::date(*conn, "first_seen_at") + " >= ?",
              {week_start, week_start});
    Value watch_matches = count("SELECT count(*) FROM watches WHERE active = 1");
    Value watch_new = count("SELECT count(*) FROM watch_results WHERE is_new = 1");
    Value prospects = count("SELECT count(*) FROM prospects");
    Value reminders = count("SELECT count(*) FROM prospects WHERE reminder_at IS NOT NULL "
                            "AND " +
                                dialect::datetime(*conn, "reminder_at") + " IS NOT NULL AND " +
                                dialect::datetime(*conn, "reminder_at") + " <= ?",
                            {now});
    Value clients = count("SELECT count(*) FROM prospects WHERE status = 'client'");
    std::int64_t watched = conn->scalar("SELECT count(DISTINCT company_id) FROM watch_results").as_int();

    long long percent = 0;
    if (watched > 0) {
        // Nearest whole number, an exact half going to the even neighbour (the default mode).
        double ratio = static_cast<double>(prospects.as_int()) / static_cast<double>(watched) * 100.0;
        percent = static_cast<long long>(std::nearbyint(ratio));
    }
    return Row{{"today", today_count},     {"week", week_count},       {"watch_matches", watch_matches},
               {"watch_new", watch_new},   {"prospects", prospects},   {"reminders", reminders},
               {"clients", clients},       {"conversion", Value(std::to_string(percent) + "%")}};
}

Rows CompanyRepository::daily_creation_counts(int days)
{
    auto guard = conn->lock();
    const std::string start = iso_date(current_time().date().addDays(-std::max(days, 1)));
    // The plain text range lets the creation-date index find the rows; date() then keeps only
    // the texts that read as dates.
    return conn->query(
        "SELECT creation_date AS label, count(*) AS count FROM companies "
        "WHERE creation_date >= ? AND " + dialect::date(*conn, "creation_date") + " IS NOT NULL AND " +
            dialect::date(*conn, "creation_date") + " >= ? "
        "GROUP BY creation_date ORDER BY creation_date DESC",
        {start, start});
}

Rows CompanyRepository::top_departments(int limit)
{
    auto guard = conn->lock();
    // Grouping by the bare column walks the department index in order; NULL and empty text are
    // merged afterwards into one label.
    return conn->query(
        "SELECT label, sum(n) AS count FROM ("
        "  SELECT CASE WHEN department IS NULL OR department = '' THEN 'Non renseigne' ELSE department END AS label,"
        "         count(*) AS n FROM companies GROUP BY department) AS grouped "
        "GROUP BY label ORDER BY count DESC, label LIMIT ?",
        {limit});
}

Rows CompanyRepository::top_activities(int limit)
{
    auto guard = conn->lock();
    return conn->query(
        "SELECT code, label, sum(n) AS count FROM ("
        "  SELECT CASE WHEN naf_code IS NULL OR naf_code = '' THEN 'Non renseigne' ELSE naf_code END AS code,"
        "         CASE WHEN naf_label IS NULL OR naf_label = '' THEN 'Activite non renseignee' ELSE naf_label END"
        "           AS label,"
        "         count(*) AS n FROM companies GROUP BY naf_code, naf_label) AS grouped "
        "GROUP BY code, label ORDER BY count DESC, code, label LIMIT ?",
        {limit});
}

Rows CompanyRepository::prospect_status_counts()
{
    auto guard = conn->lock();
    return conn->query(
        "SELECT status AS label, count(*) AS count FROM prospects GROUP BY status ORDER BY count DESC, label");
}

Rows CompanyRepository::list_changes(std::optional<std::int64_t> company_id, int limit)
{
    auto guard = conn->lock();
    limit = std::max(limit, 1);
    const std::string select =
        "SELECT ch.*, c.legal_name, c.siret FROM company_changes ch LEFT JOIN companies c ON c.id = ch.company_id ";
    const std::string order = " ORDER BY ch.changed_at DESC, ch.id DESC LIMIT ?";
    if (company_id) {
        return conn->query(select + "WHERE ch.company_id = ?" + order, {static_cast<long long>(*company_id), limit});
    }
    return conn->query(select + order, {limit});
}

Rows CompanyRepository::company_history(std::int64_t company_id, int limit)
{
    auto guard = conn->lock();
    limit = std::max(limit, 1);
    const Value id(static_cast<long long>(company_id));
    return conn->query(
        "SELECT occurred_at, source, title, description FROM ("
        " SELECT changed_at AS occurred_at, 'Modification' AS source,"
        "        CASE WHEN field_name IS NULL OR field_name = '' THEN 'Information' ELSE field_name END AS title,"
        "        COALESCE(old_value, '') || ' -> ' || COALESCE(new_value, '') AS description, id AS sort_id"
        "   FROM company_changes WHERE company_id = ?"
        " UNION ALL"
        " SELECT r.detected_at, 'Veille', 'Detection : ' || COALESCE(w.name, ''),"
        "        CASE WHEN r.is_new = 1 THEN 'Nouveau resultat' ELSE 'Resultat de veille' END, r.id"
        "   FROM watch_results r JOIN watches w ON w.id = r.watch_id WHERE r.company_id = ?"
        " UNION ALL"
        " SELECT COALESCE(publication_date, created_at), 'BODACC',"
        "        COALESCE(NULLIF(title, ''), NULLIF(event_type, ''), 'Evenement BODACC'), COALESCE(description, ''), id"
        "   FROM bodacc_events WHERE company_id = ?"
        " UNION ALL"
        " SELECT a.created_at, 'Prospect', COALESCE(NULLIF(a.event_type, ''), 'Activite'), a.note, a.id"
        "   FROM prospect_activities a JOIN prospects p ON p.id = a.prospect_id WHERE p.company_id = ?"
        " UNION ALL"
        " SELECT created_at, 'Prospect', 'Ajout aux prospects', 'Statut initial : ' || COALESCE(status, 'nouveau'), id"
        "   FROM prospects WHERE company_id = ?"
        " UNION ALL"
        " SELECT COALESCE(NULLIF(occurred_on, ''), created_at), 'Alerte', kind, detail, id"
        "   FROM prospect_alerts WHERE company_id = ?"
        ") AS history ORDER BY occurred_at DESC, sort_id DESC LIMIT ?",
        {id, id, id, id, id, id, limit});
}

}  // namespace orsanel
