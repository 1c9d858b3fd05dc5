#include "services/scheduled_run.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "config/settings.h"
#include "database/repositories/watch_repository.h"
#include "services/backup_service.h"
#include "services/bodacc_service.h"
#include "services/company_service.h"
#include "services/prospect_check_service.h"
#include "services/report_service.h"
#include "services/sirene_service.h"
#include "services/team_run.h"
#include "services/watch_service.h"
#include "utils/clock.h"
#include "utils/credential_store.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel {

long long whole_number_setting(const SettingsRepository& app_settings, const std::string& key, long long fallback)
{
    const std::string text = app_settings.get(key, "");
    if (text.empty()) return fallback;
    // Surrounding spaces and a sign are accepted, as in any whole number typed by hand.
    const std::string number = trim(text);
    size_t digits_from = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
    bool valid = number.size() > digits_from && number.size() - digits_from <= 18 &&
                 std::all_of(number.begin() + static_cast<long>(digits_from), number.end(),
                             [](unsigned char c) { return std::isdigit(c); });
    if (!valid) {
        throw std::invalid_argument("Le parametre " + key + " doit etre un nombre entier (valeur actuelle : \"" + text +
                                    "\").");
    }
    return std::stoll(number);
}

std::optional<QDateTime> read_iso_local_time(const std::string& raw)
{
    QString text = QString::fromStdString(raw).trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.size() == 10) {
        QDate date = QDate::fromString(text, Qt::ISODate);
        if (date.isValid()) return QDateTime(date, QTime(0, 0));
        return std::nullopt;
    }
    // A space between date and time is ISO 8601 too (as the program writes its time stamps).
    if (text.size() > 10 && text[10] == QLatin1Char(' ')) text[10] = QLatin1Char('T');
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid()) return std::nullopt;
    return time.toLocalTime();
}

bool report_due(const std::string& last_auto_report, int interval_days, const QDateTime& now)
{
    auto last = read_iso_local_time(last_auto_report);
    if (!last) return true;
    // Wall-clock days, as the times are local: across a change of summer time a day lasts 23
    // or 25 hours, and the report stays due at the same hour of the day.
    return *last <= now.addDays(-interval_days);
}

int report_interval_days(const SettingsRepository& app_settings)
{
    long long interval = whole_number_setting(app_settings, "report_interval_days", 30);
    return static_cast<int>(std::clamp(interval, 1LL, 36500LL));
}

namespace {

// The periodic report, counted as one failure when it fails; `last_auto_report` moves only
// after a success, so that the next run tries again.
int run_periodic_report(std::shared_ptr<Connection> conn, SettingsRepository& app_settings)
{
    auto log = get_logger();
    const int interval = report_interval_days(app_settings);
    if (!report_due(app_settings.get("last_auto_report", ""), interval, current_time())) return 0;

    std::filesystem::path export_dir = path_from_utf8(app_settings.get("export_dir", ""));
    if (export_dir.empty()) export_dir = settings::EXPORT_DIR();
    try {
        auto [workbook, pdf] = ReportService(conn, export_dir).generate(interval);
        app_settings.set("last_auto_report", current_time().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString());
        log->info("Rapports automatiques crees : {}, {}", path_utf8(workbook), path_utf8(pdf));
        return 0;
    } catch (const std::exception& error) {
        log->error("Echec du rapport automatique\n{}", error.what());
        return 1;
    }
}

// The daily check of the pipeline, after the watches: each source that failed counts as one
// failure and leaves the other's work, the report and the backup untouched.
int run_prospect_check(std::shared_ptr<Connection> conn, const std::string& api_key, int timeout)
{
    try {
        ProspectCheckService check(conn, std::make_shared<SireneService>(api_key, timeout),
                                   std::make_shared<BodaccService>(timeout));
        return check.run().failures();
    } catch (const std::exception& error) {
        get_logger()->error("Echec de la verification des prospects\n{}", error.what());
        return 1;
    }
}

// The watches, the check, the report and the backup; the number of failures.
int run_daily_work(const Database& db, std::shared_ptr<Connection> conn, SettingsRepository& app_settings)
{
    auto log = get_logger();
    const auto timeout = whole_number_setting(app_settings, "timeout", settings::DEFAULT_TIMEOUT);
    const auto page_size = whole_number_setting(app_settings, "page_size", settings::DEFAULT_PAGE_SIZE);
    const std::string api_key = resolve_api_key(app_settings);
    const int timeout_seconds = static_cast<int>(std::clamp(timeout, 1LL, 3600LL));
    auto sirene = std::make_shared<SireneService>(api_key, timeout_seconds,
                                                  static_cast<int>(std::clamp(page_size, 0LL, 100000LL)));
    auto company_service = std::make_shared<CompanyService>(conn, sirene);
    WatchRepository watches(conn);
    WatchService watch_service(company_service, watches);

    int failures = 0;
    for (const auto& watch : watches.list_active()) {
        const std::string name = watch.text("name");
        try {
            auto result = watch_service.run_now(watch.integer("id"));
            log->info("Veille automatique {} : {}", name, result.to_string());
        } catch (const std::exception& error) {
            ++failures;
            log->error("Echec de la veille automatique {}\n{}", name, error.what());
        }
    }

    failures += run_prospect_check(conn, api_key, timeout_seconds);

    if (app_settings.get("auto_report", "0") == "1") failures += run_periodic_report(conn, app_settings);

    // The daily copy of a local file; the server's data is copied by its own snapshot.
    if (!db.address().is_postgres()) BackupService(db.path()).create_daily_backup(conn);

    log->info("Fin des veilles automatiques avec {} echec(s)", failures);
    return failures;
}

}  // namespace

int run_scheduled(const Database& db, std::shared_ptr<Connection> conn, SettingsRepository& app_settings)
{
    get_logger()->info("Demarrage des veilles automatiques");
    const auto work = [&] { return run_daily_work(db, conn, app_settings); };
    // A team's desktops may all keep their daily task: the first one runs the day's work for all.
    const int failures = db.address().is_postgres() ? team_run::run_once_for_team(db.address(), team_run::DAILY_JOB, work)
                                                     : work();
    return failures > 0 ? 1 : 0;
}

}  // namespace orsanel
