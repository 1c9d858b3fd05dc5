/*
 * Shares one daily job between desktops through PostgreSQL: a session advisory lock decides who
 * may run it now, and the day's row in team_runs decides whether it still has to run. One
 * connection serves the whole call, which tries the lock, reads the row, marks it started, calls
 * the job, stores the result and unlocks. Without the lock, the row only feeds the log message.
 */
#include "services/team_run.h"

#include <cstdint>
#include <optional>

#include <QSysInfo>

#include "database/connection.h"
#include "utils/clock.h"
#include "utils/helpers.h"
#include "utils/logger.h"

namespace orsanel::team_run {

namespace {

// The job's lock's second key: 32 bits of its name, the same in every process (FNV-1a).
long long job_key(const std::string& job)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : job) hash = (hash ^ c) * 16777619u;
    // The two-key lock functions take signed 32-bit integers, so a hash above 2147483647 must wrap
    // to a negative or the CAST would fail: an empty name gives 2166136261, sent as -2128831035.
    return static_cast<std::int32_t>(hash);
}

// "alice (poste PC-ALICE)".
std::string who(const Row& record)
{
    const std::string host = record.text("host");
    return record.text("run_by") + (host.empty() ? "" : " (poste " + host + ")");
}

// The hour and minute of a stored time "yyyy-MM-dd HH:mm:ss".
std::string hour_of(const std::string& time) { return time.size() >= 16 ? time.substr(11, 5) : time; }

}  // namespace

int run_once_for_team(const StoreAddress& server, const std::string& job, const std::function<int()>& run)
{
    auto log = get_logger();
    auto conn = Connection::open(server);
    auto guard = conn->lock();
    // The server learns within two minutes that a desktop vanished without closing its connection
    // (power cut, network gone), and frees the lock with the session.
    conn->exec_script("SET tcp_keepalives_idle = 60; SET tcp_keepalives_interval = 10; SET tcp_keepalives_count = 6");
    // Taken once, so a run from 23:50 to 00:10 still closes the row of the day it began.
    const std::string day = current_time().date().toString(Qt::ISODate).toStdString();
    const std::vector<Value> lock_keys{Value(static_cast<long long>(LOCK_CLASS)), Value(job_key(job))};
    const bool ours =
        conn->scalar("SELECT pg_try_advisory_lock(CAST(? AS INTEGER), CAST(? AS INTEGER))", lock_keys).as_int() == 1;
    auto record = [&] {
        return conn->query_one(
            "SELECT run_by, host, started_at, finished_at, failures FROM team_runs WHERE job = ? AND day = ?",
            {Value(job), Value(day)});
    };
    // Read after the lock attempt: an earlier read could miss a run that finished just before the
    // lock was won, and the job would run twice.
    std::optional<Row> last = record();
    if (!ours) {
        if (last)
            log->info("Veilles du jour deja en cours, lancees par {} a {} : rien a faire sur ce poste", who(*last),
                      hour_of(last->text("started_at")));
        else
            log->info("Veilles du jour deja en cours sur un autre poste : rien a faire sur ce poste");
        return 0;
    }
    auto unlock = [&] { conn->scalar("SELECT pg_advisory_unlock(CAST(? AS INTEGER), CAST(? AS INTEGER))", lock_keys); };
    if (last && !last->get("finished_at").is_null()) {
        const std::int64_t failures = last->integer("failures");
        if (failures == 0) {
            log->info("Veilles du jour deja executees par {} a {} : rien a faire sur ce poste", who(*last),
                      hour_of(last->text("finished_at")));
            unlock();
            return 0;
        }
        log->info("Veilles du jour executees par {} a {} avec {} echec(s) : nouvel essai sur ce poste", who(*last),
                  hour_of(last->text("finished_at")), failures);
    } else if (last) {
        log->info("Veilles du jour lancees par {} a {} et interrompues : nouvel essai sur ce poste", who(*last),
                  hour_of(last->text("started_at")));
    }
    // Clearing the old result on a retry makes a crash in this attempt read as interrupted, not as
    // the earlier finish.
    conn->execute(
        "INSERT INTO team_runs (job, day, run_by, host, started_at, finished_at, failures) "
        "VALUES (?, ?, session_user, ?, ?, NULL, NULL) "
        "ON CONFLICT (job, day) DO UPDATE SET run_by = excluded.run_by, host = excluded.host, "
        "started_at = excluded.started_at, finished_at = NULL, failures = NULL",
        {Value(job), Value(day), Value(QSysInfo::machineHostName().toStdString()), Value(now_iso())});
    // A run that throws leaves its record unfinished, and the lock goes with the connection.
    const int failures = run();
    // Stored before the unlock, or a desktop taking the lock in between would see an unfinished
    // row and run the job again.
    conn->execute("UPDATE team_runs SET finished_at = ?, failures = ? WHERE job = ? AND day = ?",
                  {Value(now_iso()), Value(static_cast<long long>(failures)), Value(job), Value(day)});
    unlock();
    return failures;
}

}  // namespace orsanel::team_run
