#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/connection.h"
#include "utils/row.h"

namespace orsanel {

// The alerts on the prospects' companies: one per change that matters to a sale (an establishment
// closed or reopened, moved, renamed, a new activity; a BODACC announcement), each raised once,
// new until the user marks it seen. Thread-safe: every operation holds the connection's lock; the
// daily check writes from its worker thread or the scheduled run, the pages read and mark.
class AlertRepository {
public:
    static constexpr std::array<std::string_view, 10> KINDS = {
        "Fermeture",           "Reouverture",      "Demenagement",
        "Changement de nom",   "Changement d'activite", "Procedure collective",
        "Radiation",           "Vente ou cession", "Autre annonce BODACC",
        "Annulation d'annonce"};
    // A notice that cancels an earlier one: the family's own event did not happen after all.
    static constexpr const char* CANCELLATION_KIND = "Annulation d'annonce";
    // Prospects of this status are never checked, and their companies' changes raise nothing.
    static constexpr const char* UNCHECKED_STATUS = "non interesse";
    // Where no check ran yet, the changes and announcements of these last days count.
    static constexpr int FIRST_CHECK_DAYS = 30;
    // Settings: the last change row already turned into alerts, and the date of the last
    // complete BODACC check (YYYY-MM-DD).
    static constexpr const char* CHANGE_MARK_KEY = "prospect_alerts_change_id";
    static constexpr const char* BODACC_CHECK_KEY = "last_prospect_check";
    // The highest prospect id that the last complete BODACC check asked for: one added since gets
    // a look-back of its own.
    static constexpr const char* CHECKED_PROSPECT_KEY = "last_checked_prospect_id";

    // What a BODACC notice is to the notices before it (`typeavis` of the records API).
    enum class NoticeType { Announcement, Correction, Cancellation };

    explicit AlertRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // `id` (the company's), `siren`, `siret`, `prospect_id` of every prospect whose status is not
    // UNCHECKED_STATUS, by ascending prospect id.
    Rows checked_companies();

    // One alert for each change of the tracked fields recorded since the last call (whichever save
    // recorded it: the check, a watch run, a search), grouped by company, save and kind, for the
    // companies of checked prospects. Returns the number of alerts added.
    int raise_change_alerts();

    // Stores each company's announcements as the company dialog does (keyed on `source_id`) and
    // raises one alert per announcement, all in one transaction, but for a correction whose family
    // already gave the company an alert (the corrected notice's). Returns the alerts added.
    int store_announcements(const std::vector<std::pair<std::int64_t, Rows>>& by_company);

    // The kind of a tracked change, or nothing for a change that raises no alert.
    static std::optional<std::string> change_kind(std::string_view field_name, const std::string& old_value,
                                                  const std::string& new_value);
    // The kind of a BODACC announcement: CANCELLATION_KIND for a cancellation, otherwise from its
    // family.
    static std::string announcement_kind(const Row& announcement);
    // From the record's `typeavis` code, or its label where the code is missing.
    static NoticeType notice_type(const Row& announcement);

    // Alerts newest first (event date, then id): `alert_id`, `kind`, `occurred_on`, `detail`,
    // `is_new`, `created_at`, then the company's columns (without `raw_source`), `id` being the
    // company's.
    Rows list(int limit = 500);
    // The alerts of one company, newest first: `occurred_on`, `kind`, `detail`, `is_new`.
    Rows for_company(std::int64_t company_id);
    std::int64_t new_count();
    // The companies that have at least one new alert.
    std::vector<std::int64_t> companies_with_new_alerts();
    // Marks these alerts seen (every alert when `alert_ids` is empty); returns how many changed.
    int mark_seen(const std::vector<std::int64_t>& alert_ids = {});

    std::shared_ptr<Connection> conn;

private:
    // Whether the company has an alert of `kind` from an announcement of `family` (its
    // `event_type`). The caller holds the lock.
    bool has_family_alert(std::int64_t company_id, const std::string& kind, const std::string& family);
};

}  // namespace orsanel
