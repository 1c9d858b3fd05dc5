#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "database/connection.h"
#include "database/version_conflict.h"
#include "utils/row.h"

namespace orsanel {

// The sales pipeline: which companies are prospects, their status, priority, score, contact
// details, next action and reminder, notes, the user's named lists (tags) and the journal of
// interactions. Every operation holds the connection's lock for its whole duration and commits
// before it returns; an operation of several statements runs in one transaction, so a failure
// leaves nothing of it behind. Value errors are std::invalid_argument with the French message.
// A prospect removed meanwhile (from the company dialog, another window): nothing was written.
// Thrown by the interface's writes, which check `has_prospect` first.
class ProspectNotFound : public std::runtime_error {
public:
    ProspectNotFound()
        : std::runtime_error("Ce prospect n'existe plus : il a ete retire des prospects. Rien n'a ete enregistre.")
    {
    }
};

// A unit in partial diffusion may not be prospected: INSEE's terms forbid using its data for
// that. Raised by `add`, which writes nothing then.
class MaskedUnitRefused : public std::invalid_argument {
public:
    static constexpr const char* REASON =
        "l'INSEE interdit d'utiliser les donnees des unites en diffusion partielle pour la prospection";

    MaskedUnitRefused()
        : std::invalid_argument(std::string("Entreprise non diffusible : ") + REASON +
                                ". Elle n'a pas ete ajoutee aux prospects.")
    {
    }
};

class ProspectRepository {
public:
    // Pipeline statuses, in display order.
    static constexpr std::array<std::string_view, 6> STATUSES = {
        "nouveau", "a contacter", "contacte", "interesse", "non interesse", "client"};
    static constexpr std::array<std::string_view, 3> PRIORITIES = {"basse", "normale", "haute"};

    explicit ProspectRepository(std::shared_ptr<Connection> conn) : conn(std::move(conn)) {}

    // The name the registry client gives a unit whose name INSEE masks.
    static constexpr const char* MASKED_NAME = "Entreprise non diffusible";
    // Whether a stored company (or a prospect row) is a unit in partial diffusion: its
    // `raw_source` says so (statutDiffusionEtablissement or statutDiffusionUniteLegale "P"), or
    // its name is the masked one (also for rows read without `raw_source`).
    static bool is_masked_unit(const Row& company);

    // Makes the company a prospect ("nouveau", scored). A company that already is one only gets
    // a fresh score and `updated_at`. Throws std::invalid_argument "Entreprise introuvable.",
    // and MaskedUnitRefused for a unit in partial diffusion (one already a prospect stays as it is).
    void add(std::int64_t company_id);
    // Deletes the company's prospect with its journal and memberships; lists stay.
    void remove(std::int64_t company_id);
    // Deletes the prospects of these companies (repeats ignored) in one transaction; on any
    // failure nothing is deleted and the error is raised again. Returns how many went.
    std::int64_t remove_many(const std::vector<std::int64_t>& company_ids);

    // Prospect rows (`prospect_id`, `prospect_status`, `prospect_score`, `prospect_priority`,
    // `notes`, contact fields, `next_action`, `reminder_at`, `last_contact_at`,
    // `prospect_created_at`, `prospect_updated_at`, then every company column). Empty texts
    // and false leave a filter out. `text` is a LIKE pattern inside "%...%": "%" and "_" typed
    // by the user act as wildcards. Ordered by priority (haute, normale, others), score
    // descending, reminder ascending (none last), latest change first. `only`, when given, keeps
    // to those prospects (a page reading again the rows another program changed).
    Rows list(const std::string& status = "", const std::string& text = "", const std::string& priority = "",
              bool due_only = false, const std::string& tag = "", bool mine_only = false,
              const std::vector<std::int64_t>* only = nullptr);

    // The order of `list` for rows already in memory (a page that updates the rows it read):
    // true when `a` comes before `b`. Ties compare equal, as they are unordered in `list`.
    static bool list_order_less(const Row& a, const Row& b);

    // Every write below that changes a prospect raises its `version` by one and records its
    // author (`updated_by`); given `expected_version`, it changes the prospect only if it still
    // has that version, and throws VersionConflict otherwise (ProspectNotFound when it is gone).

    // Throws std::invalid_argument "Statut de prospect invalide." for a status outside STATUSES.
    // Returns the change time it stored.
    std::string set_status(std::int64_t prospect_id, const std::string& status,
                           std::optional<std::int64_t> expected_version = std::nullopt);
    // The prospect as `list` reads it, or nothing when it is gone.
    std::optional<Row> get(std::int64_t prospect_id);
    // The team's users a prospect can be given to ("Attribue a"): the login roles that are members
    // of orsanel_user or orsanel_admin, or, when there are none, the roles that wrote; by name.
    // Empty on a local file.
    std::vector<std::string> team_users();
    // Whether the prospect id still names a prospect.
    bool has_prospect(std::int64_t prospect_id);
    // Sets `status`, `priority`, `reminder_at` when given and not empty, appends `note` (trimmed)
    // to the notes; returns the number of prospects changed, 0 when nothing was to be set.
    // `assigned_to` given sets the owner ("-" gives the prospects to nobody).
    std::int64_t bulk_update(const std::vector<std::int64_t>& prospect_ids, const Row& values);
    // The same, each prospect changed only at the version it was read at; the others are reported.
    CheckedOutcome bulk_update_checked(const std::vector<VersionedId>& prospects, const Row& values);

    // Rows `id`, `name`, `prospect_count`, by name without regard to case.
    Rows list_tags();
    std::vector<std::string> tags_for_prospect(std::int64_t prospect_id);
    // Puts the prospects in the list `name` (white space runs folded to one space), creating it
    // unless a list of that name in any letter case exists. Returns the memberships added.
    // Throws std::invalid_argument "Le nom de l'etiquette est vide.".
    std::int64_t add_tag(const std::vector<std::int64_t>& prospect_ids, const std::string& name);
    // Takes the prospects out of the list `name` (any letter case), then deletes every list
    // left without members. Returns the memberships removed.
    std::int64_t remove_tag(const std::vector<std::int64_t>& prospect_ids, const std::string& name);
    // The same, each prospect changed (its lists are part of it: its version rises, as the list's
    // does) only at the version it was read at; the others are reported and keep their lists.
    CheckedOutcome add_tag_checked(const std::vector<VersionedId>& prospects, const std::string& name);
    CheckedOutcome remove_tag_checked(const std::vector<VersionedId>& prospects, const std::string& name);

    // Rewrites status and notes as given.
    void update(std::int64_t prospect_id, const std::string& status, const std::string& notes);
    // The detail editor's save: status, priority, contact fields, next action, notes, reminder.
    // `assigned_to` given (not null) sets the owner too.
    void update_details(std::int64_t prospect_id, const Row& values,
                        std::optional<std::int64_t> expected_version = std::nullopt);

    // Adds a journal entry (with its author) and moves `last_contact_at` and `updated_at` to its time stamp.
    void add_activity(std::int64_t prospect_id, const std::string& event_type, const std::string& note);
    // Journal rows, newest first.
    Rows list_activities(std::int64_t prospect_id);

    // Rows `prospect_id`, `next_action`, `reminder_at`, `legal_name`, `siret` of the reminders
    // due now, oldest first, leaving out "client" and "non interesse" prospects.
    Rows due_reminders(int limit = 20);

    // Rescores every prospect; the priority follows the score only while the stored score is 0.
    // A prospect changed through another connection since this read it keeps that change.
    // Returns how many prospects were written.
    std::int64_t recalculate_scores();
    // Rows `status`, `count`, largest first.
    Rows status_counts();

    std::shared_ptr<Connection> conn;

private:
    // After a checked write changed nothing: ProspectNotFound or VersionConflict.
    [[noreturn]] void _refuse(std::int64_t prospect_id);
    // The membership change of add_tag/remove_tag, checked or not.
    CheckedOutcome bulk_update_any(const std::vector<VersionedId>& prospects, const Row& values, bool checked);
    CheckedOutcome _change_tag(const std::vector<VersionedId>& prospects, bool checked, const std::string& name,
                               bool add);
};

}  // namespace orsanel
