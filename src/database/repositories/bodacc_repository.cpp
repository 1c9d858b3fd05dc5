/*
 * Saves announcements into bodacc_events and reads one company's back in date order. Saving looks
 * up and writes each event in turn inside one transaction, so an exception leaves before the
 * commit. Both paths share one connection and hold its lock until they return.
 */
#include "database/repositories/bodacc_repository.h"

#include <stdexcept>

#include "database/repositories/raw_source_text.h"
#include "utils/helpers.h"

namespace orsanel {

namespace {

// An optional text of an announcement: empty text when the key is absent.
Value text_or_empty(const Row& event, std::string_view key)
{
    // A key that is present but null passes through as null, so the table can hold both NULL and
    // ''.
    return event.contains(key) ? event.get(key) : Value("");
}

}  // namespace

int BodaccRepository::upsert_events(std::int64_t company_id, const Rows& events)
{
    auto guard = conn->lock();
    Transaction transaction(*conn);
    int added = 0;
    for (const auto& event : events) {
        if (!event.contains("source_id")) throw std::invalid_argument("Annonce BODACC sans identifiant source_id.");
        const Value& source_id = event.get("source_id");
        // Must run before the write, after which the row exists either way. A source_id given
        // twice in one call counts once: the second lookup finds the first's row.
        bool known = !conn->query("SELECT 1 FROM bodacc_events WHERE source_id = ?", {source_id}).empty();
        // An update replaces every listed text, so a repeat without a title blanks the stored one.
        conn->execute(
            "INSERT INTO bodacc_events (company_id, source_id, publication_date, event_type, title, description, "
            "source_url, raw_source, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(source_id) DO UPDATE SET publication_date = excluded.publication_date, "
            "event_type = excluded.event_type, title = excluded.title, description = excluded.description, "
            "source_url = excluded.source_url, raw_source = excluded.raw_source",
            {static_cast<long long>(company_id), source_id, text_or_empty(event, "publication_date"),
             text_or_empty(event, "event_type"), text_or_empty(event, "title"), text_or_empty(event, "description"),
             text_or_empty(event, "source_url"), raw_source_text(event), now_iso()});
        if (!known) ++added;
    }
    transaction.commit();
    return added;
}

Rows BodaccRepository::list_for_company(std::int64_t company_id)
{
    auto guard = conn->lock();
    // COALESCE makes NULL and '' tie, leaving id to order undated rows together.
    return conn->query(
        "SELECT * FROM bodacc_events WHERE company_id = ? ORDER BY COALESCE(publication_date, '') DESC, id DESC",
        {static_cast<long long>(company_id)});
}

}  // namespace orsanel
