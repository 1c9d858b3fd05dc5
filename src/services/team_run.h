#pragma once

#include <functional>
#include <string>

#include "database/store_address.h"

namespace orsanel {

// A job that a team runs once a day, whichever desktop starts it first: its own daily task may
// start on every desktop.
//
// The truth of "it runs now" is a session advisory lock on the server (TEAM_RUN_LOCK_CLASS and
// the job), on a connection of its own held for the whole run: it dies with the process or its
// connection, so a run that dies leaves no lock behind. The table `team_runs` only records, for
// each job and day, who started the run, when, and when it finished with how many failures:
// - the lock is held by another desktop: that run is under way; logged, nothing runs here;
// - the day's record says finished without failure: logged (who and when), nothing runs;
// - the record says started and never finished (its process died: nobody holds the lock), or
//   finished with failures (another desktop's network or key, say): run again here, logged.
namespace team_run {

inline constexpr const char* DAILY_JOB = "veilles";
// The first of the two keys of the jobs' advisory locks ("ORSR").
inline constexpr int LOCK_CLASS = 0x4F525352;

// Runs `run` (its result: the number of failures, which it returns) unless the team's turn for
// `job` today is taken, as said above; 0 then. The day is the clock seam's local date. Throws DatabaseError
// when the server cannot keep the record (unreachable, no right to write).
int run_once_for_team(const StoreAddress& server, const std::string& job, const std::function<int()>& run);

}  // namespace team_run
}  // namespace orsanel
