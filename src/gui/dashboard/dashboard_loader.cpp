/*
 * Reads all the dashboard's figures in one go and hands them over as a single shared object.
 * load() runs on the thread the loader lives on and emits the result; read() does the queries and
 * turns an exception into a message, so a failed read still produces an answer.
 */
#include "gui/dashboard/dashboard_loader.h"

#include <exception>

#include "database/repositories/alert_repository.h"
#include "utils/clock.h"

namespace orsanel {

DashboardData DashboardLoader::read(CompanyRepository& repository)
{
    DashboardData data;
    // Set before the queries, so the date is valid even when they fail.
    data.today = current_time().date();
    try {
        data.counts = repository.dashboard_counts();
        data.daily = repository.daily_creation_counts(CHART_DAYS);
        data.departments = repository.top_departments();
        data.activities = repository.top_activities();
        data.pipeline = repository.prospect_status_counts();
        data.latest = repository.list_companies(20);
        data.alerts = AlertRepository(repository.conn).list();
    } catch (const std::exception& error) {
        // Fields read before the exception keep their values, so a non-empty error means the data
        // may be only partly filled.
        data.error = QString::fromStdString(error.what());
    }
    return data;
}

void DashboardLoader::load()
{
    // Raised before the first query: from here on, a change to the store may be missed by this
    // read, and a refresh asked for now needs another one.
    taken_->store(true);
    emit loaded(std::make_shared<DashboardData>(read(repository_)));
}

}  // namespace orsanel
