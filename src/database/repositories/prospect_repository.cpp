/*
 * Turns companies into prospects and maintains their follow-up: status, notes, owner, reminders,
 * tags, journal and score, on a local SQLite file or a PostgreSQL server. SQL is assembled from
 * fixed text and dialect fragments, with the caller's values bound in placeholder order. Writes
 * that carry a version put it in the WHERE clause, so zero changed rows means the prospect was
 * changed or is gone; single writes then throw, while batches collect the conflicting ids and
 * carry on. Statements run under the connection's lock, which nested calls such as _refuse to get
 * take again, so that lock must be re-entrant.
 */
#include "database/repositories/prospect_repository.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <QString>

#include "database/dialect.h"
#include "utils/helpers.h"
#include "utils/scoring.h"

namespace orsanel {

namespace {

// The prospect's own columns under their row names, then every company column under its own.
const char* const PROSPECT_ROW_SELECT =
    "SELECT p.id AS prospect_id, p.status AS prospect_status, p.score AS prospect_score, "
    "p.priority AS prospect_priority, p.notes AS notes, p.contact_name AS contact_name, "
    "p.contact_email AS contact_email, p.contact_phone AS contact_phone, p.website AS website, "
    "p.next_action AS next_action, p.reminder_at AS reminder_at, p.last_contact_at AS last_contact_at, "
    "p.created_at AS prospect_created_at, p.updated_at AS prospect_updated_at, p.version AS prospect_version, "
    "p.updated_by AS prospect_updated_by, p.assigned_to AS assigned_to, c.* "
    "FROM prospects p JOIN companies c ON c.id = p.company_id";

// A reminder is due when it reads as a date (and time) at or before now. Text that is no date,
// such as a typing slip, is never due rather than sorted as text among real dates.
std::string reminder_due(const Connection& conn)
{
    // The column expression is repeated but there is only one placeholder, so a caller binds the
    // current time exactly once, at the position where it inserts this fragment.
    const std::string when = dialect::datetime(conn, "p.reminder_at");
    return dialect::starts_with_iso_date(conn, "p.reminder_at") + " AND " + when + " IS NOT NULL AND " + when +
           " <= ?";
}

// Ids with repeats dropped, first occurrence kept.
std::vector<std::int64_t> unique_ids(const std::vector<std::int64_t>& ids)
{
    std::vector<std::int64_t> out;
    std::unordered_set<std::int64_t> seen;
    for (auto id : ids) {
        // insert reports false for an id already seen, so {5, 3, 5} gives {5, 3}.
        if (seen.insert(id).second) out.push_back(id);
    }
    return out;
}

// The ids as one bound JSON array, read back by dialect::id_list: one parameter whatever the count.
Value ids_parameter(const std::vector<std::int64_t>& ids)
{
    // The ids 4 and 7 become the single text "[4,7]". One parameter keeps a large selection clear
    // of the database's limit on bound parameters.
    Json array = Json::array();
    for (auto id : ids) array.push_back(id);
    return Value(array.dump());
}

// Missing, null and empty text all mean "not given".
bool not_given(const Value& value)
{
    if (value.is_null()) return true;
    auto text = value.text_ptr();
    // Only text of length zero counts as empty: a string of spaces is still "given".
    return text && text->empty();
}

// Splits at every run of white space and joins the pieces with one space.
std::string normalise_tag_name(const std::string& name)
{
    // simplified also strips both ends, so "  gros   client " becomes "gros client" and spacing
    // alone cannot create a second tag.
    return QString::fromStdString(name).simplified().toStdString();
}

// The author's words in a message: a role's name, or none on a local file.
std::string author_words(const std::string& author)
{
    return author.empty() ? std::string("un autre utilisateur") : author;
}

// Records with repeats dropped, first occurrence kept.
std::vector<VersionedId> unique_prospects(const std::vector<VersionedId>& given)
{
    // When an id comes twice with different versions, the first version is used. Keeping both
    // would make a checked batch conflict with itself: the first write raises the version, so the
    // second would no longer match.
    std::vector<VersionedId> out;
    std::unordered_set<std::int64_t> seen;
    for (const auto& prospect : given) {
        if (seen.insert(prospect.id).second) out.push_back(prospect);
    }
    return out;
}

}  // namespace

// The base class is initialised before the members, so the message is built from `by` and `at`
// while they still hold their text; only then are they moved into the fields. The row and version
// passed in are the current ones, which lets the caller show what is stored now.
VersionConflict::VersionConflict(const std::string& what_changed, Row current_row, std::int64_t version,
                                 std::string by, std::string at)
    : std::runtime_error("Modification concurrente : " + author_words(by) + " a modifie " + what_changed +
                         (at.empty() ? std::string() : " (" + at + ")") +
                         " depuis que vous l'avez lu. Rien n'a ete enregistre."),
      current(std::move(current_row)),
      current_version(version),
      author(std::move(by)),
      changed_at(std::move(at))
{
}

// A company is masked when its name is the masked name, or when its stored source carries the
// value "P" at either of two levels. add calls this before it writes, so such a company never gets
// a prospect row that way.
bool ProspectRepository::is_masked_unit(const Row& company)
{
    // (A "[ND]" name of an earlier version became the masked name when the store was opened.)
    if (trim(company.text("legal_name")) == MASKED_NAME) return true;
    // The quoted text may belong to an unrelated field, so finding it only justifies the cost of
    // parsing; the decision is made on the two exact keys below.
    const std::string raw = company.text("raw_source");
    // Most records hold no "P" at all: only those are read as documents.
    if (raw.find("\"P\"") == std::string::npos) return false;
    // With exceptions switched off, malformed text yields a discarded value, which is not an
    // object. An unreadable source therefore counts as not masked instead of stopping the caller.
    const Json document = Json::parse(raw, nullptr, false);
    if (!document.is_object()) return false;
    // The type is checked before the value is read because get<std::string> throws on a null or a
    // number. A missing key or another type simply means no match.
    auto partial = [](const Json& object, const char* key) {
        if (!object.is_object()) return false;
        const auto found = object.find(key);
        return found != object.end() && found->is_string() && found->get<std::string>() == "P";
    };
    // The establishment's key lies at the top of the document and the legal unit's inside this
    // nested object, which may be absent. Either one is enough.
    const auto unit = document.find("uniteLegale");
    return partial(document, "statutDiffusionEtablissement") ||
           (unit != document.end() && partial(*unit, "statutDiffusionUniteLegale"));
}

// Adding a company that is already a prospect is no error: the conflict clause refreshes only its
// score and updated_at, so the status, notes, priority and creation date the user has built up
// stay. An unknown company and a masked one are refused by exception before anything is written.
void ProspectRepository::add(std::int64_t company_id)
{
    auto guard = conn->lock();
    const std::string now = now_iso();
    auto company = conn->query_one("SELECT * FROM companies WHERE id = ?", {company_id});
    if (!company) throw std::invalid_argument("Entreprise introuvable.");
    if (is_masked_unit(*company)) throw MaskedUnitRefused();
    // The priority computed here takes effect only for a new row; the conflict branch below leaves
    // an existing one alone.
    auto [score, priority] = score_company(*company);
    conn->execute(
        "INSERT INTO prospects (company_id, status, notes, score, priority, created_at, updated_at) "
        "VALUES (?, 'nouveau', '', ?, ?, ?, ?) "
        "ON CONFLICT(company_id) DO UPDATE SET updated_at = excluded.updated_at, score = excluded.score",
        {company_id, score, priority, now, now});
}

// Takes the company's id, not the prospect's. A company that is not a prospect matches no row and
// passes silently.
void ProspectRepository::remove(std::int64_t company_id)
{
    auto guard = conn->lock();
    conn->execute("DELETE FROM prospects WHERE company_id = ?", {company_id});
}

std::int64_t ProspectRepository::remove_many(const std::vector<std::int64_t>& company_ids)
{
    const auto ids = unique_ids(company_ids);
    // Nothing to delete means no lock and no transaction.
    if (ids.empty()) return 0;
    auto guard = conn->lock();
    // Rolled back by the transaction's destructor when any deletion throws.
    Transaction transaction(*conn);
    std::int64_t deleted = 0;
    for (auto id : ids) {
        auto statement = conn->cached("DELETE FROM prospects WHERE company_id = ?");
        statement.bind(1, id);
        // Counts rows really deleted: for {3, 3, 9} where only company 3 is a prospect, the result
        // is 1.
        deleted += statement.run();
    }
    transaction.commit();
    return deleted;
}

Rows ProspectRepository::list(const std::string& status, const std::string& text, const std::string& priority,
                              bool due_only, const std::string& tag, bool mine_only,
                              const std::vector<std::int64_t>* only)
{
    // Each condition that holds placeholders must push its values at the same moment, because the
    // two lists are matched by position alone. An empty filter adds nothing to either.
    std::vector<std::string> conditions;
    std::vector<Value> params;
    if (!status.empty()) {
        conditions.emplace_back("p.status = ?");
        params.emplace_back(status);
    }
    if (!priority.empty()) {
        conditions.emplace_back("p.priority = ?");
        params.emplace_back(priority);
    }
    if (!text.empty()) {
        conditions.emplace_back("(" + dialect::like(*conn, "c.legal_name", "?") + " OR " +
                                dialect::like(*conn, "c.city", "?") + " OR " + dialect::like(*conn, "c.siren", "?") +
                                " OR " + dialect::like(*conn, "c.siret", "?") + ")");
        const std::string pattern = "%" + text + "%";
        // The same pattern fills four placeholders, one for each column searched. The parentheses
        // around the alternatives keep the OR from escaping the other filters joined with AND.
        params.insert(params.end(), 4, Value(pattern));
    }
    if (due_only) {
        conditions.emplace_back("(" + reminder_due(*conn) + ")");
        // Fills the one placeholder inside reminder_due.
        params.emplace_back(now_iso());
    }
    if (!tag.empty()) {
        conditions.emplace_back(
            "EXISTS (SELECT 1 FROM prospect_tags pt JOIN tags t ON t.id = pt.tag_id "
            "WHERE pt.prospect_id = p.id AND " + dialect::equals_nocase(*conn, "t.name", "?") + ")");
        params.emplace_back(tag);
    }
    // A null pointer means no restriction, while an empty list means no prospect can match.
    // Returning at once for the latter also avoids writing "IN ()", which PostgreSQL rejects.
    if (only) {
        if (only->empty()) return {};
        std::string marks;
        for (auto id : *only) {
            // Three ids give "?,?,?", each mark paired with the id pushed on the next line.
            marks += marks.empty() ? "?" : ",?";
            params.emplace_back(static_cast<long long>(id));
        }
        conditions.emplace_back("p.id IN (" + marks + ")");
    }

    // The connected role's own; on a local file, which has no owners, every prospect.
    if (mine_only && conn->is_postgres()) conditions.emplace_back("p.assigned_to = " + dialect::author(*conn));
    std::string sql = PROSPECT_ROW_SELECT;
    // The first condition opens the WHERE clause and the rest extend it; with no condition the
    // whole table is listed.
    for (size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // The same order as list_order_less below.
    sql += " ORDER BY CASE p.priority WHEN 'haute' THEN 0 WHEN 'normale' THEN 1 ELSE 2 END, " +
           dialect::desc(*conn, "p.score") + ", COALESCE(p.reminder_at, '9999-12-31') ASC, p.updated_at DESC";

    auto guard = conn->lock();
    return conn->query(sql, params);
}

// Lets rows already in memory be sorted as list's query would return them, so the two orders must
// be changed together. Rows equal on every key compare false both ways, as standard sorting
// requires.
bool ProspectRepository::list_order_less(const Row& a, const Row& b)
{
    auto rank = [](const Row& row) {
        const std::string priority = row.text("prospect_priority");
        return priority == "haute" ? 0 : priority == "normale" ? 1 : 2;
    };
    // Priority outweighs score: a "haute" prospect scored 40 comes before a "normale" one scored
    // 90. Any other priority text, or none, ranks last.
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    // Score descending, a missing score last (SQLite sorts NULL below every number).
    const Value& score_a = a.get("prospect_score");
    const Value& score_b = b.get("prospect_score");
    // When just one score is missing, a goes first exactly if b is the one without. If both are
    // missing, the comparison moves on to the reminder.
    if (score_a.is_null() != score_b.is_null()) return score_b.is_null();
    if (!score_a.is_null() && score_a.as_int() != score_b.as_int()) return score_a.as_int() > score_b.as_int();
    // The far-off date stands for "no reminder", as in the query's COALESCE, and puts such rows
    // after those with a real date.
    auto reminder = [](const Row& row) {
        const Value& value = row.get("reminder_at");
        return value.is_null() ? std::string("9999-12-31") : value.as_text();
    };
    if (const std::string ra = reminder(a), rb = reminder(b); ra != rb) return ra < rb;
    return a.text("prospect_updated_at") > b.text("prospect_updated_at");
}

std::string ProspectRepository::set_status(std::int64_t prospect_id, const std::string& status,
                                           std::optional<std::int64_t> expected_version)
{
    // Checked before the lock and the database are touched, so a bad status leaves no trace.
    if (std::find(STATUSES.begin(), STATUSES.end(), status) == STATUSES.end()) {
        throw std::invalid_argument("Statut de prospect invalide.");
    }
    std::string stamp = now_iso();
    auto guard = conn->lock();
    // The check and the increment share one statement, so two writers cannot both succeed. If both
    // read version 5, the first stores 6 and the second finds no row with version 5. The author is
    // an SQL expression placed in the text, not a bound value.
    const std::string sql = "UPDATE prospects SET status = ?, updated_at = ?, version = version + 1, updated_by = " +
                            dialect::author(*conn) + " WHERE id = ?";
    // Without an expected version the last writer wins, and an unknown id changes nothing; the
    // stamp is returned all the same.
    if (!expected_version) {
        conn->execute(sql, {status, stamp, prospect_id});
    } else if (conn->execute(sql + " AND version = ?", {status, stamp, prospect_id, *expected_version}) == 0) {
        _refuse(prospect_id);
    }
    return stamp;
}

// The row joins both tables, so its plain `id` and `status` are the company's; the prospect's are
// `prospect_id` and `prospect_status`. An unknown id gives nothing.
std::optional<Row> ProspectRepository::get(std::int64_t prospect_id)
{
    auto guard = conn->lock();
    return conn->query_one(std::string(PROSPECT_ROW_SELECT) + " WHERE p.id = ?", {prospect_id});
}

// Never returns normally. Called after a versioned update matched no row, it reads the prospect
// again to tell the two causes apart: no row means it was deleted, otherwise the exception carries
// the current row, version, author and time.
void ProspectRepository::_refuse(std::int64_t prospect_id)
{
    auto current = get(prospect_id);
    if (!current) throw ProspectNotFound();
    throw VersionConflict("le prospect " + current->text("legal_name"), *current, current->integer("prospect_version"),
                          current->text("prospect_updated_by"), current->text("prospect_updated_at"));
}

std::vector<std::string> ProspectRepository::team_users()
{
    std::vector<std::string> users;
    // A local file has no roles, so the list is empty there.
    if (!conn->is_postgres()) return users;
    auto guard = conn->lock();
    // DISTINCT matters for a role that belongs to both groups, which would otherwise be listed
    // twice.
    for (const auto& row : conn->query(
             "SELECT DISTINCT CAST(r.rolname AS TEXT) AS name FROM pg_roles r "
             "JOIN pg_auth_members m ON m.member = r.oid JOIN pg_roles g ON g.oid = m.roleid "
             "WHERE r.rolcanlogin AND g.rolname IN ('orsanel_user', 'orsanel_admin') ORDER BY 1")) {
        users.push_back(row.text("name"));
    }
    // When the role query finds nobody, the names are gathered from who has updated a prospect or
    // written in a journal. UNION drops repeats between the two sources.
    if (!users.empty()) return users;
    for (const auto& row : conn->query(
             "SELECT name FROM (SELECT updated_by AS name FROM prospects UNION SELECT author FROM prospect_activities) "
             "AS authors WHERE name <> '' ORDER BY 1")) {
        users.push_back(row.text("name"));
    }
    return users;
}

bool ProspectRepository::has_prospect(std::int64_t prospect_id)
{
    auto guard = conn->lock();
    return conn->scalar("SELECT count(*) FROM prospects WHERE id = ?", {prospect_id}).as_int() > 0;
}

std::int64_t ProspectRepository::bulk_update(const std::vector<std::int64_t>& prospect_ids, const Row& values)
{
    std::vector<VersionedId> prospects;
    // The -1 only fills the field: the unchecked path reads the ids and ignores the versions.
    for (auto id : prospect_ids) prospects.push_back({id, -1});
    return bulk_update_any(prospects, values, false).changed;
}

CheckedOutcome ProspectRepository::bulk_update_checked(const std::vector<VersionedId>& prospects, const Row& values)
{
    return bulk_update_any(prospects, values, true);
}

// Builds one SET list from the values given, then applies it either to all ids in a single
// statement or, when checked, row by row so that each prospect is tested against its own version.
// An empty selection, or values that set nothing, leaves the versions untouched.
CheckedOutcome ProspectRepository::bulk_update_any(const std::vector<VersionedId>& given, const Row& values,
                                                   bool checked)
{
    const auto prospects = unique_prospects(given);
    CheckedOutcome outcome;
    if (prospects.empty()) return outcome;

    std::string assignments;
    std::vector<Value> params;
    // An empty value means "leave as it is", so these three columns cannot be cleared from here.
    // The column names come from this fixed list, which is what allows them to be joined into the
    // SQL.
    for (const char* column : {"status", "priority", "reminder_at"}) {
        const Value& value = values.get(column);
        if (not_given(value)) continue;
        assignments += std::string(column) + " = ?, ";
        params.push_back(value);
    }
    if (const Value& owner = values.get("assigned_to"); !not_given(owner)) {
        assignments += "assigned_to = ?, ";
        // As empty means unchanged, "-" is the explicit way to remove the owner: it is stored as
        // empty text.
        params.emplace_back(owner.as_text() == "-" ? std::string() : owner.as_text());
    }
    const std::string note = clean(values.get("note"));
    if (!note.empty()) {
        // The note is added, never substituted: "A" followed by "B" is stored as "A", a line
        // break, "B". The CASE holds two placeholders, hence two values, the second starting with
        // the line break.
        assignments += "notes = CASE WHEN notes IS NULL OR notes = '' THEN ? ELSE notes || ? END, ";
        params.emplace_back(note);
        params.emplace_back("\n" + note);
    }
    if (assignments.empty()) return outcome;

    // Must come after the test for an empty list, since it would make every call look like a
    // change. Values for the WHERE clause are pushed after these, following the order of the
    // placeholders.
    assignments += "updated_at = ?, version = version + 1, updated_by = " + dialect::author(*conn);
    params.emplace_back(now_iso());

    auto guard = conn->lock();
    if (!checked) {
        std::vector<std::int64_t> ids;
        for (const auto& prospect : prospects) ids.push_back(prospect.id);
        params.push_back(ids_parameter(ids));
        outcome.changed = conn->execute(
            "UPDATE prospects SET " + assignments + " WHERE id IN (" + dialect::id_list(*conn) + ")", params);
        return outcome;
    }
    // One transaction: a failure leaves nothing; a conflict leaves its row out and the others in.
    Transaction transaction(*conn);
    for (const auto& prospect : prospects) {
        // Each row starts from a fresh copy of the SET values, so one prospect's id and version do
        // not pile up behind another's.
        std::vector<Value> row_params = params;
        row_params.emplace_back(prospect.id);
        row_params.emplace_back(prospect.version);
        const auto changed =
            conn->execute("UPDATE prospects SET " + assignments + " WHERE id = ? AND version = ?", row_params);
        // No row changed has two meanings: a prospect still present is a conflict, a deleted one
        // is left out of both results. With 4 at its expected version and 9 changed meanwhile, the
        // outcome is changed 1, conflicts {9}.
        if (changed == 0 && has_prospect(prospect.id)) outcome.conflicts.push_back(prospect.id);
        outcome.changed += changed;
    }
    transaction.commit();
    return outcome;
}

// The left join keeps tags that nobody carries, and counting the joined column rather than the
// rows gives them 0 instead of 1.
Rows ProspectRepository::list_tags()
{
    auto guard = conn->lock();
    return conn->query(
        "SELECT t.id AS id, t.name AS name, COUNT(pt.prospect_id) AS prospect_count "
        "FROM tags t LEFT JOIN prospect_tags pt ON pt.tag_id = t.id "
        "GROUP BY t.id ORDER BY " +
        dialect::order_nocase(*conn, "t.name") + ", t.id");
}

std::vector<std::string> ProspectRepository::tags_for_prospect(std::int64_t prospect_id)
{
    auto guard = conn->lock();
    std::vector<std::string> names;
    for (const auto& row : conn->query("SELECT t.name FROM tags t JOIN prospect_tags pt ON pt.tag_id = t.id "
                                       "WHERE pt.prospect_id = ? ORDER BY " +
                                           dialect::order_nocase(*conn, "t.name") + ", t.id",
                                       {prospect_id})) {
        names.push_back(row.text("name"));
    }
    return names;
}

std::int64_t ProspectRepository::add_tag(const std::vector<std::int64_t>& prospect_ids, const std::string& name)
{
    std::vector<VersionedId> prospects;
    for (auto id : prospect_ids) prospects.push_back({id, -1});
    return _change_tag(prospects, false, name, true).changed;
}

std::int64_t ProspectRepository::remove_tag(const std::vector<std::int64_t>& prospect_ids, const std::string& name)
{
    std::vector<VersionedId> prospects;
    for (auto id : prospect_ids) prospects.push_back({id, -1});
    return _change_tag(prospects, false, name, false).changed;
}

CheckedOutcome ProspectRepository::add_tag_checked(const std::vector<VersionedId>& prospects, const std::string& name)
{
    return _change_tag(prospects, true, name, true);
}

CheckedOutcome ProspectRepository::remove_tag_checked(const std::vector<VersionedId>& prospects, const std::string& name)
{
    return _change_tag(prospects, true, name, false);
}

// Adds or removes one tag for many prospects in a single transaction. Adding with no prospects is
// allowed and just creates the tag; removing with none ends before the transaction opens.
CheckedOutcome ProspectRepository::_change_tag(const std::vector<VersionedId>& given, bool checked,
                                               const std::string& name, bool add)
{
    // Only a name to be stored is normalised; a removal looks the name up as given.
    const std::string tag_name = add ? normalise_tag_name(name) : name;
    if (add && tag_name.empty()) throw std::invalid_argument("Le nom de l'etiquette est vide.");
    const auto prospects = unique_prospects(given);
    CheckedOutcome outcome;
    if (!add && prospects.empty()) return outcome;

    auto guard = conn->lock();
    // A membership refused (unknown prospect) also takes back a list created for it.
    Transaction transaction(*conn);
    const std::string now = now_iso();
    if (add) {
        // The name is unique without regard to case: a constraint on SQLite, an index on the server.
        conn->execute("INSERT INTO tags (name, created_at) VALUES (?, ?) ON CONFLICT DO NOTHING", {tag_name, now});
    }
    // The id is looked up because the insert creates no row when the tag exists. If "VIP" is
    // stored, adding "vip" finds it and uses it under its first spelling.
    const Value tag_id =
        conn->scalar("SELECT id FROM tags WHERE " + dialect::equals_nocase(*conn, "name", "?"), {tag_name});
    // Reached when removing a tag that does not exist. The transaction ends uncommitted, having
    // written nothing.
    if (tag_id.is_null()) return outcome;
    const std::string author = dialect::author(*conn);
    for (const auto& prospect : prospects) {
        // The prospect's version first: a prospect changed meanwhile keeps its lists as they are.
        if (checked &&
            conn->execute("UPDATE prospects SET version = version + 1, updated_by = " + author +
                              " WHERE id = ? AND version = ?",
                          {prospect.id, prospect.version}) == 0) {
            // Only a prospect that still exists is a conflict and gets skipped. One that is gone
            // goes on to the statement below, where a removal matches nothing.
            if (has_prospect(prospect.id)) {
                outcome.conflicts.push_back(prospect.id);
                continue;
            }
        }
        auto statement = conn->cached(add ? "INSERT INTO prospect_tags (prospect_id, tag_id) VALUES (?, ?) "
                                            "ON CONFLICT DO NOTHING"
                                          : "DELETE FROM prospect_tags WHERE prospect_id = ? AND tag_id = ?");
        statement.bind(1, prospect.id).bind(2, tag_id);
        // Counts memberships really changed, so a prospect that already has the tag adds 0.
        outcome.changed += statement.run();
    }
    // The tag's own version moves only when its membership did, and once for the whole batch.
    if (outcome.changed > 0)
        conn->execute("UPDATE tags SET version = version + 1, updated_by = " + author + " WHERE id = ?", {tag_id});
    // Drops every tag left without prospects, not just the one named, including tags created empty
    // earlier. It must follow the deletions above.
    if (!add) conn->execute("DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM prospect_tags)");
    // A list made for prospects that were all refused is not left behind empty.
    if (add && checked && outcome.changed == 0 && !outcome.conflicts.empty())
        conn->execute("DELETE FROM tags WHERE id = ? AND id NOT IN (SELECT tag_id FROM prospect_tags)", {tag_id});
    transaction.commit();
    return outcome;
}

// Replaces the notes entirely, where the bulk update appends, and checks no version: the last
// writer wins.
void ProspectRepository::update(std::int64_t prospect_id, const std::string& status, const std::string& notes)
{
    auto guard = conn->lock();
    conn->execute("UPDATE prospects SET status = ?, notes = ?, updated_at = ?, version = version + 1, updated_by = " +
                      dialect::author(*conn) + " WHERE id = ?",
                  {status, notes, now_iso(), prospect_id});
}

// Saves the whole form, not a difference: the text fields are written from `values` whether
// present or not, so the caller must supply them all. Status and priority fall back to their
// defaults, and only the owner is skipped when absent.
void ProspectRepository::update_details(std::int64_t prospect_id, const Row& values,
                                        std::optional<std::int64_t> expected_version)
{
    auto given_or = [&](const char* name, const char* fallback) {
        const Value& value = values.get(name);
        return not_given(value) ? Value(fallback) : value;
    };
    const std::string reminder = clean(values.get("reminder_at"));

    // The order here must follow the placeholders of the UPDATE below. An empty reminder is stored
    // as NULL, which the list order treats as "no reminder".
    std::vector<Value> params{given_or("status", "nouveau"),      given_or("priority", "normale"),
                              clean(values.get("contact_name")),    clean(values.get("contact_email")),
                              clean(values.get("contact_phone")),   clean(values.get("website")),
                              clean(values.get("next_action")),     clean(values.get("notes")),
                              reminder.empty() ? Value() : Value(reminder), now_iso()};
    std::string sql =
        "UPDATE prospects SET status = ?, priority = ?, contact_name = ?, contact_email = ?, contact_phone = ?, "
        "website = ?, next_action = ?, notes = ?, reminder_at = ?, updated_at = ?, version = version + 1, "
        "updated_by = " + dialect::author(*conn);
    // Tests for null rather than "not given": null leaves the owner alone, while empty text is
    // written.
    if (const Value& owner = values.get("assigned_to"); !owner.is_null()) {
        sql += ", assigned_to = ?";
        params.emplace_back(clean(owner));
    }
    sql += " WHERE id = ?";
    params.emplace_back(prospect_id);
    if (expected_version) {
        sql += " AND version = ?";
        params.emplace_back(*expected_version);
    }

    auto guard = conn->lock();
    // Zero changed rows is refused only when a version was expected; otherwise an unknown id
    // passes silently.
    if (conn->execute(sql, params) == 0 && expected_version) _refuse(prospect_id);
}

void ProspectRepository::add_activity(std::int64_t prospect_id, const std::string& event_type,
                                      const std::string& note)
{
    // A blank type becomes "note"; any other is stored exactly as given.
    const std::string kind = trim(event_type).empty() ? std::string("note") : event_type;

    auto guard = conn->lock();
    const std::string now = now_iso();
    // The entry and the contact date succeed or fail together and share one time, so
    // last_contact_at equals the entry's created_at. The version is not raised, so a journal entry
    // does not make an edit open elsewhere conflict.
    Transaction transaction(*conn);
    conn->execute("INSERT INTO prospect_activities (prospect_id, event_type, note, created_at, author) "
                  "VALUES (?, ?, ?, ?, " + dialect::author(*conn) + ")",
                  {prospect_id, kind, trim(note), now});
    conn->execute("UPDATE prospects SET last_contact_at = ?, updated_at = ? WHERE id = ?", {now, now, prospect_id});
    transaction.commit();
}

Rows ProspectRepository::list_activities(std::int64_t prospect_id)
{
    auto guard = conn->lock();
    // The id settles the order of entries written with the same time.
    return conn->query("SELECT * FROM prospect_activities WHERE prospect_id = ? ORDER BY created_at DESC, id DESC",
                       {prospect_id});
}

Rows ProspectRepository::due_reminders(int limit)
{
    auto guard = conn->lock();
    // The current time is bound before the limit because reminder_due's placeholder comes first in
    // the text. Prospects already won or not interested are left out, and the oldest reminder
    // comes first.
    return conn->query(
        std::string("SELECT p.id AS prospect_id, p.next_action AS next_action, p.reminder_at AS reminder_at, "
                    "c.legal_name AS legal_name, c.siret AS siret "
                    "FROM prospects p JOIN companies c ON c.id = p.company_id WHERE ") +
            reminder_due(*conn) +
            " AND p.status NOT IN ('client', 'non interesse') "
            "ORDER BY " +
            dialect::datetime(*conn, "p.reminder_at") + " ASC, p.id ASC LIMIT ?",
        {now_iso(), limit});
}

std::int64_t ProspectRepository::recalculate_scores()
{
    auto guard = conn->lock();
    // Only what the score reads: a company's stored source can be large.
    const Rows prospects = conn->query(
        "SELECT p.id AS prospect_id, p.score AS prospect_score, p.priority AS prospect_priority, c.status, "
        "c.is_headquarters, c.creation_date, c.employee_range, c.legal_name, c.address, c.city, c.naf_code "
        "FROM prospects p JOIN companies c ON c.id = p.company_id");
    // Only the prospects whose score changes are written, and nothing at all (no write lock
    // taken) when none does. Each write holds only if the prospect still has the score and
    // priority read above: the window may run this on a thread of its own while the user sets a
    // priority through another connection, and the user's choice wins.
    std::optional<Transaction> transaction;
    std::int64_t changed = 0;
    for (const auto& prospect : prospects) {
        // The query gives the company columns the names they have in add's row, so both feed
        // score_company alike. A column newly read by the score must be added to that SELECT too.
        auto [score, priority] = score_company(prospect);
        const Value& current = prospect.get("prospect_score");
        // A priority chosen by the user stays once the prospect has a score of its own.
        const bool unscored = current.is_null() || current.as_int() == 0;
        if (unscored) {
            // A missing score is always written, even when the result is 0, so that it stops being
            // NULL. A stored 0 is skipped only if the priority matches as well.
            if (!current.is_null() && current.as_int() == score && prospect.text("prospect_priority") == priority) continue;
        } else if (current.as_int() == score) {
            continue;
        }
        // Opened at the first real change and kept for the rest, so all new scores are committed
        // together.
        if (!transaction) transaction.emplace(*conn);
        if (unscored) {
            auto statement = conn->cached(
                "UPDATE prospects SET score = ?, priority = ? WHERE id = ? AND score IS NOT DISTINCT FROM ? "
                "AND priority IS NOT DISTINCT FROM ?");
            statement.bind(1, score).bind(2, priority).bind(3, prospect.get("prospect_id"));
            // IS NOT DISTINCT FROM also matches NULL with NULL; a plain "=" would never find a
            // prospect whose score is still missing.
            statement.bind(4, current).bind(5, prospect.get("prospect_priority"));
            changed += statement.run();
        } else {
            // A prospect already scored 40 and set to "haute" moves to 55 and stays "haute",
            // whatever priority was computed.
            auto statement = conn->cached("UPDATE prospects SET score = ? WHERE id = ? AND score IS NOT DISTINCT FROM ?");
            statement.bind(1, score).bind(2, prospect.get("prospect_id")).bind(3, current);
            // A row changed since it was read matches nothing and adds 0, so the result counts
            // actual writes.
            changed += statement.run();
        }
    }
    if (transaction) transaction->commit();
    return changed;
}

// A status without prospects has no row rather than a count of 0; equal counts are ordered by
// name.
Rows ProspectRepository::status_counts()
{
    auto guard = conn->lock();
    return conn->query("SELECT status, COUNT(*) AS count FROM prospects GROUP BY status ORDER BY count DESC, status");
}

}  // namespace orsanel
