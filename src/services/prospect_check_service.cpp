#include "services/prospect_check_service.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "database/repositories/alert_repository.h"
#include "database/repositories/company_repository.h"
#include "database/repositories/settings_repository.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

ProspectCheckService::ProspectCheckService(std::shared_ptr<Connection> conn, std::shared_ptr<SireneService> sirene,
                                           std::shared_ptr<BodaccService> bodacc)
    : conn_(std::move(conn)), sirene_(std::move(sirene)), bodacc_(std::move(bodacc))
{
}

void ProspectCheckService::set_monitor(std::shared_ptr<SearchMonitor> monitor)
{
    monitor_ = std::move(monitor);
    // The Sirene client receives the monitor here; the BODACC client gets it as an argument in
    // run().
    sirene_->set_monitor(monitor_);
}

ProspectCheckResult ProspectCheckService::run()
{
    auto log = get_logger();
    AlertRepository alerts(conn_);
    ProspectCheckResult result;

    const Rows companies = alerts.checked_companies();
    result.prospects = static_cast<std::int64_t>(companies.size());
    SettingsRepository settings(conn_);
    // Prospects above this id were added after the last complete BODACC check (none when no check
    // recorded it): they have not been looked back for yet.
    const std::string checked_mark = settings.get(AlertRepository::CHECKED_PROSPECT_KEY, "");
    const std::int64_t last_checked = checked_mark.empty() ? std::numeric_limits<std::int64_t>::max()
                                                           : Value(checked_mark).as_int();
    std::vector<std::string> sirets, sirens;
    std::set<std::string> known_sirets, fresh_sirens;
    std::map<std::string, std::int64_t> company_of_siren;  // the first prospect of each SIREN
    std::int64_t highest_prospect = 0;
    for (const auto& company : companies) {
        sirets.push_back(company.text("siret"));
        known_sirets.insert(company.text("siret"));
        const std::string siren = company.text("siren");
        if (company_of_siren.emplace(siren, company.integer("id")).second) sirens.push_back(siren);
        const std::int64_t prospect_id = company.integer("prospect_id");
        if (prospect_id > last_checked) fresh_sirens.insert(siren);
        highest_prospect = std::max(highest_prospect, prospect_id);
    }

    // The network first, holding no lock; a source that fails is noted and the other goes on.
    Rows establishments;
    if (!sirets.empty()) {
        try {
            for (auto& record : sirene_->search_by_sirets(sirets))
                if (known_sirets.count(record.text("siret"))) establishments.push_back(std::move(record));
        } catch (const SearchCancelled&) {
            throw;
        } catch (const std::exception& error) {
            result.sirene_error = error.what();
            establishments.clear();
            log->error("Echec de la verification Sirene des prospects\n{}", result.sirene_error);
        }
    }
    result.establishments = static_cast<std::int64_t>(establishments.size());

    const std::string today = iso_date(current_time().date());
    // A first look-back of FIRST_CHECK_DAYS, for every SIREN before any check, and for those of
    // prospects added since (at least as far back as the others).
    const std::string first_since = iso_date(current_time().date().addDays(-AlertRepository::FIRST_CHECK_DAYS));
    const std::string last_since = settings.get(AlertRepository::BODACC_CHECK_KEY, "");
    const bool checked_before = parse_iso_date(last_since).has_value();
    const std::string since = checked_before ? last_since : first_since;
    const std::string fresh_since = std::min(since, first_since);
    std::vector<std::string> known, fresh;
    for (const auto& siren : sirens) {
        if (BodaccService::_siren_digits(siren).empty()) continue;  // never asked
        (fresh_sirens.count(siren) && fresh_since != since ? fresh : known).push_back(siren);
    }
    std::vector<std::pair<std::int64_t, Rows>> announcements;
    if (!known.empty() || !fresh.empty()) {
        try {
            std::map<std::int64_t, Rows> by_company;
            auto sort = [&](Rows found) {
                for (auto& announcement : found) {
                    for (const auto& siren : BodaccService::_registre_sirens(announcement)) {
                        auto it = company_of_siren.find(siren);
                        if (it == company_of_siren.end()) continue;
                        by_company[it->second].push_back(std::move(announcement));
                        ++result.announcements;
                        break;
                    }
                }
            };
            if (!known.empty()) sort(bodacc_->search_by_sirens(known, since, monitor_.get()));
            if (!fresh.empty()) sort(bodacc_->search_by_sirens(fresh, fresh_since, monitor_.get()));
            for (auto& [company_id, rows] : by_company) announcements.emplace_back(company_id, std::move(rows));
        } catch (const SearchCancelled&) {
            throw;
        } catch (const std::exception& error) {
            result.bodacc_error = error.what();
            announcements.clear();
            result.announcements = 0;
            log->error("Echec de la verification BODACC des prospects\n{}", result.bodacc_error);
        }
    }
    if (monitor_) {
        monitor_->throw_if_cancelled();
        monitor_->report({SearchProgress::Stage::Saving, result.establishments, result.establishments, 0});
    }

    // Everything found, in one transaction: a prospect found in neither source keeps its data.
    {
        auto guard = conn_->lock();
        Transaction transaction(*conn_);
        if (!establishments.empty()) {
            CompanyRepository(conn_).upsert_companies(std::move(establishments), [this] {
                if (monitor_) monitor_->throw_if_cancelled();
            });
        }
        result.new_alerts += alerts.raise_change_alerts();
        result.new_alerts += alerts.store_announcements(announcements);
        // The next check reads from today's publications on; after a failure, from the same day
        // again; after a check that asked for no company, with the first look-back still to come.
        if (result.bodacc_error.empty() && (!known.empty() || !fresh.empty())) {
            settings.set(AlertRepository::BODACC_CHECK_KEY, today);
            settings.set(AlertRepository::CHECKED_PROSPECT_KEY, std::to_string(highest_prospect));
        }
        transaction.commit();
    }
    log->info("Alertes prospects : {} nouvelle(s)", result.new_alerts);
    return result;
}

}  // namespace orsanel
