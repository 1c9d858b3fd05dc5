/*
 * Turns recorded company changes and BODACC announcements into rows of prospect_alerts, then
 * lists, counts and marks them. Both writers classify a row into a kind, build an event key from
 * the source row's id and insert through the same statement, which skips a key already present, so
 * a repeated run adds nothing. Changes are read from a mark kept in the settings, which moves in
 * the same transaction as the alerts. Announcements are stored before their alerts, because the
 * test for corrections joins the two tables. Each database operation takes the connection's lock
 * first, except the private helper, which relies on its caller's.
 */
#include "database/repositories/alert_repository.h"

#include "database/dialect.h"
#include "database/schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "database/repositories/bodacc_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "utils/clock.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

constexpr std::size_t kMaxDetailChars = 240;

// A skipped conflict counts as zero changed rows, so summing the results of execute gives the
// alerts really added. A conflicting alert is left as it is: one already seen does not become new
// again.
const std::string kInsertAlert =
    "INSERT INTO prospect_alerts (company_id, event_key, kind, occurred_on, detail, is_new, created_at) "
    "VALUES (?, ?, ?, ?, ?, 1, ?) ON CONFLICT DO NOTHING";

// One line, at most kMaxDetailChars characters (code points), without surrounding space.
std::string one_line(std::string text)
{
    for (auto& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    // Trimming comes after the replacement, so a line break at either end has become a space and
    // goes too.
    text = trim(text);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: an accented
        // letter of two bytes counts once.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // Reached on the first byte of the 241st character, so the cut never splits one. A text of
        // exactly 240 characters leaves the loop and comes back whole.
        if (characters == kMaxDetailChars) return text.substr(0, i) + "...";
        ++characters;
    }
    return text;
}

std::string lower_ascii(std::string text)
{
    // The cast matters: std::tolower is undefined for a negative char, which the bytes of an
    // accented letter can be.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The detail of a group of change rows of one kind.
std::string change_detail(const std::string& kind, const Rows& changes)
{
    // These two kinds come from the status field, whose bare codes would tell a reader little, so
    // a fixed sentence replaces the old and new values.
    if (kind == "Fermeture") return "Etablissement ferme dans le repertoire Sirene";
    if (kind == "Reouverture") return "Etablissement de nouveau actif dans le repertoire Sirene";
    std::string detail;
    for (const auto& change : changes) {
        const std::string field = change.text("field_name");
        const auto label = CompanyRepository::tracked_field_label(field);
        if (!detail.empty()) detail += " ; ";
        // Without a label the field's own name stands in: a city change would read "city : Lyon ->
        // Paris", and further changes follow after " ; ".
        detail += std::string(label ? *label : std::string_view(field)) + " : " + change.text("old_value") + " -> " +
                  change.text("new_value");
    }
    return detail;
}

// A text member of the announcement's record as received, lower-cased; empty when absent.
std::string raw_text(const Row& announcement, const char* name)
{
    const Value& raw = announcement.get("raw_source");
    // A record that is missing, not JSON or not an object gives empty text, as does a member that
    // is not a string. Callers can then fall back without testing the record themselves.
    if (!raw.is_json() || !raw.as_json().is_object()) return {};
    const auto it = raw.as_json().find(name);
    return it != raw.as_json().end() && it->is_string() ? lower_ascii(it->get<std::string>()) : std::string();
}

}  // namespace

Rows AlertRepository::checked_companies()
{
    auto guard = conn->lock();
    // IS DISTINCT FROM keeps the prospects whose status is null; a plain <> would silently drop
    // them.
    return conn->query(
        "SELECT c.id AS id, c.siren AS siren, c.siret AS siret, p.id AS prospect_id FROM prospects p "
        "JOIN companies c ON c.id = p.company_id "
        "WHERE p.status IS DISTINCT FROM ? ORDER BY p.id",
        {UNCHECKED_STATUS});
}

std::optional<std::string> AlertRepository::change_kind(std::string_view field_name, const std::string& old_value,
                                                        const std::string& new_value)
{
    if (field_name == "status") {
        // Any move to "F" is a closure, but "A" is a reopening only after "F". A status going from
        // empty to "A" is just a value filled in and raises nothing.
        if (new_value == "F") return "Fermeture";
        if (new_value == "A" && old_value == "F") return "Reouverture";
        return std::nullopt;
    }
    // The three fields share one kind on purpose: raise_change_alerts groups on it, so a move
    // gives a single alert.
    if (field_name == "address" || field_name == "postal_code" || field_name == "city") return "Demenagement";
    if (field_name == "legal_name" || field_name == "trade_name") return "Changement de nom";
    // The label alone follows the code list, not the company: only the code counts.
    if (field_name == "naf_code") return "Changement d'activite";
    return std::nullopt;
}

AlertRepository::NoticeType AlertRepository::notice_type(const Row& announcement)
{
    // The code ("annonce", "rectificatif", "annulation"); the label ("Avis d'annulation", whose
    // apostrophe varies) only where the code is missing.
    std::string type = raw_text(announcement, "typeavis");
    if (type.empty()) type = raw_text(announcement, "typeavis_lib");
    // Cancellation is tested first, so a text holding both words counts as a cancellation.
    if (type.find("annulation") != std::string::npos) return NoticeType::Cancellation;
    if (type.find("rectificatif") != std::string::npos) return NoticeType::Correction;
    return NoticeType::Announcement;
}

std::string AlertRepository::announcement_kind(const Row& announcement)
{
    // Decided before the family, otherwise a cancelled sale would be announced as a sale.
    if (notice_type(announcement) == NoticeType::Cancellation) return CANCELLATION_KIND;
    // The family's label (accents and case aside) or its code, as the records API gives them.
    std::string family = lower_ascii(announcement.text("event_type"));
    const std::string code = raw_text(announcement, "familleavis");
    if (!code.empty()) family += " " + code;
    // The first match wins, so the order of these tests ranks the families. The fragments carry no
    // accents because lower_ascii does not remove any: "Ventes et cessions" matches on "vente".
    if (family.find("collective") != std::string::npos || family.find("retablissement") != std::string::npos)
        return "Procedure collective";
    if (family.find("radiation") != std::string::npos) return "Radiation";
    if (family.find("vente") != std::string::npos || family.find("cession") != std::string::npos)
        return "Vente ou cession";
    return "Autre annonce BODACC";
}

int AlertRepository::raise_change_alerts()
{
    auto guard = conn->lock();
    Transaction transaction(*conn);
    SettingsRepository settings(conn);
    const std::string mark = settings.get(CHANGE_MARK_KEY);
    // Taken over all changes, including those that raise nothing, so they are not read again. It
    // is read before the rows: one that another writer adds in between stays above the mark for
    // the next call.
    const Value last_id = conn->scalar("SELECT max(id) FROM company_changes");
    const std::string select =
        "SELECT ch.id, ch.company_id, ch.field_name, ch.old_value, ch.new_value, ch.changed_at FROM company_changes ch "
        "JOIN prospects p ON p.company_id = ch.company_id AND p.status IS DISTINCT FROM ? ";
    // The mark is stored as text and bound as an integer, to be compared with ids as a number.
    // With no mark yet, the date of the change bounds the search instead.
    Rows changes =
        mark.empty()
            ? conn->query(select + "WHERE ch.changed_at >= ? ORDER BY ch.id",
                          {UNCHECKED_STATUS, iso_date(current_time().date().addDays(-FIRST_CHECK_DAYS))})
            : conn->query(select + "WHERE ch.id > ? ORDER BY ch.id", {UNCHECKED_STATUS, Value(mark).as_int()});

    // One alert per company, save and kind: a move changes address, postal code and city at once.
    std::map<std::tuple<std::int64_t, std::string, std::string>, Rows> groups;
    // The map sorts by company; this list keeps the order in which groups first appear, so alerts
    // are inserted in the order of their changes.
    std::vector<std::tuple<std::int64_t, std::string, std::string>> order;
    for (auto& change : changes) {
        auto kind = change_kind(change.text("field_name"), change.text("old_value"), change.text("new_value"));
        if (!kind) continue;
        auto key = std::make_tuple(change.integer("company_id"), change.text("changed_at"), *kind);
        auto& group = groups[key];
        if (group.empty()) order.push_back(key);
        // The move empties the row, so it must follow the reads that build the kind and the key.
        group.push_back(std::move(change));
    }
    int added = 0;
    const std::string now = now_iso();
    for (const auto& key : order) {
        const Rows& group = groups[key];
        const auto& [company_id, changed_at, kind] = key;
        // The group's first change id names the alert: address, postal code and city saved
        // together as rows 41, 42 and 43 give one alert, "change:41". Ten characters of the
        // timestamp keep its date.
        added += static_cast<int>(conn->execute(
            kInsertAlert, {static_cast<long long>(company_id), "change:" + group.front().text("id"), kind,
                           changed_at.substr(0, 10), one_line(change_detail(kind, group)), now}));
    }
    // Saved before the commit, so alerts and mark succeed or fail together and a failed run is
    // done again in full. With no change recorded at all, the mark stays as it was.
    if (!last_id.is_null()) settings.set(CHANGE_MARK_KEY, last_id.as_text());
    transaction.commit();
    return added;
}

int AlertRepository::store_announcements(const std::vector<std::pair<std::int64_t, Rows>>& by_company)
{
    auto guard = conn->lock();
    Transaction transaction(*conn);
    BodaccRepository announcements(conn);
    int added = 0;
    const std::string now = now_iso();
    for (const auto& [company_id, rows] : by_company) {
        // This comes first because has_family_alert finds an alert's family in the stored
        // announcement. It opens its own lock and transaction inside the ones held here, so both
        // must allow nesting.
        announcements.upsert_events(company_id, rows);
        // Corrections last, so that a corrected notice of the same batch has its alert already.
        std::vector<const Row*> ordered;
        // The pointers refer to the caller's rows, which stay unchanged during the loop. A batch
        // of correction C then announcement A is handled as A, C.
        for (const auto& row : rows)
            if (notice_type(row) != NoticeType::Correction) ordered.push_back(&row);
        for (const auto& row : rows)
            if (notice_type(row) == NoticeType::Correction) ordered.push_back(&row);
        for (const Row* row : ordered) {
            const std::string kind = announcement_kind(*row);
            // Only the alert is skipped; the correction itself is already stored. A correction
            // with no earlier alert of its kind and family raises its own.
            if (notice_type(*row) == NoticeType::Correction && has_family_alert(company_id, kind, row->text("event_type")))
                continue;
            std::string detail = row->text("title");
            const std::string description = row->text("description");
            if (!description.empty()) detail += " : " + description;
            added += static_cast<int>(conn->execute(
                kInsertAlert, {static_cast<long long>(company_id), "bodacc:" + row->text("source_id"), kind,
                               row->text("publication_date"), one_line(detail), now}));
        }
    }
    transaction.commit();
    return added;
}

// "bodacc:" has seven characters, so the source id starts at the eighth. "change:" is just as
// long, hence the LIKE: without it "change:41" could match an announcement whose source id is
// "41". It must run in the transaction that inserts the alerts, to see those of the current batch.
bool AlertRepository::has_family_alert(std::int64_t company_id, const std::string& kind, const std::string& family)
{
    // The announcement behind each BODACC alert is stored under the key's `source_id`.
    return conn->scalar(
                   "SELECT count(*) FROM prospect_alerts a JOIN bodacc_events e ON e.source_id = substr(a.event_key, 8) "
                   "WHERE a.company_id = ? AND " + dialect::like(*conn, "a.event_key", "'bodacc:%'") +
                       " AND a.kind = ? AND COALESCE(e.event_type, '') = ?",
                   {static_cast<long long>(company_id), kind, family})
               .as_int() > 0;
}

Rows AlertRepository::list(int limit)
{
    auto guard = conn->lock();
    // COALESCE puts undated alerts last on both engines, since PostgreSQL sorts nulls first in a
    // descending order. The limit is raised to at least 1 because SQLite reads a negative one as
    // no limit and PostgreSQL rejects it.
    return conn->query(
        std::string("SELECT a.id AS alert_id, a.kind, a.occurred_on, a.detail, a.is_new, a.created_at, ") +
            COMPANY_COLUMNS_BUT_SOURCE +
            " "
        "FROM prospect_alerts a JOIN companies c ON c.id = a.company_id "
        "ORDER BY COALESCE(a.occurred_on, '') DESC, a.id DESC LIMIT ?",
        {std::max(limit, 1)});
}

Rows AlertRepository::for_company(std::int64_t company_id)
{
    auto guard = conn->lock();
    return conn->query(
        "SELECT occurred_on, kind, detail, is_new FROM prospect_alerts WHERE company_id = ? "
        "ORDER BY COALESCE(occurred_on, '') DESC, id DESC",
        {static_cast<long long>(company_id)});
}

std::int64_t AlertRepository::new_count()
{
    auto guard = conn->lock();
    return conn->scalar("SELECT count(*) FROM prospect_alerts WHERE is_new = 1").as_int();
}

std::vector<std::int64_t> AlertRepository::companies_with_new_alerts()
{
    auto guard = conn->lock();
    std::vector<std::int64_t> ids;
    // DISTINCT gives a company with several new alerts one entry, and ORDER BY 1 sorts the ids
    // upwards.
    for (const auto& row : conn->query("SELECT DISTINCT company_id FROM prospect_alerts WHERE is_new = 1 ORDER BY 1"))
        ids.push_back(row.integer("company_id"));
    return ids;
}

// The is_new = 1 condition keeps the first viewer's name on an alert already seen and leaves it
// out of the count, so a repeated or unknown id adds zero. The author is an SQL expression joined
// into the statement, not a bound value.
int AlertRepository::mark_seen(const std::vector<std::int64_t>& alert_ids)
{
    auto guard = conn->lock();
    Transaction transaction(*conn);
    int changed = 0;
    // Who saw them: the server's role, nobody named on a local file.
    const std::string seen_by = dialect::author(*conn);
    // An empty list means every new alert, so a caller whose selection may be empty must not call
    // this to mark nothing.
    if (alert_ids.empty()) {
        changed = static_cast<int>(conn->execute("UPDATE prospect_alerts SET is_new = 0, seen_by = " + seen_by +
                                                 " WHERE is_new = 1"));
    } else {
        for (auto id : alert_ids)
            changed += static_cast<int>(conn->execute("UPDATE prospect_alerts SET is_new = 0, seen_by = " + seen_by +
                                                          " WHERE id = ? AND is_new = 1",
                                                      {static_cast<long long>(id)}));
    }
    transaction.commit();
    return changed;
}

}  // namespace orsanel
